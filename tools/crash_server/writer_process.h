// The server's writer processes: crash_server.exe started again in writer
// mode, each with its own copy of the system's writer, which is not safe
// for several threads at once. Several of them write several dumps at once.
// A writer takes one dump at a time through a section the server shares
// with it: the dump's description in, the writer's answer out, an event
// each way; the host's process and the dump's file are handles the server
// duplicates into it for that dump.
#pragma once

#include <windows.h>

#include <cstdint>

#include "dump/annotation_stream.h"
#include "dump/dump_writer.h"
#include "records/assertion_info.h"
#include "server_logic.h"
#include "win/win.h"

namespace crash {
namespace server {

// One dump, as the server hands it to a writer process.
struct WriterJobArea {
  // Valid in the writer process, which closes both after the dump.
  uint32_t process;
  uint32_t file;
  DWORD process_id;
  DWORD flags;
  uint32_t has_exception;
  MINIDUMP_EXCEPTION_INFORMATION exception;
  EXCEPTION_RECORD record;
  CONTEXT context;
  uint32_t has_assertion;
  AssertionInfo assertion;
  uint32_t has_window;
  MemoryRegion window;
  HandlerInfoStream handler_info;
  uint32_t annotation_bytes;
  uint8_t annotations[kMaxAnnotationStreamBytes];
  // Counted up by each callback of the system's writer: the server sees
  // that a slow dump still moves.
  volatile LONG progress;
  // The writer's answer: whether the system's writer returned 1, and its
  // last error.
  uint32_t written;
  DWORD error;
};

// The writer mode: writes each dump the server hands over until the server
// ends. Its exit code is 0 when the server ended, 1 when its writer cannot
// be loaded or the section mapped.
int RunWriterProcess(const WriterArguments& arguments);

// How one handing-over ended.
enum class WriterAnswer {
  kAnswered,  // the writer wrote (or its system's writer failed) and said so
  kNoWriter,  // none runs and none could be started
  kEnded,     // the writer process ended before it answered
  kStalled,   // it neither called back nor ran for kWriterStallMs, and was ended
  kTooLate,   // it had not answered when the host's wait ran out, and was ended
};

// The server's side of one writer process. Used by one dump at a time (the
// writer queue's turn); Start alone is also called by the server at start.
class WriterProcess {
 public:
  WriterProcess() = default;
  WriterProcess(const WriterProcess&) = delete;
  WriterProcess& operator=(const WriterProcess&) = delete;
  ~WriterProcess();

  // Starts the process unless it runs, in `job` (the server's, which ends
  // its writers with it; may be null), also for every later start; false
  // (error set) when it cannot.
  bool Start(HANDLE job);
  // Hands `job` to the writer and waits for its answer as long as it makes
  // progress, up to `bound_ms`. Any answer but kAnswered leaves no writer
  // process running (the next Write starts a new one) and none of the
  // job's handles open in it.
  WriterAnswer Write(const DumpJob& job, DWORD bound_ms, bool& written, DWORD& error);

 private:
  // What grows while the writer works: its callbacks and its processor time.
  uint64_t Progress() const;
  // Ends the process, waiting (bounded) until its handles are gone.
  void End();

  HANDLE job_ = nullptr;
  UniqueHandle process_;
  UniqueHandle section_;
  WriterJobArea* area_ = nullptr;
  UniqueHandle job_event_;
  UniqueHandle done_event_;
};

}  // namespace server
}  // namespace crash
