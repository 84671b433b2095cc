/*
 * Turns raw symbol and export names into readable text: C decorations are stripped where the
 * source table has them, then the name's prefix picks a demangler. Both public entry points for
 * raw names end in Demangle, and a name that no demangler accepts comes back as text rather than
 * as an error.
 */
#include "symbol_names.h"

#include <windows.h>
#include <dbghelp.h>

#include <cstdlib>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

namespace crash {
namespace dump_reading {
namespace {

// "name@12" -> "name"; a name without such a suffix unchanged.
std::string WithoutArgumentBytes(const std::string& name) {
  size_t at = name.rfind('@');
  // An "@" at the very start or very end marks no suffix: "@12" and "name@" come back whole.
  if (at == std::string::npos || at == 0 || at + 1 == name.size()) return name;
  if (name.find_first_not_of("0123456789", at + 1) != std::string::npos) return name;
  return name.substr(0, at);
}

std::string DemangleItanium(const std::string& name) {
#if defined(__GNUC__)
  int status = 0;
  char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (readable == nullptr) return name;
  std::string text = status == 0 ? std::string(readable) : name;
  // The demangler allocates its result with malloc, so it is copied into text first and then
  // released here.
  std::free(readable);
  return text;
#else
  return name;
#endif
}

std::string DemangleMsvc(const std::string& name) {
  char readable[1024];
  if (UnDecorateSymbolName(name.c_str(), readable, sizeof(readable), UNDNAME_COMPLETE) == 0) {
    return name;
  }
  return readable;
}

}  // namespace

std::string Demangle(const std::string& name) {
  if (name.compare(0, 2, "_Z") == 0) return DemangleItanium(WithoutArgumentBytes(name));
  if (name.compare(0, 1, "?") == 0) return DemangleMsvc(name);
  return name;
}

std::string SymbolTableName(const std::string& raw) {
  std::string name = raw;
  if (name.size() > 1 && (name[0] == '_' || name[0] == '@')) {
    // Exactly one character comes off, so "__ZN3app4PoolEv" becomes "_ZN3app4PoolEv", which still
    // has the "_Z" that Demangle looks for.
    name.erase(0, 1);
    name = WithoutArgumentBytes(name);
  }
  return Demangle(name);
}

std::string ExportName(const std::string& raw) { return Demangle(raw); }

}  // namespace dump_reading
}  // namespace crash
