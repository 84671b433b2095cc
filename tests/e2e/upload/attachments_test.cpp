// What the host attached to its crash reaches the service: each annotation
// of the dump's stream as a field of its own name, each attached file as a
// file part named after it, copied beside the dump at the reporter's first
// start, so that a later delivery sends what was there at the crash.
#include <windows.h>
#include <dbghelp.h>

#include "dump/annotation_stream.h"
#include "dump/dump_format.h"
#include "reporter_run.h"
#include "upload_fixture.h"
#include "win/text.h"

namespace crash {
namespace test {
namespace {

// Mirrors the most the reporter copies of one attachment: 4194304 bytes. The tests expect the end
// of a longer file to be kept, not its start.
constexpr size_t kCopyLimit = 4 * 1024 * 1024;

// Both strings hold UTF-8 bytes and are handed on with their lengths.
struct Attached {
  std::string key, value;
};

// A real minidump (of this test process) carrying an annotation stream.
void WriteAnnotatedDump(const std::wstring& path, const std::vector<Attached>& annotations,
                        const std::vector<std::string>& attachments) {
  // The stream is composed in place and the dump writer reads it from here, so the buffer has to
  // outlive the MiniDumpWriteDump call.
  std::vector<uint8_t> bytes(kMaxAnnotationStreamBytes);
  AnnotationStreamComposer composer(bytes.data(), bytes.size());
  for (const Attached& a : annotations) {
    ASSERT_TRUE(composer.AddAnnotation(a.key.data(), a.key.size(), a.value.data(), a.value.size()));
  }
  for (const std::string& attachment : attachments) {
    ASSERT_TRUE(composer.AddAttachment(attachment.data(), attachment.size()));
  }
  // Only the composed part goes into the dump: the size is the composer's, not that of the whole
  // buffer.
  MINIDUMP_USER_STREAM stream = {kAnnotationStreamType, static_cast<ULONG>(composer.size()),
                                 bytes.data()};
  MINIDUMP_USER_STREAM_INFORMATION streams = {1, &stream};
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  // No exception information is passed, so the dump has memory and thread data but no exception
  // record. The file was opened without sharing, so it is closed before the result is checked; the
  // reporter could not open it otherwise.
  const BOOL written = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                                         MiniDumpNormal, nullptr, &streams, nullptr);
  CloseHandle(file);
  ASSERT_TRUE(written);
}

// The attachment part of a request named `name`: its index in the record.
int AttachmentIndex(const ServiceRequest& request, const std::string& name) {
  // Looked up by name, so the tests depend on no order of the parts. Only indexes 0 to 15 are
  // tried; a part beyond them counts as absent, like a name never sent, and gives -1.
  for (int i = 0; i < 16; ++i) {
    if (request.Value("attachment." + std::to_string(i) + ".name") == name) return i;
  }
  return -1;
}

TEST_F(UploadTest, AnnotationsAreFieldsAndAttachmentsFilePartsWithTheLastFourMegabytesOfABigOne) {
  const std::wstring logs = scratch_.Child(L"logs");
  ASSERT_TRUE(CreateDirectoryW(logs.c_str(), nullptr));
  const std::string small = "09:00 started\r\n09:01 opened plan.txt\r\n";
  std::string big(kCopyLimit + 1000000, 'o');
  // A letter every 1000 bytes makes a cut at the wrong place visible. The file has 5194304 bytes,
  // so the kept tail begins at offset 1000000, where the letter is 'A' + 1000 % 26, an 'M'; the
  // start of the file has an 'A'.
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('A' + (i / 1000) % 26);
  ASSERT_TRUE(WriteWholeFile(logs + L"\\app.log", small));
  ASSERT_TRUE(WriteWholeFile(logs + L"\\big.log", big));
  // Never created, though its folder exists: the reporter has to go on without it and still
  // deliver the other two.
  const std::string missing = Narrow(logs) + "\\gone.log";

  const std::wstring dump = dump_dir_ + L"\\" + DumpName(0);
  WriteAnnotatedDump(dump,
                     {{"user", "J\xC3\xBCrgen"}, {"document", "C:\\docs\\plan.txt"},
                      {"lang", "from-the-dump"}},
                     {Narrow(logs) + "\\app.log", Narrow(logs) + "\\big.log", missing});
  // The dump and its copies are looked at after the delivery, so keep-uploaded=1 is needed here.
  // The lang setting collides on purpose with the annotation of that name.
  EXPECT_EQ(0u, RunReporterFor(dump, {L"url=" + Url(), L"keep-uploaded=1", L"lang=from-para"}));

  const std::vector<ServiceRequest> delivered = Deliveries();
  ASSERT_EQ(1u, delivered.size());
  const ServiceRequest& request = delivered[0];
  EXPECT_EQ("J\xC3\xBCrgen", request.Field("user"));
  EXPECT_EQ("C:\\docs\\plan.txt", request.Field("document"));
  // The host's own annotation wins over PARA's of that name, sent once.
  EXPECT_EQ("from-the-dump", request.Field("lang"));
  // Reading the field by name yields one value and would hide a second one, so the fields
  // themselves are counted.
  size_t langs = 0;
  for (const auto& field : request.fields) langs += field.first == "lang";
  EXPECT_EQ(1u, langs);
  EXPECT_EQ("big.log", request.Field("attachment_truncated"));

  const int app = AttachmentIndex(request, "app.log");
  const int cut = AttachmentIndex(request, "big.log");
  ASSERT_GE(app, 0);
  ASSERT_GE(cut, 0);
  EXPECT_EQ(-1, AttachmentIndex(request, "gone.log"));
  const std::wstring bucket = store_dir_ + L"\\" + bucket_ + L"\\";
  EXPECT_EQ("app.log", request.Value("attachment." + std::to_string(app) + ".field"));
  // The record names the file the service saved in its bucket. An unreadable file becomes an empty
  // text here, which fails the comparison.
  EXPECT_EQ(small, ReadWholeFile(bucket + Wide(request.Value(
                                              "attachment." + std::to_string(app) + ".saved")))
                       .value_or(""));
  EXPECT_EQ(big.substr(big.size() - kCopyLimit),
            ReadWholeFile(bucket + Wide(request.Value(
                                       "attachment." + std::to_string(cut) + ".saved")))
                .value_or(""));
  // The copies beside the dump, which stays with keep-uploaded=1.
  const std::wstring dump_name = dump.substr(dump_dir_.size() + 1);
  // The copies are numbered from 1 in the order the dump lists the attachments: app.log is 1,
  // big.log is 2.
  EXPECT_EQ(small, ReadWholeFile(dump + L".attachment1.app.log").value_or(""));
  EXPECT_TRUE(FileExists(dump + L".attachment2.big.log"));
  EXPECT_FALSE(FileExists(dump + L".attachment3.gone.log"));
  // Error 2 is ERROR_FILE_NOT_FOUND; a missing folder would give 3 instead.
  EXPECT_EQ(1u, LogCount("attachment " + missing + " of " + Narrow(dump_name) +
                         " not taken: cannot open it, error 2"));
}

// The whole way with a real crash: the host takes the annotations and the log path from its
// command line, and the dump and reporter run come from the crash itself instead of from
// WriteAnnotatedDump.
TEST_F(UploadTest, AHostsAnnotationsAndAttachedLogReachTheServiceWithItsCrash) {
  const std::wstring log = scratch_.Child(L"host.log");
  ASSERT_TRUE(WriteWholeFile(log, "12:00:01 opened plan.odt\r\n12:00:02 saving\r\n"));
  CrashHostLaunch launch;
  // The PARA value is a single argument with its settings parted by spaces, so the spaces around
  // keep-uploaded=1 matter.
  launch.arguments = {L"--pid",  kHostPidText, L"--vid", kHostVid, L"--cmd",
                      BinDir() + L"\\" + kCrashReporter, L"--para",
                      L"url=" + Url() + L" keep-uploaded=1 " + kFastRetries, L"--dmpdir", dump_dir_,
                      L"--annotate", L"user=J\u00fcrgen", L"--annotate", L"document=plan.odt",
                      L"--attach", log, L"--crash", L"av-main"};
  launch.dump_dir = dump_dir_;
  const CrashHostRun run = RunCrashHost(scratch_, launch);
  ASSERT_TRUE(run.process.finished);
  EXPECT_EQ(kAccessViolation, run.process.exit_code);
  const std::vector<ServiceRequest> delivered = Deliveries();
  ASSERT_EQ(1u, delivered.size());
  // The host got the name as UTF-16, with U+00FC as one unit; the service has to receive it as
  // UTF-8, where it is the two bytes C3 BC.
  EXPECT_EQ("J\xC3\xBCrgen", delivered[0].Field("user"));
  EXPECT_EQ("plan.odt", delivered[0].Field("document"));
  const int index = AttachmentIndex(delivered[0], "host.log");
  ASSERT_GE(index, 0);
  EXPECT_EQ("12:00:01 opened plan.odt\r\n12:00:02 saving\r\n",
            ReadWholeFile(store_dir_ + L"\\" + bucket_ + L"\\" +
                          Wide(delivered[0].Value("attachment." + std::to_string(index) + ".saved")))
                .value_or(""));
}

TEST_F(UploadTest, ALaterDeliverySendsTheAttachmentAsItWasAtTheCrashAndTheCopiesGoWithTheDump) {
  const std::wstring log = scratch_.Child(L"app.log");
  ASSERT_TRUE(WriteWholeFile(log, "as at the crash\n"));
  const std::wstring dump = dump_dir_ + L"\\" + DumpName(0);
  WriteAnnotatedDump(dump, {{"build", "nightly"}}, {Narrow(log)});
  // The service is away at first: the dump stays pending, its attachment copied.
  const std::wstring url = L"url=" + Url(L"503,200");
  // The first run meets the 503 and ends as pending; the 200 is left for the flush, which uses the
  // same url.
  EXPECT_EQ(static_cast<DWORD>(reporter::kExitPending),
            RunReporterFor(dump, {url, L"retry-delays-ms="}));
  ASSERT_TRUE(FileExists(dump + L".pending"));
  ASSERT_TRUE(FileExists(dump + L".attachment1.app.log"));
  // Changed only once the copy is known to exist. The two texts differ, so the delivered one shows
  // whether the copy or the original was sent.
  ASSERT_TRUE(WriteWholeFile(log, "written long after the crash\n"));

  // The flush is given the directory, not the dump, and has to find the pending one itself.
  EXPECT_EQ(0u, RunReporter({L"--flush", dump_dir_, url}));
  const std::vector<ServiceRequest> delivered = Deliveries();
  ASSERT_EQ(1u, delivered.size());
  EXPECT_EQ("nightly", delivered[0].Field("build"));
  const int index = AttachmentIndex(delivered[0], "app.log");
  ASSERT_GE(index, 0);
  EXPECT_EQ("as at the crash\n",
            ReadWholeFile(store_dir_ + L"\\" + bucket_ + L"\\" +
                          Wide(delivered[0].Value("attachment." +
                                                            std::to_string(index) + ".saved")))
                .value_or(""));
  // Delivered and removed: the dump, its sidecars and its copies.
  EXPECT_TRUE(Dumps().empty());
  // Neither run set keep-uploaded=1, so the delivery takes the copy and the pending mark away
  // along with the dump.
  EXPECT_FALSE(FileExists(dump + L".attachment1.app.log"));
  EXPECT_FALSE(FileExists(dump + L".pending"));
}

}  // namespace
}  // namespace test
}  // namespace crash
