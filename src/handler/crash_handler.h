// The crash handler: one of its two modes chosen at construction, and its
// place on the process's handler stack.
//
// The files of this folder depend on each other in one direction only; each
// includes only those above it in this list:
//   loader_lock          the loader lock, held for the writer within a bound
//   runtime_error        a runtime error's record and exception
//   dump_road            one road a dump request takes (the interface)
//   dump_libraries       dbghelp and rpcrt4, loaded and bound at set-up
//   in_process_road      the module's own writer, then the bug reporter
//   server_road          the crash server's road
//   fallback_road        the server's road, the module's own behind it
//   frozen_annotations_road  the annotation table held still around a road
//   dump_dispatch        the host's callbacks around a road
//   handler_thread_mark  which thread is a handler thread inside its dispatch
//   handler_thread       the in-process handler thread and the hand-off
//   crash_target         what the entries see of an installed handler
//   handler_stack_lock   the process-wide lock of the stack, filter and hooks
//   handler_stack        the process-wide stack of installed handlers
//   process_dump_mark    one crash, one dump
//   handler_stack_guard  the selection of the acting handler during a crash
//   interception         the filter, the module runtime's hooks, the guard
//   host_runtime_hooks   the hooks in the host's own C runtimes
//   crash_handler        this file: the handler that composes them
#pragma once

#include <windows.h>

#include <memory>
#include <optional>

#include "dump/dump_name.h"
#include "dump/dump_writer.h"
#include "handler/crash_target.h"
#include "handler/dump_dispatch.h"
#include "handler/fallback_road.h"
#include "handler/frozen_annotations_road.h"
#include "handler/handler_thread.h"
#include "handler/in_process_road.h"
#include "handler/server_road.h"
#include "records/assertion_info.h"
#include "records/client_info.h"
#include "server_client/server_client.h"

namespace crash {

class CrashHandler final : public CrashTarget {
 public:
  // Registers with the crash server when one answers; prepares the module's
  // own writer and its handler thread in either mode, since a dump the
  // server cannot take is written by the host itself; then installs the
  // filter. Teardown puts the filter from before back only while the
  // module's is still the installed one.
  // Never fails: whatever cannot be set up leaves a handler that works as
  // far as it can. `table` may be null and must outlive the handler.
  // `writer` takes the place of dbghelp's MiniDumpWriteDump on the
  // module's own road when given. `annotations` (may be null, else outlives
  // the handler) is the table whose annotations every dump carries.
  CrashHandler(const wchar_t* dump_dir, const ClientInfoTable* table,
               MiniDumpWriteDumpFn writer = nullptr, AnnotationTable* annotations = nullptr);
  ~CrashHandler();
  CrashHandler(const CrashHandler&) = delete;
  CrashHandler& operator=(const CrashHandler&) = delete;

  // Out-of-process the server is asked right here, and the handler thread
  // writes the dump when it cannot; in-process it is handed to the handler
  // thread at once. A dump on the handler thread that stops moving for
  // kDumpStallMs ends the process with the crash's own code instead of
  // leaving it hung.
  bool RequestDump(EXCEPTION_POINTERS* exception, const AssertionInfo* assertion) override;
  bool dump_debug_events() const override { return dump_debug_events_; }
  LPTOP_LEVEL_EXCEPTION_FILTER prior_exception_filter() const override {
    return prior_exception_filter_;
  }

  bool IsOutOfProcess() const { return static_cast<bool>(server_client_); }
  // The module's own road, prepared in both modes.
  const InProcessRoad* in_process_road() const {
    return in_process_road_ ? &*in_process_road_ : nullptr;
  }
  // The handler thread in front of the module's own road.
  const HandlerThread* handler_thread() const {
    return handler_thread_ ? &*handler_thread_ : nullptr;
  }
  // The fixed location of the module's own dump.
  const DumpLocation& location() const;

  // A host's own say before and after every dump; both may be null.
  void SetDumpCallbacks(BeforeDumpCallback before, AfterDumpCallback after, void* argument);
  void SetDumpDebugEvents(bool dump) { dump_debug_events_ = dump; }

 private:
  void Install();
  void Uninstall();

  bool dump_debug_events_ = false;
  bool installed_ = false;
  LPTOP_LEVEL_EXCEPTION_FILTER prior_exception_filter_ = nullptr;

  // Out-of-process: the server first, the module's own road behind it.
  std::unique_ptr<CrashServerClient> server_client_;
  std::optional<ServerRoad> server_road_;
  std::optional<FallbackRoad> fallback_road_;
  // Both: the module's own road.
  std::optional<InProcessRoad> in_process_road_;
  // Both: the annotations held still on the chosen road, and the callbacks
  // around it.
  std::optional<FrozenAnnotationsRoad> frozen_road_;
  std::optional<DumpDispatch> dispatch_;
  // Both: the handler thread, in front of the dispatch in-process and of
  // the module's own road out-of-process.
  std::optional<HandlerThread> handler_thread_;
  // What a request goes to first; null when nothing could be set up.
  DumpRoad* entry_ = nullptr;
};

}  // namespace crash
