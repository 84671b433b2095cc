/*
 * Turns the command line into Options and an opened dump into one Inspection, which the text and
 * JSON output then read. Inspect copies the dump's streams first, then uses a single DumpSymbols
 * to locate the fault and walk the stacks. The crashing thread is walked before the others because
 * the signature is built from the first stack. Damage is gathered as text and does not stop the
 * work.
 */
#include "inspection.h"

#include "signature.h"
#include "win/text.h"

namespace crash {
namespace inspector {
namespace {

using dump_reading::DumpSymbols;
using dump_reading::MinidumpFile;
using dump_reading::ThreadInfo;

constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr uint32_t kInPageError = 0xC0000006;
constexpr uint32_t kStackOverflow = 0xC00000FD;
// The first parameter of these: what the faulting instruction tried.
constexpr uint64_t kAccessRead = 0;
constexpr uint64_t kAccessWrite = 1;
constexpr uint64_t kAccessExecute = 8;

}  // namespace

const char kUsage[] =
    "usage: dump_inspector [--all-threads] [--json] [--symbols DIR]... DUMPFILE\n"
    "       dump_inspector --store-add STORE FILE...\n"
    "  Prints what a minidump says about a crash: the exception and what it\n"
    "  tried, the crashing thread's stack with functions, files and lines, the\n"
    "  modules, and the crash module's own streams.\n"
    "  --all-threads   every thread's stack, not only the crashing thread's\n"
    "  --json          one JSON object instead of text\n"
    "  --symbols DIR   a folder or symbol store (STORE\\<file>\\<stamp><size>\\\n"
    "                  <file>) to look for module images in when they are not\n"
    "                  at the paths the dump records (repeatable); the folders\n"
    "                  and stores of _NT_SYMBOL_PATH come after these. Paths a\n"
    "                  dump records are opened only on local drives (X:\\...)\n"
    "  --store-add STORE FILE...  adds the images (.exe, .dll) to the symbol\n"
    "                  store STORE, where --symbols and _NT_SYMBOL_PATH find\n"
    "                  them by the time stamp and size a dump records\n"
    "  --help          this text\n"
    "exit codes: 0 printed; 1 the file is no readable minidump; 2 wrong\n"
    "  arguments; 3 the dump is damaged (cut short or inconsistent) and was\n"
    "  printed as far as it goes; with --store-add: 0 every file stored, 1 a\n"
    "  file is no image or could not be stored, 2 wrong arguments\n";

// Stops at the first error, so `options` may be partly filled when this returns false. --help does
// not end the loop: an unknown option after it still fails.
bool ParseArguments(const std::vector<std::wstring>& arguments, Options& options,
                    std::string& error) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::wstring& argument = arguments[i];
    if (argument == L"--help" || argument == L"-h") {
      options.help = true;
    } else if (argument == L"--store-add" && i == 0) {
      // The least is 3: the option itself, the store and one file. Anywhere but first, --store-add
      // ends up as an unknown option.
      if (arguments.size() < 3) {
        error = "--store-add needs a store and at least one file";
        return false;
      }
      options.store = arguments[1];
      // Every word after the store counts as a file, even one that starts with a dash.
      options.store_files.assign(arguments.begin() + 2, arguments.end());
      return true;
    } else if (argument == L"--all-threads") {
      options.all_threads = true;
    } else if (argument == L"--json") {
      options.json = true;
    } else if (argument == L"--symbols") {
      if (i + 1 == arguments.size()) {
        error = "--symbols needs a folder";
        return false;
      }
      // Takes the next word as the folder whatever it looks like; the increment keeps the loop
      // from reading it again as an option or dump path.
      options.symbol_folders.push_back(arguments[++i]);
    } else if (argument.size() > 1 && argument[0] == L'-') {
      error = "unknown option " + Utf8(argument);
      return false;
    } else if (options.dump_path.empty()) {
      // A lone "-" also lands here, since an option needs more than one character.
      options.dump_path = argument;
    } else {
      error = "one dump file at a time";
      return false;
    }
  }
  // Has to come before the check for a dump path, or --help alone would be refused.
  if (options.help) return true;
  if (options.dump_path.empty()) {
    error = "no dump file given";
    return false;
  }
  return true;
}

