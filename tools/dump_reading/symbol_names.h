// Readable function names from the names images carry: the decorations of
// 32-bit C compilers taken off, C++ names demangled.
#pragma once

#include <string>

namespace crash {
namespace dump_reading {

// A name from an image's COFF symbol table: the C compiler's leading
// underscore and a stdcall or fastcall "@N" come off ("_main" -> "main",
// "_Sleep@4" -> "Sleep", "@Fast@8" -> "Fast"), then C++ names are demangled
// ("__ZN3app4PoolEv" -> "app::Pool()").
std::string SymbolTableName(const std::string& raw);

// A name from an export table, which has no compiler's underscore: only
// demangled when it is a C++ name.
std::string ExportName(const std::string& raw);

// A C++ name of the Itanium ABI (GCC, Clang: "_Z...") or of MSVC ("?...")
// demangled, with a trailing "@N" dropped first; any other name unchanged.
std::string Demangle(const std::string& name);

}  // namespace dump_reading
}  // namespace crash
