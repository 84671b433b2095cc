// Damaged files, made from the dump of a real crash: each gives a clear
// message or a shorter account, and the inspector always ends, in time,
// with one of its own exit codes.
#include <functional>
#include <random>

#include "dump_surgery.h"
#include "host_values.h"
#include "inspector_run.h"

namespace crash {
namespace test {
namespace {

using namespace symbol_host;

// Crashes a real host once, then makes each damaged file from the bytes of that one good dump, so
// damage never adds up from case to case. Each file goes through the inspector as text; unless it
// was unreadable, it goes through again as JSON, and the two runs must agree on the exit code. The
// case table holds the edit, the exit codes allowed, a text to find and further checks of the
// JSON. A second test covers help, wrong arguments and a missing file.
constexpr DWORD kPrinted = 0;
// This code goes with an empty standard output and a message on standard error. Under kDamaged an
// account is still printed, with the damage listed in it.
constexpr DWORD kUnreadable = 1;
constexpr DWORD kDamaged = 3;

// Bytes from a seeded generator: the same garbage in every run.
std::string Garbage(size_t size, unsigned seed) {
  // The standard fixes the sequence mt19937 gives for a seed. Taking the low byte directly keeps
  // that; the standard distributions may differ between libraries.
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

struct BrokenCase {
  const char* what;
  // Gets the undamaged dump and returns the whole content of the file to inspect.
  std::function<std::string(const std::string& good)> make;
  // Any one of these will do. Cases built on garbage list several, since what the inspector makes
  // of the bytes is not fixed by the case.
  std::vector<DWORD> exit_codes;
  // Expected in the text run's standard output or error; may be empty.
  std::string says;
  // More checks of the JSON, when it is printed.
  std::function<void(const JsonNode& json)> check = nullptr;
};

// Applies one edit to a copy of the good dump. An edit that returns false fails the test, so a
// case cannot pass quietly on a dump that was never changed. The check is EXPECT because
// GoogleTest's ASSERT macros need a function returning void.
std::string Edited(const std::string& good, const std::function<bool(DumpBytes&)>& edit) {
  DumpBytes dump(good);
  EXPECT_TRUE(edit(dump));
  return dump.bytes();
}

// Relies on the inspector putting the crashing thread first in the JSON. The result refers into
// the given tree, which must outlive it.
const JsonNode& CrashingStack(const JsonNode& json) { return json["threads"].items.at(0); }

TEST_F(InspectorTest, DamagedDumpsGiveAClearMessageOrAShorterAccountNeverAHang) {
  const std::wstring source = CrashHost(kDwarf4Host, kNullWriteOnWorker, kAccessViolation);
  ASSERT_FALSE(source.empty());
  const std::string good = ReadWholeFile(source).value_or(std::string());
  // The cases cut at 20, 32 and 40 bytes and subtract 32 from the size, so the dump must be well
  // beyond that for the cuts to mean what their names say.
  ASSERT_GT(good.size(), 4096u);
  CONTEXT fault = {};
  // These registers are the starting point for the stack edits below; Esp tells where in the dump
  // the crashing stack lies.
  ASSERT_TRUE(DumpBytes(good).ExceptionContext(fault));

  // A frame chain that points at itself, from an address no unwind table
  // covers, so that the walker follows the frame pointer round and round.
  auto looping = [&](DumpBytes& dump) {
    CONTEXT context = fault;
    const uint32_t frame = fault.Esp + 0x40;
    // Each pair is a saved frame pointer and a return address. With Esp at 0x1000, frame is
    // 0x1040: its link leads to 0x1050, whose link leads back to 0x1040. The return addresses 0x20
    // and 0x30 lie as low as the new Eip.
    const uint32_t links[] = {frame + 0x10, 0x20, 0, 0, frame, 0x30};
    context.Eip = 0x10;
    context.Ebp = frame;
    return dump.WriteMemory(frame, links, sizeof(links)) && dump.SetExceptionContext(context);
  };
  // Return addresses into the host's code all over the stack.
  auto plausible_garbage = [&](DumpBytes& dump) {
    std::mt19937 generator(7);
    std::vector<uint32_t> words(64);
    // Gives addresses from 0x00401000 to 0x00420FFF. Many need not follow a call, yet each looks
    // like code to a walker that scans the stack.
    for (uint32_t& word : words) word = 0x00401000 + (generator() % 0x20000);
    CONTEXT context = fault;
    // Points into the overwritten block, at word 32 of 64, so following the frame pointer also
    // meets garbage. The 256 bytes written below are those 64 words.
    context.Ebp = fault.Esp + 0x80;
    return dump.WriteMemory(fault.Esp, words.data(), 256) && dump.SetExceptionContext(context);
  };

  const BrokenCase cases[] = {
      {"an empty file",
       [](const std::string&) { return std::string(); },
       {kUnreadable},
       "cannot open"},
      {"a text file",
       [](const std::string&) { return std::string("a text file, long enough for a header\n"); },
       {kUnreadable},
       "no minidump signature"},
      {"cut inside the header",
       [](const std::string& g) { return g.substr(0, 20); },
       {kUnreadable},
       "too short for a minidump header"},
      {"cut inside the stream directory",
       [](const std::string& g) { return g.substr(0, 40); },
       {kUnreadable},
       "stream directory lies outside the file"},
      {"cut in half",
       [](const std::string& g) { return g.substr(0, g.size() / 2); },
       {kDamaged},
       "damage: stream "},
      {"cut just before its end",
       [](const std::string& g) { return g.substr(0, g.size() - 1); },
       {kDamaged},
       "the dump is cut"},
      {"garbage after the header",
       [](const std::string& g) { return g.substr(0, 32) + Garbage(g.size() - 32, 1); },
       {kPrinted, kDamaged},
       ""},
      {"a signature and garbage",
       [](const std::string& g) { return g.substr(0, 4) + Garbage(g.size() - 4, 2); },
       {kUnreadable, kPrinted, kDamaged},
       ""},
      {"no exception stream",
       [](const std::string& g) {
         // A dump without this stream is still whole, so the exit code is 0 and no thread may be
         // marked as crashing.
         return Edited(g, [](DumpBytes& d) { return d.HideStream(ExceptionStream); });
       },
       {kPrinted},
       "exception: none",
       [](const JsonNode& json) {
         EXPECT_TRUE(json["exception"].IsNull());
         EXPECT_TRUE(json["crashing_thread"].IsNull());
         for (const JsonNode& thread : json["threads"].items) {
           EXPECT_FALSE(thread["crashing"].boolean);
         }
       }},
      {"no thread list",
       [](const std::string& g) {
         return Edited(g, [](DumpBytes& d) { return d.HideStream(ThreadListStream); });
       },
       {kPrinted},
       "threads: 0",
       [](const JsonNode& json) {
         // The exception stream carries its own thread context, so the crashing stack can still be
         // walked, and its first frame named, with the thread list gone.
         EXPECT_EQ(kNullWriteFunction, CrashingStack(json)["frames"].items.at(0)["function"].text);
       }},
      {"no module list",
       [](const std::string& g) {
         return Edited(g, [](DumpBytes& d) { return d.HideStream(ModuleListStream); });
       },
       {kPrinted},
       "modules: 0",
       [](const JsonNode& json) {
         // The frame itself stays, since its address comes from the registers; only the names that
         // need a module are null.
         const JsonNode& frame = CrashingStack(json)["frames"].items.at(0);
         EXPECT_TRUE(frame["module"].IsNull());
         EXPECT_TRUE(frame["function"].IsNull());
       }},
      {"no memory list (the thread list still holds the stacks)",
       [](const std::string& g) {
         return Edited(g, [](DumpBytes& d) { return d.HideStream(MemoryListStream); });
       },
       {kPrinted},
       "",
       [](const JsonNode& json) { EXPECT_GE(CrashingStack(json)["frames"].items.size(), 3u); }},
      {"a module list counting more than it holds",
       [](const std::string& g) {
         return Edited(g, [](DumpBytes& d) { return d.OvercountList(ModuleListStream); });
       },
       {kDamaged},
       "the module list counts more modules than it holds"},
      {"a header listing no streams",
       [](const std::string& g) {
         return Edited(g, [](DumpBytes& d) {
           // Edited takes false for a failed edit, so the lambda answers true itself.
           d.ListNoStreams();
           return true;
         });
       },
       {kDamaged},
       "damage: the header lists no streams"},
      {"a thread list counting less than it holds",
       [](const std::string& g) {
         return Edited(g, [](DumpBytes& d) { return d.UndercountList(ThreadListStream); });
       },
       {kDamaged},
       "damage: the thread list counts "},
      {"a module list counting less than it holds",
       [](const std::string& g) {
         return Edited(g, [](DumpBytes& d) { return d.UndercountList(ModuleListStream); });
       },
       {kDamaged},
       "but its stream holds "},
      {"a memory list counting less than it holds",
       [](const std::string& g) {
         return Edited(g, [](DumpBytes& d) { return d.UndercountList(MemoryListStream); });
       },
       {kDamaged},
       "damage: the memory list counts "},
      {"the stack's memory missing",
       [&](const std::string& g) {
         return Edited(g, [&](DumpBytes& d) {
           d.RemoveMemoryAt(fault.Esp);
           return true;
         });
       },
       {kPrinted},
       "the dump holds no stack memory for the next frame",
       [](const JsonNode& json) {
         const JsonNode& stack = CrashingStack(json);
         // The first frame needs only the registers; the next would need the stack that was
         // removed. The reason for stopping must be given too.
         EXPECT_EQ(1u, stack["frames"].items.size());
         EXPECT_EQ("no stack memory", stack["end"].text);
         EXPECT_EQ(kNullWriteFunction, stack["frames"].items.at(0)["function"].text);
       }},
      {"a looping frame chain",
       [&](const std::string& g) { return Edited(g, looping); },
       {kPrinted},
       "the chain loops or runs into garbage",
       [](const JsonNode& json) {
         const JsonNode& stack = CrashingStack(json);
         EXPECT_EQ("broken chain", stack["end"].text);
         // The made chain has only two links, so a low bound shows that the loop was noticed early
         // and not walked up to some large limit.
         EXPECT_LT(stack["frames"].items.size(), 8u);
       }},
      {"return addresses all over the stack",
       [&](const std::string& g) { return Edited(g, plausible_garbage); },
       {kPrinted},
       "",
       [](const JsonNode& json) { EXPECT_LE(CrashingStack(json)["frames"].items.size(), 1024u); }},
      {"registers of garbage",
       [&](const std::string& g) {
         return Edited(g, [&](DumpBytes& d) {
           CONTEXT context = fault;
           // None of the three registers points to anything useful, so the account is expected to
           // stop after the one frame taken from Eip.
           context.Eip = 0x12345678;
           context.Esp = 0xDEADBEEF;
           context.Ebp = 0x41414141;
           return d.SetExceptionContext(context);
         });
       },
       {kPrinted},
       "(no module)",
       [](const JsonNode& json) { EXPECT_EQ(1u, CrashingStack(json)["frames"].items.size()); }},
  };

  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share this path, so each write has to replace the previous case's file completely.
    const std::wstring path = scratch_.Child(L"broken.dmp");
    ASSERT_TRUE(WriteWholeFile(path, c.make(good)));

    ToolRun text = RunInspector(scratch_, {path});
    ASSERT_TRUE(text.finished);
    EXPECT_NE(c.exit_codes.end(),
              std::find(c.exit_codes.begin(), c.exit_codes.end(), text.exit_code))
        << "exit code " << text.exit_code << "\n"
        << text.output << text.errors;
    // Both streams are searched together, because the message may be on standard error or within
    // the printed account. Cases with an empty text skip this.
    if (!c.says.empty()) {
      EXPECT_NE(std::string::npos, (text.output + text.errors).find(c.says))
          << c.says << "\nin:\n"
          << text.output << text.errors;
    }
    // There is no account to parse in this case, so the JSON run and the case's own check are
    // skipped.
    if (text.exit_code == kUnreadable) {
      EXPECT_TRUE(text.output.empty()) << text.output;
      EXPECT_NE(std::string::npos, text.errors.find("dump_inspector: ")) << text.errors;
      continue;
    }

    ToolRun json_run = RunInspector(scratch_, {L"--json", L"--all-threads", path});
    ASSERT_TRUE(json_run.finished);
    EXPECT_EQ(text.exit_code, json_run.exit_code);
    std::optional<JsonNode> json = ParseJson(json_run.output);
    ASSERT_TRUE(json) << json_run.output;
    // Holds in both directions: exit code 3 needs at least one entry in the damage list, and exit
    // code 0 needs an empty one. This also ties down the garbage cases, which may end with either
    // code.
    EXPECT_EQ(text.exit_code == kDamaged, !(*json)["damage"].items.empty());
    if (c.check) c.check(*json);
  }
}

TEST_F(InspectorTest, AnswersHelpAndRefusesWrongArguments) {
  ToolRun help = RunInspector(scratch_, {L"--help"});
  EXPECT_EQ(0u, help.exit_code);
  // Position 0, not merely found: the usage line must open the output.
  EXPECT_EQ(0u, help.output.find("usage: dump_inspector ")) << help.output;
  EXPECT_NE(std::string::npos, help.output.find("exit codes:")) << help.output;

  struct WrongCase {
    std::vector<std::wstring> arguments;
    const char* says;
  };
  const WrongCase wrong[] = {
      {{}, "no dump file given"},
      {{L"--frobnicate", L"a.dmp"}, "unknown option --frobnicate"},
      {{L"a.dmp", L"b.dmp"}, "one dump file at a time"},
      {{L"a.dmp", L"--symbols"}, "--symbols needs a folder"},
      {{L"--store-add", L"store"}, "--store-add needs a store and at least one file"},
  };
  for (const WrongCase& c : wrong) {
    ToolRun run = RunInspector(scratch_, c.arguments);
    // Code 2 is kept for wrong arguments, apart from the codes that speak about a dump.
    EXPECT_EQ(2u, run.exit_code) << c.says;
    EXPECT_TRUE(run.output.empty()) << run.output;
    EXPECT_NE(std::string::npos, run.errors.find(c.says)) << run.errors;
    // Here the usage goes to standard error along with the specific complaint, while --help prints
    // it on standard output.
    EXPECT_NE(std::string::npos, run.errors.find("usage: dump_inspector ")) << run.errors;
  }

  // The arguments are well formed, so a file that does not exist counts as unreadable, code 1, and
  // not as a usage error.
  ToolRun missing = RunInspector(scratch_, {scratch_.Child(L"no such dump.dmp")});
  EXPECT_EQ(1u, missing.exit_code);
  EXPECT_NE(std::string::npos, missing.errors.find("cannot open or map the file"))
      << missing.errors;
}

}  // namespace
}  // namespace test
}  // namespace crash
