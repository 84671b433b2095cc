// Where a dump goes: its name from the host's values and a time, the drive
// rules for a dump directory, and the directories on the way to the file.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "records/client_info.h"

namespace crash {

constexpr int kDumpIdUnits = 20;
constexpr int kPathUnits = 260;
constexpr wchar_t kDumpExtension[] = L".dmp";
// What a writer names a dump until it is whole: the dump's name with this
// for kDumpExtension.
constexpr wchar_t kUnfinishedDumpExtension[] = L".tmp";

// "%4d%02d%02d%02d%02d%02d%03d" of the UTC time: 17 digits for a 4-digit year.
// False (and `out` empty) for fields no clock gives, which would not fit.
bool FormatDumpId(const SYSTEMTIME& utc, wchar_t (&out)[kDumpIdUnits]);

// "%s\%s%s.dmp" of directory, "PID_VID_" prefix and dump id. A path that
// would not fit 259 units leaves `out` empty and returns false: a cut path
// would name another directory. In the PID and VID pieces, a unit that no
// file name can hold (a control unit, \ / : * ? " < > |, an unpaired
// surrogate) is written as '_'.
bool ComposeDumpFilePath(const wchar_t* dir, const wchar_t* pid, const wchar_t* vid,
                         const wchar_t* dump_id, wchar_t (&out)[kPathUnits]);

// Digits of the time in every dump name (FormatDumpId).
constexpr size_t kDumpIdDigits = 17;

// True when `file_name` is a name this product gives its files:
// "PID_VID_<17 digits>EXT", the PID piece as ComposeDumpFilePath writes
// `pid`, any VID, EXT compared without case. An empty `pid` owns nothing;
// a null one stands for any product's.
bool IsOwnDumpName(const wchar_t* file_name, const wchar_t* pid, const wchar_t* extension);

// The one dump name both roads use: "DIR\PID_VID_<id of utc>.dmp" with PID
// and VID from the table (the last entry of a name wins). The module passes
// the time of its set-up, the crash server the time of the dump. False, and
// both outputs empty, without an id or when the path does not fit.
bool ComposeDumpPath(const wchar_t* dir, const ClientInfoEntry* entries, int32_t count,
                     const SYSTEMTIME& utc, wchar_t (&dump_id)[kDumpIdUnits],
                     wchar_t (&out)[kPathUnits]);

// Dumps named by the time they are written, to the millisecond: two hosts
// with the same "PID" and "VID" dumped in one millisecond would want one
// name, so the later one moves on to the next millisecond.
constexpr int kDumpNameAttempts = 1000;
SYSTEMTIME NextMillisecond(const SYSTEMTIME& utc);

// The module's rule for DMPDIR: a second unit that is ':' ("C:\...").
bool HasDriveSeparator(const wchar_t* dir);

// A directory another process can write for a host: a drive letter, a colon
// and a backslash. Anything else would be taken against the writer's own
// current directory, not the host's.
bool IsAbsoluteDrivePath(const wchar_t* dir);

// The in-process dump's fixed location. The texts are null until
// ComputeDumpPath has fixed it; then they are the arrays themselves.
struct DumpLocation {
  wchar_t dump_dir[kPathUnits] = {};
  wchar_t dump_id[kDumpIdUnits] = {};
  wchar_t dump_file_path[kPathUnits] = {};
  bool fixed = false;

  const wchar_t* dir_text() const { return fixed ? dump_dir : nullptr; }
  const wchar_t* id_text() const { return fixed ? dump_id : nullptr; }
  const wchar_t* file_path_text() const { return fixed ? dump_file_path : nullptr; }
};

// Fixes the location once, at set-up: the dump id from `utc`, the directory
// from "DMPDIR" when non-empty (else the dump_dir already there), the name
// from "PID" and "VID". The last entry of a name wins. Without an id, or
// when the path does not fit, dump_file_path is left empty.
void ComputeDumpPath(DumpLocation& location, const ClientInfoEntry* entries, int32_t count,
                     const SYSTEMTIME& utc);

// The pieces of a path between backslashes, as offsets into it. Empty runs
// are dropped except the last piece, which is always there. False (and no
// pieces) for a path longer than a dump path can be.
constexpr size_t kMaxPathPieces = kPathUnits / 2 + 1;
struct PathPieces {
  struct Piece {
    uint16_t start;
    uint16_t length;
  };
  Piece items[kMaxPathPieces];
  size_t count;
};
bool SplitPath(const wchar_t* path, PathPieces& pieces);

// Creates every missing directory on the way to the file named by `path`;
// true when each exists afterwards (or a file stands in the last one's place).
// Paths that SplitPath refuses give false.
bool CreateDumpDirectories(const wchar_t* path);

}  // namespace crash
