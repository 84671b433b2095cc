// The module's own writer and what follows a dump it made.
#include "handler/in_process_road.h"

#include <new>

#include "dump/annotation_capture.h"
#include "dump/annotation_stream.h"
#include "reporter/reporter.h"

namespace crash {

InProcessRoad::InProcessRoad(const wchar_t* dump_dir, const ClientInfoTable* table,
                             MiniDumpWriteDumpFn writer, const AnnotationTable* annotations,
                             Libraries libraries)
    : given_writer_(writer) {
  if (table != nullptr) table_ = *table;
  if (annotations != nullptr) {
    annotation_stream_.reset(new (std::nothrow) uint8_t[kMaxAnnotationStreamBytes]);
    if (annotation_stream_) annotations_ = annotations;
  }
  if (libraries == Libraries::kLoadNow) LoadLibraries();
  loader_lock_ = BindLoaderLockCalls();
  extra_memory_.Append(MemoryRegion{0, 0});

  CopyText(location_.dump_dir, kPathUnits, dump_dir != nullptr ? dump_dir : L"");
  SYSTEMTIME now;
  GetSystemTime(&now);
  ComputeDumpPath(location_, table_.entries, table_.count, now);
}

void InProcessRoad::LoadLibraries() {
  libraries_.Load();
  write_dump_ = given_writer_ != nullptr ? given_writer_ : libraries_.write_dump();
}

void InProcessRoad::ReleaseLibraries() {
  write_dump_ = nullptr;
  libraries_.Release();
}

bool InProcessRoad::Dump(const DumpRequest& request) {
  InProcessDumpSetup setup = {write_dump_, MiniDumpNormal, location_.file_path_text(),
                              &extra_memory_, libraries_.symbol_options()};
  setup.progress = request.progress;
  if (annotations_ != nullptr) {
    setup.annotation_stream = annotation_stream_.get();
    setup.annotation_stream_bytes = CaptureAnnotationStream(
        LocalAnnotationTable(*annotations_), annotation_stream_.get(), kMaxAnnotationStreamBytes);
  }
  LoaderLockHold loader_lock(loader_lock_, request.progress);
  TickProgress(request);
  const bool made = loader_lock.held() &&
                    WriteDumpInProcess(setup, request.requester_thread_id, request.exception,
                                       request.assertion, GetCurrentProcess());
  // The reporter's result does not change the outcome: the dump is made.
  if (made) {
    TickProgress(request);
    LaunchBugReporterFromTable(table_.entries, table_.count, location_.dump_file_path);
  }
  return made;
}

}  // namespace crash