// Code 0xC0000005 with parameters {1, 0x10} gives "write" at 0x10. Fewer than two parameters, or a
// first one other than 0, 1 or 8, gives null. The size is checked before either parameter is read.
std::optional<Access> DescribeAccess(uint32_t code, const std::vector<uint64_t>& parameters) {
  if ((code != kAccessViolation && code != kInPageError && code != kStackOverflow) ||
      parameters.size() < 2) {
    return std::nullopt;
  }
  Access access;
  access.address = parameters[1];
  switch (parameters[0]) {
    case kAccessRead:
      access.operation = "read";
      return access;
    case kAccessWrite:
      access.operation = "write";
      return access;
    case kAccessExecute:
      access.operation = "execute";
      return access;
    default:
      return std::nullopt;
  }
}

Inspection Inspect(const MinidumpFile& dump, const std::wstring& dump_path, bool all_threads,
                   const std::vector<std::wstring>& symbol_folders) {
  Inspection inspection;
  inspection.dump_path = dump_path;
  inspection.exception = dump.Exception();
  inspection.handler_info = dump.HandlerInfo();
  inspection.assertion = dump.Assertion();
  inspection.damage = dump.Damage();
  if (const std::optional<std::vector<uint8_t>> stream = dump.Stream(kAnnotationStreamType)) {
    inspection.annotations = ParseAnnotationStream(stream->data(), stream->size());
    // The records read before the damage stay in `annotations`. Adding the text to `damage` is
    // what makes the program exit with kExitDamaged.
    if (!inspection.annotations->damage.empty()) {
      inspection.damage.push_back("annotation stream: " + inspection.annotations->damage);
    }
  }

  DumpSymbols symbols(dump.Modules(), symbol_folders);
  // Both lists share one order, so an index into `modules` also fits `images`; a location's
  // `module` is such an index.
  inspection.modules = symbols.modules();
  inspection.images = symbols.images();
  if (inspection.exception) {
    inspection.access =
        DescribeAccess(inspection.exception->code, inspection.exception->parameters);
    inspection.fault = symbols.Locate(inspection.exception->address, false);
  }

  std::vector<ThreadInfo> threads = dump.Threads();
  inspection.thread_count = threads.size();
  const std::optional<uint32_t> crashing =
      inspection.exception ? std::optional<uint32_t>(inspection.exception->thread_id)
                           : std::nullopt;
  // Adds an entry even for a thread without a context; its `stack` then stays null, which differs
  // from a walk that found no frames.
  auto walk = [&](uint32_t id, const std::optional<CONTEXT>& context, bool is_crashing) {
    ThreadStack thread;
    thread.id = id;
    thread.crashing = is_crashing;
    if (context) thread.stack = dump_reading::WalkStack(dump, symbols, *context, kMaxFrames);
    inspection.stacks.push_back(std::move(thread));
  };
  if (crashing) {
    // The exception's own context is the thread at the fault; its entry in
    // the thread list shows it later, waiting for the dump to be written.
    std::optional<CONTEXT> context = inspection.exception->context;
    // The thread list's context is used only when the exception carries none.
    for (const ThreadInfo& thread : threads) {
      if (!context && thread.id == *crashing) context = thread.context;
    }
    // Runs even when the thread list does not hold this id, so `stacks` can contain a thread that
    // `thread_count` leaves out.
    walk(*crashing, context, true);
  }
  // The first entry is the crashing thread's, as nothing else has been walked yet. Without a
  // context there is no stack, and the signature stays empty.
  if (crashing && !inspection.stacks.empty() && inspection.stacks[0].stack) {
    std::vector<SignatureFrame> frames;
    for (const dump_reading::StackFrame& frame : inspection.stacks[0].stack->frames) {
      const dump_reading::CodeLocation& location = frame.location;
      // A negative index means that no module holds the address, so it must be tested before
      // indexing.
      const std::string module =
          location.module < 0 ? std::string() : Utf8(inspection.modules[location.module].name);
      // Inlined calls go in before the function that contains them, all under the same module: g
      // inlined into f gives g, then f. The signature thus sees the same sequence of functions as
      // the JSON frames show.
      for (const dump_reading::InlinedCall& call : location.inlined) {
        frames.push_back({module, call.function});
      }
      frames.push_back({module, location.function});
    }
    inspection.signature =
        CrashSignature(inspection.exception->code,
                       dump_reading::ExceptionCodeName(inspection.exception->code), frames);
  }
  if (all_threads) {
    for (const ThreadInfo& thread : threads) {
      // The crashing thread is already first and must not be listed twice. Without an exception
      // every thread is walked here; without --all-threads as well, `stacks` stays empty.
      if (!crashing || thread.id != *crashing) walk(thread.id, thread.context, false);
    }
  }
  return inspection;
}

}  // namespace inspector
}  // namespace crash
