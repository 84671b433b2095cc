#include "writer_process.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "win/srw_lock.h"

namespace crash {
namespace server {
namespace {

// After TerminateProcess, how long the end of a writer is waited for: its
// handles on the host and the dump's file go only with it.
constexpr DWORD kWriterEndWaitMs = 2000;
// How often a writer's progress is looked at while it writes.
constexpr DWORD kProgressPollMs = 250;

// Held while a writer process is started with handles to inherit, so that
// no other writer started at that moment inherits them too.
SRWLOCK start_lock = SRWLOCK_INIT;

HANDLE HandleFromValue(uint32_t value) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

uint32_t ValueOf(HANDLE handle) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

// An inheritable copy of `source` in this process, for one child's start.
HANDLE InheritableCopy(HANDLE source, DWORD access) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, access, TRUE,
                       access == 0 ? DUPLICATE_SAME_ACCESS : 0)) {
    return nullptr;
  }
  return copy;
}

// A writer shares its server's console, and a Ctrl+C there would end it in
// the middle of a dump: the server decides when its writers end.
BOOL WINAPI IgnoreConsoleEvent(DWORD) { return TRUE; }

}  // namespace

int RunWriterProcess(const WriterArguments& arguments) {
  SetConsoleCtrlHandler(&IgnoreConsoleEvent, TRUE);
  UniqueHandle section(arguments.section);
  UniqueHandle job_event(arguments.job_event);
  UniqueHandle done_event(arguments.done_event);
  UniqueHandle server(arguments.server);
  auto* area = static_cast<WriterJobArea*>(
      MapViewOfFile(section.Get(), FILE_MAP_WRITE, 0, 0, sizeof(WriterJobArea)));
  UniqueLibrary dbghelp(LoadLibraryW(L"dbghelp.dll"));
  const auto write_dump = dbghelp.Bind<MiniDumpWriteDumpFn>("MiniDumpWriteDump");
  // Deferred loads, as the server's own writer has them: without them every
  // dump parses the debug information of every module of the host.
  const SymbolOptionCalls symbol_options = BindSymbolOptionCalls(dbghelp.Get());
  if (area == nullptr || write_dump == nullptr) return 1;

  for (;;) {
    const HANDLE waits[] = {job_event.Get(), server.Get()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return 0;
    UniqueHandle process(HandleFromValue(area->process));
    UniqueHandle file(HandleFromValue(area->file));
    EXCEPTION_POINTERS pointers = {&area->record, &area->context};
    MINIDUMP_EXCEPTION_INFORMATION exception = area->exception;
    exception.ExceptionPointers = &pointers;
    exception.ClientPointers = FALSE;

    DumpJob job;
    job.write_dump = write_dump;
    job.process = process.Get();
    job.process_id = area->process_id;
    job.file = file.Get();
    job.flags = static_cast<MINIDUMP_TYPE>(area->flags);
    job.exception = area->has_exception != 0 ? &exception : nullptr;
    job.handler_info = area->handler_info;
    job.assertion = area->has_assertion != 0 ? &area->assertion : nullptr;
    job.regions = area->has_window != 0 ? &area->window : nullptr;
    job.region_count = area->has_window != 0 ? 1 : 0;
    job.annotation_stream = area->annotations;
    job.annotation_stream_bytes = area->annotation_bytes;
    job.progress = &area->progress;
    bool written;
    {
      ScopedDeferredSymbolLoads deferred(symbol_options);
      written = WriteDump(job);
    }
    const DWORD error = GetLastError();
    // The server checks and names the file only once no copy of it is open
    // here.
    file.Reset();
    process.Reset();
    area->written = written ? 1 : 0;
    area->error = error;
    SetEvent(done_event.Get());
  }
}

WriterProcess::~WriterProcess() {
  if (area_ != nullptr) UnmapViewOfFile(area_);
}

bool WriterProcess::Start(HANDLE job) {
  job_ = job;
  if (process_) return true;
  if (!section_) {
    section_.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(WriterJobArea), nullptr));
    job_event_.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    done_event_.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!section_ || !job_event_ || !done_event_) {
      const DWORD error = GetLastError();
      section_.Reset();
      SetLastError(error);
      return false;
    }
    area_ = static_cast<WriterJobArea*>(
        MapViewOfFile(section_.Get(), FILE_MAP_WRITE, 0, 0, sizeof(WriterJobArea)));
    if (area_ == nullptr) {
      const DWORD error = GetLastError();
      section_.Reset();
      SetLastError(error);
      return false;
    }
  }
  ResetEvent(done_event_.Get());
  wchar_t self[MAX_PATH] = {};
  const DWORD self_units = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (self_units == 0 || self_units >= MAX_PATH) return false;

  ScopedExclusiveLock starting(start_lock);
  UniqueHandle inherited[] = {
      UniqueHandle(InheritableCopy(section_.Get(), 0)),
      UniqueHandle(InheritableCopy(job_event_.Get(), SYNCHRONIZE)),
      UniqueHandle(InheritableCopy(done_event_.Get(), EVENT_MODIFY_STATE)),
      UniqueHandle(InheritableCopy(GetCurrentProcess(), SYNCHRONIZE)),
  };
  std::wstring line = L"\"" + std::wstring(self) + L"\" --writer";
  for (const UniqueHandle& handle : inherited) {
    if (!handle) return false;
    line += L" " + std::to_wstring(ValueOf(handle.Get()));
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &info)) {
    return false;
  }
  UniqueHandle thread(info.hThread);
  process_.Reset(info.hProcess);
  // Outside the job it still ends once the server has, after the dump it
  // may be writing.
  if (job_ != nullptr) AssignProcessToJobObject(job_, process_.Get());
  if (ResumeThread(thread.Get()) == static_cast<DWORD>(-1)) {
    const DWORD error = GetLastError();
    End();
    SetLastError(error);
    return false;
  }
  return true;
}

