// Whether a minidump file is whole. The system's writer answers success
// even when the disk filled up under it, so no file gets a dump's name, and
// no reporter is started or upload made for it, before this says it is.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace crash {

enum class DumpFault {
  kNone,               // whole
  kTooShort,           // smaller than a dump's header
  kNotADump,           // no dump signature
  kDirectoryOutside,   // the stream directory does not lie inside the file
  kStreamOutside,      // a stream does not lie inside the file
  kContentOutside,     // memory, a stack, a context or a name a stream points at does not
  kUnreadable,         // the file's size or bytes cannot be read
};

// Looks at the `size` bytes of a dump file: its header, its stream
// directory, every stream, and what the thread, module, memory and
// exception streams point at must lie inside them. Reads nothing outside.
DumpFault CheckDumpBytes(const uint8_t* bytes, uint64_t size);

// CheckDumpBytes over the whole of `file` as it is on disk (it must be open
// for reading). Allocates nothing on the process heap: a mapped view, so
// that the module's own writer can use it on its crash path.
DumpFault CheckDumpFile(HANDLE file);

// Words for a log line: "the file is cut inside a stream", say.
const wchar_t* DescribeDumpFault(DumpFault fault);

}  // namespace crash
