// A table whose DMPDIR is no absolute drive path: the module itself
// refuses a DMPDIR without a drive, and one such as "C:dumps" means the
// host's own working directory on that drive, which the server cannot know.
// The server would resolve either against its own working directory; it
// writes nothing for them, also when the DMPDIR became relative only after
// the registration (a crash that wrote over the table).
#include "dump_location_fixture.h"

namespace crash {
namespace test {
namespace {

const TableCase kCases[] = {
    {"a relative DMPDIR", L"4711", L"v", L"relative\\dumps", false},
    {"a drive-relative DMPDIR", L"4711", L"v", L"C:drive relative", false},
};

class RelativeDmpdir : public DumpLocation {};

TEST_P(RelativeDmpdir, GetsNoDumpWrittenAnywhere) { ExpectNothingWrittenOutside(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Server, RelativeDmpdir, ::testing::ValuesIn(kCases), TableCaseName);

class DmpdirMadeRelative : public DumpLocation {};

TEST_P(DmpdirMadeRelative, AfterTheRegistrationGetsNoDumpWrittenAnywhere) {
  ExpectNothingWrittenOutside(GetParam(), GetParam().dmpdir);
}

const TableCase kRegisteredCases[] = {
    {"an absolute DMPDIR made relative", L"4711", L"v", L"relative\\dumps", true},
};

INSTANTIATE_TEST_SUITE_P(Server, DmpdirMadeRelative, ::testing::ValuesIn(kRegisteredCases),
                         TableCaseName);

}  // namespace
}  // namespace test
}  // namespace crash
