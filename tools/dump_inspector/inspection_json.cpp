// The inspector's account as one JSON object; an absent value is null.
#include "image_lookup.h"
#include "inspection.h"

namespace crash {
namespace inspector {
namespace {

using dump_reading::CodeLocation;
using dump_reading::WalkEnd;

// The inspection uses empty text for a value that is not known; the JSON shows that as null, not
// as "".
Json TextOrNull(const std::string& text) { return text.empty() ? Json() : Json::Text(text); }

// The negative index of an address outside every module must be caught before the lookup.
Json ModuleNameOrNull(const Inspection& inspection, int module) {
  if (module < 0) return Json();
  return Json::String(FileNameOf(inspection.modules[module].name));
}

// Values that depend on each other become null together: the offset with the module, the
// function's offset with the function, the line with the file. An address in a known module
// without symbols has a module and an offset, but null for the other four.
Json Frame(const Inspection& inspection, uint64_t address, const CodeLocation& location) {
  Json frame = Json::Object();
  frame.Set("inline", Json::Bool(false));
  frame.Set("address", Json::Number(address));
  frame.Set("module", ModuleNameOrNull(inspection, location.module));
  frame.Set("offset", location.module < 0 ? Json() : Json::Number(location.module_offset));
  frame.Set("function", TextOrNull(location.function));
  frame.Set("function_offset",
            location.function.empty() ? Json() : Json::Number(location.function_offset));
  frame.Set("file", TextOrNull(location.file));
  frame.Set("line", location.file.empty() ? Json() : Json::Number(location.line));
  return frame;
}

// A call inlined at the frame's address, as a frame of its own.
Json InlinedFrame(const Inspection& inspection, uint64_t address, const CodeLocation& location,
                  const dump_reading::InlinedCall& call) {
  // Sets the same keys as Frame, so that a reader can treat both kinds alike; a key added to one
  // belongs in the other too.
  Json frame = Json::Object();
  frame.Set("inline", Json::Bool(true));
  frame.Set("address", Json::Number(address));
  // The inlined code lies at the same address, so module and offset are those of the enclosing
  // location.
  frame.Set("module", ModuleNameOrNull(inspection, location.module));
  frame.Set("offset", location.module < 0 ? Json() : Json::Number(location.module_offset));
  frame.Set("function", TextOrNull(call.function));
  // Always null, as only the enclosing function's offset is known.
  frame.Set("function_offset", Json());
  frame.Set("file", TextOrNull(call.file));
  frame.Set("line", call.file.empty() ? Json() : Json::Number(call.line));
  return frame;
}

// The frames of one walked frame: its inlined calls, innermost first, then
// the function they were inlined into.
void PushFrames(const Inspection& inspection, uint64_t address, const CodeLocation& location,
                Json& frames) {
  // One walked frame of f with two calls inlined gives three entries with the same address, so the
  // array can be longer than the stack's own frame list.
  for (const dump_reading::InlinedCall& call : location.inlined) {
    frames.Push(InlinedFrame(inspection, address, location, call));
  }
  frames.Push(Frame(inspection, address, location));
}

// These words are part of the output, so changing one changes what readers of the JSON have to
// match. The switch has no default, which lets a compiler point out an enumerator without a case;
// the last return covers values outside the enumeration.
const char* EndName(WalkEnd end) {
  switch (end) {
    case WalkEnd::kComplete:
      return "complete";
    case WalkEnd::kFrameLimit:
      return "frame limit";
    case WalkEnd::kBrokenChain:
      return "broken chain";
    case WalkEnd::kNoStackMemory:
      return "no stack memory";
  }
  return "complete";
}

Json Thread(const Inspection& inspection, const ThreadStack& thread) {
  Json json = Json::Object();
  json.Set("id", Json::Number(thread.id));
  json.Set("crashing", Json::Bool(thread.crashing));
  // Null for both says that the thread had no register context to walk from. A walk that found
  // nothing gives an empty array and an end instead.
  if (!thread.stack) {
    json.Set("frames", Json());
    json.Set("end", Json());
    return json;
  }
  Json frames = Json::Array();
  for (const dump_reading::StackFrame& frame : thread.stack->frames) {
    PushFrames(inspection, frame.address, frame.location, frames);
  }
  json.Set("frames", std::move(frames));
  json.Set("end", Json::Text(EndName(thread.stack->end)));
  return json;
}

// A dump without an exception gives null for the whole object, not an object of nulls.
Json Exception(const Inspection& inspection) {
  if (!inspection.exception) return Json();
  const dump_reading::ExceptionInfo& exception = *inspection.exception;
  Json json = Json::Object();
  json.Set("code", Json::Number(exception.code));
  const char* name = dump_reading::ExceptionCodeName(exception.code);
  // Codes without a known name yield a null pointer, which must not reach Json::Text; the numeric
  // code is there in either case.
  json.Set("name", name != nullptr ? Json::Text(name) : Json());
  json.Set("address", Json::Number(exception.address));
  json.Set("thread", Json::Number(exception.thread_id));
  Json parameters = Json::Array();
  for (uint64_t parameter : exception.parameters) parameters.Push(Json::Number(parameter));
  json.Set("parameters", std::move(parameters));
  // Null when DescribeAccess had no answer, for example for a code it does not handle; the raw
  // parameters above are still written.
  if (inspection.access) {
    Json access = Json::Object();
    access.Set("operation", Json::Text(inspection.access->operation));
    access.Set("address", Json::Number(inspection.access->address));
    json.Set("access", std::move(access));
  } else {
    json.Set("access", Json());
  }
  // Where the fault is: the innermost inlined call when there is one.
  const CodeLocation& fault = inspection.fault;
  // front() needs the check for an empty list before it. When an inlined call is chosen, the
  // function around it does not appear in `location`.
  json.Set("location", fault.inlined.empty()
                           ? Frame(inspection, exception.address, fault)
                           : InlinedFrame(inspection, exception.address, fault,
                                          fault.inlined.front()));
  return json;
}

// Pairs modules with images by index, so `images` must hold an entry for each module, including
// those whose image was not found.
Json Modules(const Inspection& inspection) {
  Json modules = Json::Array();
  for (size_t i = 0; i < inspection.modules.size(); ++i) {
    const dump_reading::ModuleInfo& module = inspection.modules[i];
    const dump_reading::ModuleImage& image = inspection.images[i];
    Json json = Json::Object();
    json.Set("base", Json::Number(module.base));
    json.Set("size", Json::Number(module.size));
    json.Set("path", Json::String(module.name));
    json.Set("version", module.file_version
                            ? Json::Text(dump_reading::VersionText(*module.file_version))
                            : Json());
    // `path` above is what the dump records, while this is the file found for it, so the two can
    // differ.
    json.Set("image", image.path.empty() ? Json() : Json::String(image.path));
    json.Set("image_problem", TextOrNull(image.problem));
    modules.Push(std::move(json));
  }
  return modules;
}

Json HandlerInfo(const Inspection& inspection) {
  if (!inspection.handler_info) return Json();
  Json json = Json::Object();
  // The flags are passed on as they are, and both thread ids are written whatever the flags say.
  json.Set("flags", Json::Number(inspection.handler_info->valid_flags));
  json.Set("writer_thread", Json::Number(inspection.handler_info->writer_thread_id));
  json.Set("requester_thread", Json::Number(inspection.handler_info->requester_thread_id));
  return json;
}

// Taking the array by reference fixes its size at compile time: a plain pointer or an array of
// another length does not compile, so the length passed on always fits the field.
Json Field(const wchar_t (&units)[kAssertionTextUnits]) {
  return Json::Text(dump_reading::FieldText(units, kAssertionTextUnits));
}

Json Assertion(const Inspection& inspection) {
  if (!inspection.assertion) return Json();
  const AssertionInfo& assertion = *inspection.assertion;
  Json json = Json::Object();
  json.Set("type", Json::Number(assertion.type));
  // The type is given twice, as the number the dump holds and as a name for it.
  json.Set("kind", Json::Text(dump_reading::AssertionTypeName(assertion.type)));
  json.Set("expression", Field(assertion.expression));
  json.Set("function", Field(assertion.function));
  json.Set("file", Field(assertion.file));
  json.Set("line", Json::Number(assertion.line));
  return json;
}

// {} and [] for a dump without the stream: a host that set nothing.
Json Annotations(const Inspection& inspection) {
  Json json = Json::Object();
  if (!inspection.annotations) return json;
  // For a damaged stream these are the records read before the damage.
  for (const StreamAnnotation& annotation : inspection.annotations->annotations) {
    json.Set(annotation.key, Json::Text(annotation.value));
  }
  return json;
}

Json Attachments(const Inspection& inspection) {
  Json json = Json::Array();
  if (!inspection.annotations) return json;
  for (const std::string& path : inspection.annotations->attachments) json.Push(Json::Text(path));
  return json;
}

}  // namespace

// Sets the same top-level keys for every dump; what is absent shows as null or as an empty array
// or object, never as a missing key.
Json InspectionJson(const Inspection& inspection) {
  Json json = Json::Object();
  json.Set("dump", Json::String(inspection.dump_path));
  json.Set("exception", Exception(inspection));
  json.Set("crashing_thread",
           inspection.exception ? Json::Number(inspection.exception->thread_id) : Json());
  json.Set("signature", TextOrNull(inspection.signature));
  // Counts the dump's thread list, not the entries of `threads`: a dump of 12 threads with an
  // exception, read without --all-threads, gives 12 here and one entry there.
  json.Set("thread_count", Json::Number(inspection.thread_count));
  Json threads = Json::Array();
  for (const ThreadStack& thread : inspection.stacks) threads.Push(Thread(inspection, thread));
  json.Set("threads", std::move(threads));
  json.Set("modules", Modules(inspection));
  json.Set("handler_info", HandlerInfo(inspection));
  json.Set("assertion", Assertion(inspection));
  json.Set("annotations", Annotations(inspection));
  json.Set("attachments", Attachments(inspection));
  // An empty array means that no damage was found, the same condition that decides between exit
  // codes 0 and 3.
  Json damage = Json::Array();
  for (const std::string& text : inspection.damage) damage.Push(Json::Text(text));
  json.Set("damage", std::move(damage));
  return json;
}

}  // namespace inspector
}  // namespace crash
