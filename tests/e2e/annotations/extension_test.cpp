// The crash server reads a host's annotations only through an extension
// record that checks out: a host that predates it (nothing after its
// entries), or one whose record or table is wrong, still gets its dump,
// without the stream or with whole records only. This process plays the
// host byte for byte.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <random>
#include <string>

#include "dump/annotation_stream.h"
#include "module/arguments.h"
#include "raw_client.h"
#include "records/client_info_extension.h"
#include "server_fixture.h"

namespace crash {
namespace test {
namespace {

enum class Stream { kNone, kWhole, kAnyWhole };

struct ExtensionCase {
  const char* name;
  // Fills in what follows the entries; `table` is a table of this process.
  void (*fill)(ClientInfoExtension& extension, AnnotationTable& table);
  Stream stream;
};

void RealTable(ClientInfoExtension& extension, AnnotationTable& table) {
  WriteAnnotation(table, "user", 4, "ada", 3);
  WriteAttachment(table, "C:\\logs\\app.log", 15);
  extension = MakeClientInfoExtension(&table);
}

const ExtensionCase kCases[] = {
    {"nothing after the entries (a host before annotations)",
     [](ClientInfoExtension& e, AnnotationTable&) { e = {}; }, Stream::kNone},
    {"another magic",
     [](ClientInfoExtension& e, AnnotationTable& t) {
       RealTable(e, t);
       e.magic = 0x31584544;
     },
     Stream::kNone},
    {"another record size",
     [](ClientInfoExtension& e, AnnotationTable& t) {
       RealTable(e, t);
       e.size = 24;
     },
     Stream::kNone},
    {"another table size",
     [](ClientInfoExtension& e, AnnotationTable& t) {
       RealTable(e, t);
       e.annotation_table_bytes = sizeof(AnnotationTable) + 4096;
     },
     Stream::kNone},
    {"a table where nothing is mapped",
     [](ClientInfoExtension& e, AnnotationTable& t) {
       RealTable(e, t);
       void* gone = VirtualAlloc(nullptr, sizeof(AnnotationTable), MEM_RESERVE, PAGE_NOACCESS);
       e.annotation_table_address = Address(gone);
       VirtualFree(gone, 0, MEM_RELEASE);
     },
     Stream::kNone},
    {"a table of garbage",
     [](ClientInfoExtension& e, AnnotationTable& t) {
       std::mt19937 random(99);
       auto* bytes = reinterpret_cast<uint8_t*>(&t);
       for (size_t i = 0; i < sizeof(t); ++i) bytes[i] = static_cast<uint8_t>(random());
       t.slots_used = 3;
       t.attachment_count = 0x7fffffff;
       e = MakeClientInfoExtension(&t);
     },
     Stream::kAnyWhole},
    {"a real table", RealTable, Stream::kWhole},
};

class ExtensionFromTheHost : public HostsAndServer,
                             public ::testing::WithParamInterface<ExtensionCase> {};

void PrintTo(const ExtensionCase& c, std::ostream* out) { *out << c.name; }

TEST_P(ExtensionFromTheHost, IsUsedOnlyWhenItChecksOutAndTheDumpIsWrittenEitherWay) {
  const ExtensionCase& c = GetParam();
  ASSERT_TRUE(server_.Start());
  auto block = std::make_unique<ClientInfoBlock>();
  auto table = std::make_unique<AnnotationTable>();
  ASSERT_TRUE(
      FillClientInfo(kHostPid, kHostVid, L"", L"", dump_dir_.c_str(), block->entries));
  c.fill(block->extension, *table);

  CrashFields fields = {};
  RawRegistration registration = RegisterByHand(RequestFor(fields, block->entries, 5));
  ASSERT_TRUE(registration.ok());
  TestException real(EXCEPTION_ACCESS_VIOLATION);
  fields.thread_id = GetCurrentThreadId();
  fields.exception = &real.pointers;
  ASSERT_TRUE(SetEvent(registration.request_event.Get()));
  const HANDLE waits[] = {registration.done_event.Get(), registration.liveness.Get()};
  ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, waits, FALSE, kServerDumpTimeoutMs));

  const std::vector<std::wstring> dumps = ListFiles(dump_dir_);
  ASSERT_EQ(1u, dumps.size());
  std::optional<DumpContents> dump = ReadDump(DumpPath(dumps[0]));
  ASSERT_TRUE(dump);
  ASSERT_TRUE(dump->exception);
  if (c.stream != Stream::kAnyWhole) {
    EXPECT_EQ(c.stream == Stream::kWhole, static_cast<bool>(dump->annotation_bytes));
  }
  if (dump->annotation_bytes) {
    const AnnotationStreamContent content =
        ParseAnnotationStream(dump->annotation_bytes->data(), dump->annotation_bytes->size());
    EXPECT_EQ("", content.damage);
    if (c.stream == Stream::kWhole) {
      ASSERT_EQ(1u, content.annotations.size());
      EXPECT_EQ("user", content.annotations[0].key);
      EXPECT_EQ("ada", content.annotations[0].value);
      EXPECT_EQ(std::vector<std::string>{"C:\\logs\\app.log"}, content.attachments);
    }
  }
  EXPECT_EQ(STILL_ACTIVE, server_.WaitForExit(0)) << "the server died";
}

INSTANTIATE_TEST_SUITE_P(Server, ExtensionFromTheHost, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ExtensionCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace test
}  // namespace crash
