// The inspector's account as text: the summary lines the sample reporter
// also prints, then what was tried, the stacks and the modules.
#include <cinttypes>

#include "image_lookup.h"
#include "inspection.h"
#include "win/text.h"

namespace crash {
namespace inspector {
namespace {

using dump_reading::CodeLocation;
using dump_reading::Format;
using dump_reading::StackFrame;
using dump_reading::WalkEnd;

// The index goes into the vector unchecked, so a location in no module, marked by a negative
// index, has to be ruled out beforehand.
std::string ModuleName(const Inspection& inspection, int module) {
  return Utf8(FileNameOf(inspection.modules[module].name));
}

// "app.exe+0x1CE65 inventory::Run()+0x45 (C:\src\app.cpp:88)": as much as
// is known.
std::string Describe(const Inspection& inspection, const CodeLocation& location) {
  // Without a module there is no base that an offset could be counted from, so the text ends here
  // and ModuleName is not reached with a negative index.
  if (location.module < 0) return "(no module)";
  std::string text =
      ModuleName(inspection, location.module) + Format("+0x%" PRIX64, location.module_offset);
  // Function and source line are added independently of each other: a module without symbols
  // leaves just "app.exe+0x1CE65", and a function without line data simply ends after its own
  // offset.
  if (!location.function.empty()) {
    text += " " + location.function + Format("+0x%" PRIX64, location.function_offset);
  }
  if (!location.file.empty())
    text += Format(" (%s:%" PRIu32 ")", location.file.c_str(), location.line);
  return text;
}

// "app.exe+0x1CE65 Guard::~Guard() (inlined) (C:\src\app.cpp:12)": a call
// the compiler inlined at the frame's address.
std::string DescribeInlined(const Inspection& inspection, const CodeLocation& location,
                            const dump_reading::InlinedCall& call) {
  // Inlined code has no return address of its own, so this is the enclosing frame's offset.
  // Several calls inlined at one frame therefore all show the same module offset, and no offset
  // into the inlined function is given.
  std::string text =
      ModuleName(inspection, location.module) + Format("+0x%" PRIX64, location.module_offset);
  // The "?" keeps the line readable as a call even when the symbols give the inlined function no
  // name.
  text += " " + (call.function.empty() ? std::string("?") : call.function) + " (inlined)";
  if (!call.file.empty()) text += Format(" (%s:%" PRIu32 ")", call.file.c_str(), call.line);
  return text;
}

// The innermost function at a location: its innermost inlined call, or the
// location itself.
std::string DescribeInnermost(const Inspection& inspection, const CodeLocation& location) {
  // The inlined list runs from the innermost call outwards, so front() is where execution really
  // was. The result reads "... Guard::~Guard() (inlined) ... in inventory::Run()", naming both the
  // inlined code and the function that contains it.
  if (location.module >= 0 && !location.inlined.empty()) {
    return DescribeInlined(inspection, location, location.inlined.front()) + " in " +
           (location.function.empty() ? std::string("?") : location.function);
  }
  return Describe(inspection, location);
}

// A null result means the walk reached its natural end and needs no remark; FormatStack tests for
// it before appending. Without a default case, a compiler can warn when a new WalkEnd value is not
// handled here.
const char* EndText(WalkEnd end) {
  switch (end) {
    case WalkEnd::kComplete:
      return nullptr;
    case WalkEnd::kFrameLimit:
      return "  (cut here: more frames than the inspector walks)\n";
    case WalkEnd::kBrokenChain:
      return "  (the walk stops here: the next frame does not follow from the dumped stack, so "
             "the chain loops or runs into garbage)\n";
    case WalkEnd::kNoStackMemory:
      return "  (the walk stops here: the dump holds no stack memory for the next frame)\n";
  }
  return nullptr;
}

std::string FormatStack(const Inspection& inspection, const ThreadStack& thread) {
  // Under Wine the writer's entry carries the faulting context, so its
  // stack repeats the crash's: saying which thread wrote avoids a puzzle.
  const bool writer = inspection.handler_info &&
                      (inspection.handler_info->valid_flags & kWriterThreadValid) != 0 &&
                      inspection.handler_info->writer_thread_id == thread.id;
  // The crashing thread is tested first, so a thread that both crashed and wrote the dump is
  // headed as the crashing one.
  std::string text = thread.crashing
                         ? Format("\ncrashing thread %" PRIu32 ", at the exception:\n", thread.id)
                     : writer ? Format("\nthread %" PRIu32 " (wrote the dump):\n", thread.id)
                              : Format("\nthread %" PRIu32 ":\n", thread.id);
  // Without registers there was no starting point for a walk. The heading is still printed, so the
  // thread does not vanish from the account.
  if (!thread.stack) return text + "  (the dump holds no registers for this thread)\n";
  const std::vector<StackFrame>& frames = thread.stack->frames;
  // Each inlined call is a frame of its own, numbered with the others.
  size_t number = 0;
  // Runs of equal addresses are folded here. With no inlined calls and five equal frames from i =
  // 3, number = 3, `same` becomes 7: frame #3 is printed, then "#4-#7 the frame above, 4 more
  // times", and numbering goes on at 8.
  for (size_t i = 0; i < frames.size(); ++i) {
    // A recursion repeats one return address: it is shown once, with a count.
    size_t same = i;
    while (same + 1 < frames.size() && frames[same + 1].address == frames[i].address) ++same;
    const CodeLocation& location = frames[i].location;
    // Inlined calls come before the function that contains them, which keeps the whole listing
    // innermost first. They share the frame's address and differ only in number.
    for (const dump_reading::InlinedCall& call : location.inlined) {
      text += Format("  #%-3zu 0x%08" PRIX64 " ", number++, frames[i].address) +
              DescribeInlined(inspection, location, call) + "\n";
    }
    text += Format("  #%-3zu 0x%08" PRIX64 " ", number++, frames[i].address) +
            Describe(inspection, location) + "\n";
    // Folding starts at three equal frames. For two, `same` is i + 1, nothing is skipped, and the
    // next pass prints the second one in full.
    if (same > i + 1) {
      // A repeated frame stands for all the lines it would have printed. With one inlined call,
      // four repeats use up 4 * 2 = 8 numbers, so the next different frame keeps the number it
      // would have without folding.
      const size_t per_frame = location.inlined.size() + 1;
      const size_t repeated = (same - i) * per_frame;
      text += Format("  #%zu-#%zu the frame above, %zu more times\n", number,
                     number + repeated - 1, same - i);
      number += repeated;
      // This leaves i on the last frame of the run; the loop's own increment then moves to the
      // first different one.
      i = same;
    }
  }
  if (const char* end = EndText(thread.stack->end)) text += end;
  return text;
}

// A host's text on one line, escaped as every log escapes what comes from
// outside.
std::string OneLine(const std::string& text) { return Utf8(EscapeLogValue(Wide(text))); }

std::string FormatAnnotations(const Inspection& inspection) {
  // Having no annotation stream is told apart from having an empty one, which prints "annotations:
  // 0" and "attachments: 0".
  if (!inspection.annotations) return "annotations: none\n";
  const AnnotationStreamContent& content = *inspection.annotations;
  std::string text = Format("annotations: %zu\n", content.annotations.size());
  for (const StreamAnnotation& annotation : content.annotations) {
    text += "  " + annotation.key + " = " + OneLine(annotation.value) + "\n";
  }
  text += Format("attachments: %zu\n", content.attachments.size());
  for (const std::string& path : content.attachments) text += "  " + OneLine(path) + "\n";
  return text;
}

}  // namespace

std::string FormatInspection(const Inspection& inspection) {
  std::string text = "dump: " + Utf8(inspection.dump_path) + "\n";
  if (inspection.exception) {
    const dump_reading::ExceptionInfo& exception = *inspection.exception;
    text += dump_reading::FormatExceptionLine(exception);
    // The decoded access takes the place of the raw parameters; the bare hexadecimal values are
    // listed only when there is no such decoding.
    if (inspection.access) {
      text += Format("  tried to %s at 0x%08" PRIX64 "\n", inspection.access->operation.c_str(),
                     inspection.access->address);
    } else if (!exception.parameters.empty()) {
      text += "  parameters:";
      for (uint64_t parameter : exception.parameters) text += Format(" 0x%" PRIX64, parameter);
      text += "\n";
    }
    // The negative index is caught before DescribeInnermost, so a jump to an address outside every
    // module gets its own wording.
    text += inspection.fault.module < 0 ? std::string("  in no module\n")
                                        : "  in " + DescribeInnermost(inspection, inspection.fault) +
                                              "\n";
    text += Format("crashing thread: %" PRIu32 "\n", exception.thread_id);
    if (!inspection.signature.empty()) text += "signature: " + inspection.signature + "\n";
  } else {
    text += "exception: none (no crashing thread; --all-threads shows every thread)\n";
  }
  text += Format("threads: %zu\n", inspection.thread_count);
  text += dump_reading::FormatHandlerInfo(inspection.handler_info);
  text += dump_reading::FormatAssertion(inspection.assertion);
  text += FormatAnnotations(inspection);

  for (const ThreadStack& thread : inspection.stacks) text += FormatStack(inspection, thread);

  text += Format("\nmodules: %zu\n", inspection.modules.size());
  for (const dump_reading::ModuleInfo& module : inspection.modules) {
    text +=
        Format("  0x%08" PRIX64 " 0x%08" PRIX32 " ", module.base, module.size) + Utf8(module.name);
    if (module.file_version) text += " " + dump_reading::VersionText(*module.file_version);
    text += "\n";
  }
  // `images` runs parallel to `modules`, so the same index yields the name to print. A problem
  // with one image costs only the detail of its frames, hence a note and not a failure.
  for (size_t i = 0; i < inspection.images.size(); ++i) {
    if (!inspection.images[i].problem.empty()) {
      text += "note: " + ModuleName(inspection, static_cast<int>(i)) + ": " +
              inspection.images[i].problem + "; its frames show module and offset only\n";
    }
  }
  for (const std::string& damage : inspection.damage) text += "damage: " + damage + "\n";
  return text;
}

}  // namespace inspector
}  // namespace crash
