// What a host annotates reaches its dump, the same on both roads: the
// module's own in-process dump and the crash server's, and the inspector
// shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crash_host_protocol.h"
#include "dump/annotation_stream.h"
#include "../inspector/inspector_run.h"
#include "../inspector/json_reader.h"
#include "server_fixture.h"

namespace crash {
namespace test {
namespace {

constexpr DWORD kAccessViolationCode = 0xC0000005;

enum class Road { kInProcess, kServer };

struct RoadCase {
  Road road;
  const char* name;
};

void PrintTo(const RoadCase& c, std::ostream* out) { *out << c.name; }

class Annotated : public HostsAndServer, public ::testing::WithParamInterface<RoadCase> {
 protected:
  void SetUp() override {
    HostsAndServer::SetUp();
    if (GetParam().road == Road::kServer) {
      ASSERT_TRUE(server_.Start());
    } else {
      ASSERT_TRUE(PipeNameIsFree()) << "a crash server is running";
    }
  }

  // Crashes a host as `launch` says; the path of its one dump, or empty
  // with a test failure.
  std::wstring CrashForOneDump(const CrashHostLaunch& launch) {
    last_run_ = RunCrashHost(scratch_, launch);
    EXPECT_TRUE(last_run_.process.finished);
    EXPECT_EQ(kAccessViolationCode, last_run_.process.exit_code);
    if (GetParam().road == Road::kServer) {
      EXPECT_EQ(1u, server_.CountLogLines(RegisteredLine(last_run_.process.process_id)));
    }
    EXPECT_EQ(1u, last_run_.dump_files.size()) << Narrow(dump_dir_);
    if (last_run_.dump_files.size() != 1) return L"";
    const std::wstring path = DumpPath(last_run_.dump_files[0]);
    // Each run gets a dump directory of its own.
    dump_dir_ = scratch_.Child(L"dumps\\run" + std::to_wstring(++runs_));
    return path;
  }

  JsonNode InspectJson(const std::wstring& dump) {
    const ToolRun run = RunInspector(scratch_, {L"--json", dump});
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exit_code) << run.errors;
    std::optional<JsonNode> json = ParseJson(run.output);
    EXPECT_TRUE(json) << run.output;
    return json ? *json : JsonNode();
  }

  CrashHostRun last_run_;
  int runs_ = 0;
};

const std::wstring kDocument = L"C:\\docs\\plan \u00e9t\u00e9 \u20ac.txt";

TEST_P(Annotated, CrashCarriesTheAnnotationsAndAttachmentsAndTheInspectorShowsThem) {
  // Set before InitCrashModule; attachments after it, one given twice in
  // another case.
  const std::wstring dump = CrashForOneDump(Launch(
      kCrashHost, L"av-worker",
      {L"--annotate", L"user=ada", L"--annotate", L"doc=" + kDocument, L"--annotate",
       L"empty=", L"--annotate", L"build=old", L"--annotate", L"build=1.2.3-rc1", L"--annotate",
       L"note=line one\nline two", L"--attach",
       L"C:\\logs\\app.log", L"--attach", L"c:\\LOGS\\APP.LOG", L"--attach",
       L"D:\\more logs\\second.log"}));
  ASSERT_FALSE(dump.empty());

  std::optional<DumpContents> contents = ReadDump(dump);
  ASSERT_TRUE(contents);
  ASSERT_TRUE(contents->annotation_bytes);
  const AnnotationStreamContent stream =
      ParseAnnotationStream(contents->annotation_bytes->data(), contents->annotation_bytes->size());
  EXPECT_EQ("", stream.damage);
  ASSERT_EQ(5u, stream.annotations.size());
  const std::pair<std::string, std::string> expected[] = {{"user", "ada"},
                                                          {"doc", Narrow(kDocument)},
                                                          {"empty", ""},
                                                          {"build", "1.2.3-rc1"},
                                                          {"note", "line one\nline two"}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(expected[i].first, stream.annotations[i].key);
    EXPECT_EQ(expected[i].second, stream.annotations[i].value);
  }
  EXPECT_EQ((std::vector<std::string>{"C:\\logs\\app.log", "D:\\more logs\\second.log"}),
            stream.attachments);

  const JsonNode json = InspectJson(dump);
  const JsonNode& annotations = json["annotations"];
  ASSERT_EQ(JsonNode::Kind::kObject, annotations.kind);
  ASSERT_EQ(5u, annotations.members.size());
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(expected[i].first, annotations.members[i].first);
    EXPECT_EQ(expected[i].second, annotations.members[i].second.text);
  }
  const JsonNode& attachments = json["attachments"];
  ASSERT_EQ(2u, attachments.items.size());
  EXPECT_EQ("C:\\logs\\app.log", attachments.items[0].text);
  EXPECT_EQ("D:\\more logs\\second.log", attachments.items[1].text);
  EXPECT_EQ(0u, json["damage"].items.size());

