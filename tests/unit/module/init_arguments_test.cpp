// InitCrashModule fed generated arguments: it never crashes, accepts
// exactly what its rules accept, and stores what it accepts unit for unit.
// STRESS_INPUT_SEED repeats a run (its seed is printed); STRESS_INPUT_CASES
// sets how many cases it tries.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "crash_module.h"
#include "generated_input.h"
#include "handler/crash_handler.h"
#include "handler/handler_stack.h"
#include "handler/handler_stack_guard.h"
#include "handler/handler_stack_lock.h"
#include "handler/interception.h"
#include "module/arguments.h"
#include "module/module_state.h"

namespace crash {
namespace {

using stress_input::Arguments;
using stress_input::Pointer;
using stress_input::Seen;

constexpr int kDefaultCases = 1000;
// Every so many accepted cases, a second call while initialised.
constexpr int kSecondCallEvery = 8;

int CasesFromEnvironment() {
  const char* text = std::getenv("STRESS_INPUT_CASES");
  int cases = text != nullptr ? std::atoi(text) : 0;
  return cases > 0 ? cases : kDefaultCases;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t unit : text) out += unit < 0x80 ? static_cast<char>(unit) : '?';
  return out;
}

std::wstring PidText(int32_t pid) { return std::to_wstring(static_cast<long long>(pid)); }

// The table holds the five values in their order, each as the host gave it
// (up to its terminator), and the handler took the stored directory and
// composed its dump path from the stored values, or none when it is too long.
void ExpectStored(const Arguments& a) {
  ASSERT_TRUE(crash::ProcessModule().initialised());
  ASSERT_EQ(kClientInfoCount, crash::ProcessModule().info_count());
  const ClientInfoEntry* entries = crash::ProcessModule().info_entries();
  ASSERT_NE(nullptr, entries);
  const std::wstring names[kClientInfoCount] = {L"PID", L"VID", L"CMD", L"PARA", L"DMPDIR"};
  const std::wstring values[kClientInfoCount] = {PidText(a.pid), Seen(a.vid), Seen(a.cmd),
                                                 Seen(a.para), Seen(a.dmpdir)};
  for (int i = 0; i < kClientInfoCount; ++i) {
    EXPECT_EQ(names[i], std::wstring(entries[i].name));
    EXPECT_EQ(values[i], std::wstring(entries[i].value)) << Narrow(names[i]);
  }
  const CrashHandler* handler = crash::ProcessModule().handler();
  ASSERT_NE(nullptr, handler);
  EXPECT_EQ(values[kDmpDirIndex], std::wstring(handler->location().dump_dir));
  // The name between the directory and the id is the number and the
  // version, unit for unit in length (a unit no file name can hold may be
  // put in another's place).
  const std::wstring dir = values[kDmpDirIndex] + L"\\";
  const std::wstring tail = std::wstring(L"_") + handler->location().dump_id + L".dmp";
  const size_t units =
      dir.size() + values[kPidIndex].size() + 1 + values[kVidIndex].size() + tail.size();
  const std::wstring composed = handler->location().dump_file_path;
  if (units >= kPathUnits) {
    EXPECT_EQ(L"", composed);
    return;
  }
  ASSERT_EQ(units, composed.size());
  EXPECT_EQ(dir, composed.substr(0, dir.size()));
  EXPECT_EQ(tail, composed.substr(composed.size() - tail.size()));
}

TEST(GeneratedInitArguments, AreAcceptedExactlyByTheRulesAndStoredUnchanged) {
  const uint64_t seed = stress_input::SeedFromEnvironment();
  const int cases = CasesFromEnvironment();
  std::cout << "STRESS_INPUT_SEED=" << seed << " STRESS_INPUT_CASES=" << cases << std::endl;
  RecordProperty("seed", std::to_string(seed));
  stress_input::Random random(seed);

  int accepted = 0;
  for (int i = 0; i < cases; ++i) {
    const Arguments a = stress_input::Generate(random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", case " + std::to_string(i) + ":\n" +
                 stress_input::Describe(a));
    const bool acceptable = stress_input::Acceptable(a);
    const int result =
        InitCrashModule(a.pid, Pointer(a.vid), Pointer(a.cmd), Pointer(a.para), Pointer(a.dmpdir));
    ASSERT_EQ(acceptable ? 0 : -1, result);
    if (!acceptable) {
      EXPECT_FALSE(crash::ProcessModule().initialised());
      EXPECT_EQ(nullptr, crash::ProcessModule().info_entries());
      EXPECT_EQ(nullptr, crash::ProcessModule().handler());
      ASSERT_EQ(0, UnInitCrashModule());
      continue;
    }
    ++accepted;
    ASSERT_NO_FATAL_FAILURE(ExpectStored(a));
    if (accepted % kSecondCallEvery == 0) {
      // While initialised any arguments give 1 and change nothing.
      std::vector<ClientInfoEntry> before(crash::ProcessModule().info_entries(),
                                          crash::ProcessModule().info_entries() + kClientInfoCount);
      const Arguments other = stress_input::Generate(random);
      EXPECT_EQ(1, InitCrashModule(other.pid, Pointer(other.vid), Pointer(other.cmd),
                                   Pointer(other.para), Pointer(other.dmpdir)));
      EXPECT_EQ(0, std::memcmp(before.data(), crash::ProcessModule().info_entries(),
                               sizeof(ClientInfoEntry) * kClientInfoCount));
    }
    ASSERT_EQ(0, UnInitCrashModule());
    EXPECT_FALSE(crash::ProcessModule().initialised());
  }
  std::cout << cases << " cases, " << accepted << " accepted" << std::endl;
  RecordProperty("accepted", std::to_string(accepted));
  // The generator must reach both sides of the rules.
  EXPECT_LT(cases / 10, accepted);
  EXPECT_LT(cases / 10, cases - accepted);
}

}  // namespace
}  // namespace crash
