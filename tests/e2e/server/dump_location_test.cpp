// Where the server writes a dump is the table's to say, through DMPDIR;
// written in odd but absolute forms, DMPDIR still names one directory, and
// PID and VID texts with path pieces in them stay in the file's name: the
// dump lands directly in that directory and nothing is written elsewhere.
#include "dump_location_fixture.h"

namespace crash {
namespace test {
namespace {

const TableCase kCases[] = {
    {"dot-dot pieces", L"4711", L"v", L"a\\b\\dumps\\..\\..\\other", true},
    {"dot pieces and doubled backslashes", L"4711", L"v", L"a\\.\\b\\\\dumps", true},
    {"a trailing backslash", L"4711", L"v", L"a\\b\\dumps\\", true},
    {"dots in PID and VID", L"..", L"..v..", L"a\\b\\dumps", true},
    {"a VID that climbs out", L"4711", L"\\..\\..\\escaped", L"a\\b\\dumps", true},
    {"a PID that climbs out", L"..\\..\\up", L"v", L"a\\b\\dumps", true},
    {"forward slashes in the VID", L"4711", L"/../../forward", L"a\\b\\dumps", true},
    {"a drive in the VID", L"4711", L"C:\\elsewhere", L"a\\b\\dumps", true},
};

class DumpStaysInDmpdir : public DumpLocation {};

TEST_P(DumpStaysInDmpdir, NothingIsWrittenOutsideTheDirectoryDmpdirNames) {
  ExpectNothingWrittenOutside(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Server, DumpStaysInDmpdir, ::testing::ValuesIn(kCases), TableCaseName);

}  // namespace
}  // namespace test
}  // namespace crash
