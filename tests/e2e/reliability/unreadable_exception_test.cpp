// A registered client whose exception pointers, or the record they point
// at, cannot be read: the system's writer, handed them as the client's own
// pointers, reads on with what it never got and can take the server down,
// and with the server every other host's dumps. The server answers within
// the client's bound and serves on.
#include "crash_fields_fixture.h"

namespace crash {
namespace test {
namespace {

const FieldsCase kCases[] = {
    {"exception pointers to unmapped memory",
     [](CrashFields& f, TestException&, const Garbage& g) { f.exception = At(g.unmapped); }},
    {"exception pointers into the kernel's range",
     [](CrashFields& f, TestException&, const Garbage&) { f.exception = At(0x80000000u); }},
    {"exception pointers to noise",
     [](CrashFields& f, TestException&, const Garbage& g) {
       f.exception = reinterpret_cast<EXCEPTION_POINTERS*>(g.noise);
     }},
    {"an exception record that cannot be read",
     [](CrashFields& f, TestException& real, const Garbage& g) {
       spoiled_pointers = {reinterpret_cast<EXCEPTION_RECORD*>(At(g.unmapped)), &real.context};
       f.exception = &spoiled_pointers;
     }},
};

class UnreadableExceptionPointers : public GarbageCrashFields {};

TEST_P(UnreadableExceptionPointers, AreAnsweredAndTheServerServesOn) {
  ExpectAnsweredAndServedOn(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Server, UnreadableExceptionPointers, ::testing::ValuesIn(kCases),
                         FieldsCaseName);

}  // namespace
}  // namespace test
}  // namespace crash