  const ToolRun text = RunInspector(scratch_, {dump});
  EXPECT_NE(std::string::npos, text.output.find("annotations: 5\n  user = ada\n")) << text.output;
  // A value from the host stays on its line.
  EXPECT_NE(std::string::npos, text.output.find("\n  note = line one%0Aline two\n"));
  EXPECT_NE(std::string::npos, text.output.find("attachments: 2\n  C:\\logs\\app.log\n"));
}

TEST_P(Annotated, AHostThatNeverAnnotatesGetsNoStream) {
  const std::wstring dump = CrashForOneDump(Launch(kCrashHost, L"av-main"));
  ASSERT_FALSE(dump.empty());
  std::optional<DumpContents> contents = ReadDump(dump);
  ASSERT_TRUE(contents);
  EXPECT_FALSE(contents->annotation_bytes);
  const JsonNode json = InspectJson(dump);
  EXPECT_EQ(JsonNode::Kind::kObject, json["annotations"].kind);
  EXPECT_EQ(0u, json["annotations"].members.size());
  EXPECT_EQ(JsonNode::Kind::kArray, json["attachments"].kind);
  EXPECT_EQ(0u, json["attachments"].items.size());
}

TEST_P(Annotated, AValueReplacedDuringTheCrashIsSeenWhole) {
  const std::string first(crash_host::kStormFirstUnits,
                          static_cast<char>(crash_host::kStormFirstUnit));
  const std::string second(crash_host::kStormSecondUnits,
                           static_cast<char>(crash_host::kStormSecondUnit));
  for (int round = 0; round < 3; ++round) {
    const std::wstring dump = CrashForOneDump(Launch(
        kCrashHost, L"annotation-storm", {L"--threads", L"4", L"--annotate", L"steady=kept"}));
    ASSERT_FALSE(dump.empty());
    std::optional<DumpContents> contents = ReadDump(dump);
    ASSERT_TRUE(contents);
    ASSERT_TRUE(contents->annotation_bytes);
    const AnnotationStreamContent stream = ParseAnnotationStream(
        contents->annotation_bytes->data(), contents->annotation_bytes->size());
    EXPECT_EQ("", stream.damage);
    bool storm_seen = false;
    bool steady_seen = false;
    for (const StreamAnnotation& annotation : stream.annotations) {
      if (annotation.key == "storm") {
        storm_seen = true;
        EXPECT_TRUE(annotation.value == first || annotation.value == second)
            << annotation.value.size() << " bytes: " << annotation.value.substr(0, 40) << "...";
      } else if (annotation.key == "flicker") {
        EXPECT_EQ("on", annotation.value);
      } else if (annotation.key == "steady") {
        steady_seen = true;
        EXPECT_EQ("kept", annotation.value);
      } else {
        ADD_FAILURE() << "unexpected key " << annotation.key;
      }
    }
    EXPECT_TRUE(storm_seen);
    EXPECT_TRUE(steady_seen);
  }
}

INSTANTIATE_TEST_SUITE_P(BothRoads, Annotated,
                         ::testing::Values(RoadCase{Road::kInProcess, "in_process"},
                                           RoadCase{Road::kServer, "server"}),
                         [](const ::testing::TestParamInfo<RoadCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace test
}  // namespace crash
