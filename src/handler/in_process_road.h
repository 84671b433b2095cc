// The module's own writer: the dump of this process into the location
// fixed at set-up, then the bug reporter. Runs on the handler thread, which
// has a stack of its own whatever the crashing thread has left.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "dump/dump_name.h"
#include "dump/dump_writer.h"
#include "handler/dump_libraries.h"
#include "handler/dump_road.h"
#include "handler/loader_lock.h"
#include "records/annotation_table.h"
#include "records/client_info.h"

namespace crash {

class InProcessRoad final : public DumpRoad {
 public:
  // When the writer's libraries are loaded: at once, or by LoadLibraries
  // once the handler thread exists.
  enum class Libraries { kLoadNow, kLoadLater };

  // Prepares everything the crash path needs. `table` may be null and must
  // outlive the road. `writer` takes the place of dbghelp's MiniDumpWriteDump
  // when given. `annotations` may be null, else outlives the road: its
  // stream goes into every dump, composed into storage prepared here.
  InProcessRoad(const wchar_t* dump_dir, const ClientInfoTable* table,
                MiniDumpWriteDumpFn writer = nullptr, const AnnotationTable* annotations = nullptr,
                Libraries libraries = Libraries::kLoadNow);
  InProcessRoad(const InProcessRoad&) = delete;
  InProcessRoad& operator=(const InProcessRoad&) = delete;

  // Drops the writer's libraries. In-process they are loaded after the
  // handler thread is created and dropped before it is ended: the order
  // that set-up and teardown inside a DllMain have held up in under this
  // Wine.
  void ReleaseLibraries();

  // Writes the dump under the loader lock (the writer needs it, taken
  // within a bound) and starts the bug reporter when it is made.
  bool Dump(const DumpRequest& request) override;

  // Loads and binds the writer's libraries unless done; before any dump.
  void LoadLibraries();

  const DumpLocation& location() const { return location_; }
  const ClientInfoTable& client_info() const { return table_; }
  const DumpLibraries& libraries() const { return libraries_; }
  MiniDumpWriteDumpFn write_dump() const { return write_dump_; }
  const LoaderLockCalls& loader_lock() const { return loader_lock_; }

 private:
  ClientInfoTable table_ = {nullptr, 0};
  DumpLibraries libraries_;
  MiniDumpWriteDumpFn given_writer_ = nullptr;
  MiniDumpWriteDumpFn write_dump_ = nullptr;
  LoaderLockCalls loader_lock_;
  // Room for the code window, fixed at set-up: the crash path never allocates.
  MemoryRegionList extra_memory_;
  // Null when there are no annotations or no room could be had for them.
  const AnnotationTable* annotations_ = nullptr;
  std::unique_ptr<uint8_t[]> annotation_stream_;
  DumpLocation location_;
};

}  // namespace crash
