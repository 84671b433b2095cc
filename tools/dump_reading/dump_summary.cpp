// The readable account of a dump that the inspector and the sample reporter
// print.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "dump_reading.h"

namespace crash {
namespace dump_reading {
namespace {

// Turns what MinidumpFile decoded into lines of text. FormatSummary queries the dump and joins the
// pieces, while the piece formatters take values already read, so they need no dump at hand.
// Numeric lines go through Format and its fixed buffer; text of variable length is appended as a
// string instead and so escapes that cut. Nothing here keeps state between calls.
struct CodeName {
  uint32_t code;
  const char* name;
};

// Searched from the front by exact code, so order is free, but a second entry for the same code
// would never be reached.
constexpr CodeName kCodeNames[] = {
    {0x40000015, "STATUS_FATAL_APP_EXIT (abort)"},
    {0x80000003, "EXCEPTION_BREAKPOINT"},
    {0x80000004, "EXCEPTION_SINGLE_STEP"},
    {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
    {0xC0000006, "EXCEPTION_IN_PAGE_ERROR"},
    {0xC000000D, "STATUS_INVALID_PARAMETER"},
    {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "EXCEPTION_INT_OVERFLOW"},
    {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"},
    {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
    {0xC0000409, "STATUS_STACK_BUFFER_OVERRUN"},
    {0xC0000417, "STATUS_INVALID_CRUNTIME_PARAMETER"},
    {0xE06D7363, "MSVC C++ exception"},
};

}  // namespace

std::string Format(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  int written = vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  // A negative result is a formatting error and gives an empty string. A result of 1024 or more
  // only means the text was cut: the buffer still ends in a terminator, but a trailing "\n" is
  // lost.
  if (written < 0) return std::string();
  return std::string(line);
}

const char* AssertionTypeName(uint32_t type) {
  switch (type) {
    case kAssertionNone:
      return "none";
    case kAssertionInvalidParameter:
      return "invalid parameter";
    case kAssertionPureCall:
      return "pure virtual call";
    default:
      // Never null, so FormatAssertion can pass the result straight to %s.
      return "unknown";
  }
}

const char* ExceptionCodeName(uint32_t code) {
  for (const CodeName& entry : kCodeNames) {
    if (entry.code == code) return entry.name;
  }
  return nullptr;
}

// The count is tested before the unit is read, so a field filled to its end without a terminator
// is not overrun. With count 4 and units 'a', 'b', 0, 'x', length stops at 2 and the result is
// "ab".
std::string FieldText(const wchar_t* units, size_t count) {
  size_t length = 0;
  while (length < count && units[length] != L'\0') ++length;
  return Utf8(std::wstring(units, length));
}

std::string FormatExceptionLine(const ExceptionInfo& exception) {
  const char* name = ExceptionCodeName(exception.code);
  // Eight digits is a minimum width: 0x401000 prints as 0x00401000, and an address above 32 bits
  // simply prints longer. A null name must be replaced before it reaches %s.
  return Format("exception: 0x%08" PRIX32 " %s at 0x%08" PRIX64 "\n", exception.code,
                name != nullptr ? name : "(unnamed)", exception.address);
}

std::string FormatHandlerInfo(const std::optional<HandlerInfoStream>& handler) {
  if (!handler) return "handler info: none\n";
  return Format("handler info: flags 0x%" PRIX32 ", writer thread %" PRIu32
                ", requester thread %" PRIu32 "\n",
                handler->valid_flags, handler->writer_thread_id, handler->requester_thread_id);
}

std::string FormatAssertion(const std::optional<AssertionInfo>& assertion) {
  if (!assertion) return "assertion: none\n";
  // The raw number stands beside its name, so a type that reads "unknown" can still be told apart.
  std::string text = Format("assertion: type %" PRIu32 " (%s), line %" PRIu32 "\n",
                            assertion->type, AssertionTypeName(assertion->type), assertion->line);
  text += "  expression: " + FieldText(assertion->expression, kAssertionTextUnits) + "\n";
  text += "  function: " + FieldText(assertion->function, kAssertionTextUnits) + "\n";
  text += "  file: " + FieldText(assertion->file, kAssertionTextUnits) + "\n";
  return text;
}

std::string FormatSummary(const MinidumpFile& dump) {
  std::string text;
  std::optional<ExceptionInfo> exception = dump.Exception();
  if (exception) {
    text += FormatExceptionLine(*exception);
    text += Format("crashing thread: %" PRIu32 "\n", exception->thread_id);
    if (exception->eip) text += Format("context eip: 0x%08" PRIX32 "\n", *exception->eip);
  } else {
    text += "exception: none\n";
  }

  text += Format("threads: %zu\n", dump.ThreadIds().size());
  std::vector<ModuleInfo> modules = dump.Modules();
  text += Format("modules: %zu\n", modules.size());
  // The first module listed is taken as the main one; front() on an empty list would be undefined,
  // hence the test.
  if (!modules.empty()) text += "main module: " + Utf8(modules.front().name) + "\n";
  text += FormatHandlerInfo(dump.HandlerInfo());
  text += FormatAssertion(dump.Assertion());
  return text;
}

}  // namespace dump_reading
}  // namespace crash