WriterAnswer WriterProcess::Write(const DumpJob& job, DWORD bound_ms, bool& written,
                                  DWORD& error) {
  written = false;
  error = 0;
  if (WaitForSingleObject(process_.Get(), 0) != WAIT_TIMEOUT) End();
  if (!process_ && !Start(job_)) {
    error = GetLastError();
    return WriterAnswer::kNoWriter;
  }
  if (job.annotation_stream_bytes > sizeof(area_->annotations)) {
    error = ERROR_INSUFFICIENT_BUFFER;
    return WriterAnswer::kNoWriter;
  }
  WriterJobArea& area = *area_;
  area.process_id = job.process_id;
  area.flags = static_cast<DWORD>(job.flags);
  area.has_exception = job.exception != nullptr ? 1 : 0;
  if (job.exception != nullptr) {
    area.exception = *job.exception;
    area.exception.ExceptionPointers = nullptr;
    area.record = *job.exception->ExceptionPointers->ExceptionRecord;
    area.context = *job.exception->ExceptionPointers->ContextRecord;
  }
  area.has_assertion = job.assertion != nullptr ? 1 : 0;
  if (job.assertion != nullptr) area.assertion = *job.assertion;
  area.has_window = job.region_count > 0 ? 1 : 0;
  if (job.region_count > 0) area.window = job.regions[0];
  area.handler_info = job.handler_info;
  // The stream is built to fit; one that would not is left out rather than
  // written past the section.
  const bool annotations_fit = job.annotation_stream_bytes <= sizeof(area.annotations);
  area.annotation_bytes = annotations_fit ? static_cast<uint32_t>(job.annotation_stream_bytes) : 0;
  if (area.annotation_bytes > 0) {
    std::memcpy(area.annotations, job.annotation_stream, area.annotation_bytes);
  }
  HANDLE remote_process = nullptr;
  HANDLE remote_file = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), job.process, process_.Get(), &remote_process, 0, FALSE,
                       DUPLICATE_SAME_ACCESS) ||
      !DuplicateHandle(GetCurrentProcess(), job.file, process_.Get(), &remote_file, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    error = GetLastError();
    // What was given goes with the process.
    End();
    return WriterAnswer::kNoWriter;
  }
  area.process = ValueOf(remote_process);
  area.file = ValueOf(remote_file);
  area.written = 0;
  area.error = 0;
  area.progress = 0;
  SetEvent(job_event_.Get());
  const HANDLE waits[] = {done_event_.Get(), process_.Get()};
  const DWORD start = GetTickCount();
  uint64_t seen = Progress();
  DWORD moved = start;
  for (;;) {
    switch (WaitForMultipleObjects(2, waits, FALSE, kProgressPollMs)) {
      case WAIT_OBJECT_0:
        written = area.written != 0;
        error = area.error;
        return WriterAnswer::kAnswered;
      case WAIT_OBJECT_0 + 1:
        End();
        return WriterAnswer::kEnded;
      case WAIT_TIMEOUT:
        break;
      default:
        error = GetLastError();
        End();
        return WriterAnswer::kEnded;
    }
    const DWORD now = GetTickCount();
    const uint64_t progress = Progress();
    if (progress != seen) {
      seen = progress;
      moved = now;
    }
    if (now - start >= bound_ms) {
      End();
      return WriterAnswer::kTooLate;
    }
    if (now - moved >= kWriterStallMs) {
      End();
      return WriterAnswer::kStalled;
    }
  }
}

uint64_t WriterProcess::Progress() const {
  // Wine's writer calls back only for modules and threads, and reads the
  // whole host before its first call; in a storm that has taken longer than
  // kWriterStallMs. A writer that reads still spends processor time.
  FILETIME created, exited, kernel, user;
  uint64_t spent = 0;
  if (GetProcessTimes(process_.Get(), &created, &exited, &kernel, &user)) {
    spent = ((static_cast<uint64_t>(kernel.dwHighDateTime) << 32) | kernel.dwLowDateTime) +
            ((static_cast<uint64_t>(user.dwHighDateTime) << 32) | user.dwLowDateTime);
  }
  return spent + static_cast<uint32_t>(area_->progress);
}

void WriterProcess::End() {
  if (!process_) return;
  TerminateProcess(process_.Get(), 1);
  WaitForSingleObject(process_.Get(), kWriterEndWaitMs);
  process_.Reset();
  // A job it had not taken yet must not reach the next one.
  ResetEvent(job_event_.Get());
}

}  // namespace server
}  // namespace crash
