// Function names as images spell them, made readable.
#include <gtest/gtest.h>

#include <string>

#include "symbol_names.h"

namespace crash {
namespace dump_reading {
namespace {

struct NameCase {
  const char* raw;
  const char* readable;
};

TEST(SymbolTableName, TakesOffTheCompilersDecorationAndDemangles) {
  const NameCase cases[] = {
      {"_main", "main"},
      {"__ZN9inventory10WorkerPool3RunEv", "inventory::WorkerPool::Run()"},
      // A stdcall C++ function carries both: mangling and "@N".
      {"__ZN9inventory10WorkerPool10ThreadMainEPv@4", "inventory::WorkerPool::ThreadMain(void*)"},
      {"__ZN12_GLOBAL__N_113CrashOnWorkerEPv", "(anonymous namespace)::CrashOnWorker(void*)"},
      {"_Sleep@4", "Sleep"},
      {"@FastCall@8", "FastCall"},
      {"___chkstk_ms", "__chkstk_ms"},
      // Only digits after the last "@" are an argument size.
      {"_name@host", "name@host"},
      {"_name@", "name@"},
      // What the demangler does not take stays as it is.
      {"__ZN3bad", "_ZN3bad"},
      {"_", "_"},
      {"plain", "plain"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(c.readable, SymbolTableName(c.raw)) << c.raw;
}

TEST(ExportName, KeepsUnderscoresAndDemanglesCppNames) {
  const NameCase cases[] = {
      {"strlen", "strlen"},
      {"_CIacos", "_CIacos"},
      {"__wgetmainargs", "__wgetmainargs"},
      {"_ZN3app4PoolEv", "app::Pool()"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(c.readable, ExportName(c.raw)) << c.raw;
  // MSVC's mangling goes through the system's undecorator.
  EXPECT_NE(std::string::npos, ExportName("??2@YAPAXI@Z").find("operator new"));
}

}  // namespace
}  // namespace dump_reading
}  // namespace crash
