// A registered client whose crash fields describe no crash that can be: a
// context of noise, a stack pointer far from any stack, no exception, a
// thread that is not the client's, a runtime-error record of noise. The
// server answers within the client's bound and serves on.
#include "crash_fields_fixture.h"

namespace crash {
namespace test {
namespace {

const FieldsCase kCases[] = {
    {"a context of noise",
     [](CrashFields& f, TestException& real, const Garbage& g) {
       spoiled_pointers = {&real.record, reinterpret_cast<CONTEXT*>(g.noise)};
       f.exception = &spoiled_pointers;
     }},
    {"a stack pointer far from any stack",
     [](CrashFields& f, TestException& real, const Garbage&) {
       real.context.Esp = 0x7FFE0000u;
       f.exception = &real.pointers;
     }},
    {"a stack pointer above its stack",
     [](CrashFields& f, TestException& real, const Garbage&) {
       real.context.Esp += 0x00100000u;
       f.exception = &real.pointers;
     }},
    {"no exception pointers",
     [](CrashFields& f, TestException&, const Garbage&) { f.exception = nullptr; }},
    {"a thread of no process",
     [](CrashFields& f, TestException& real, const Garbage&) {
       f.thread_id = 0xFFFFFFF0u;
       f.exception = &real.pointers;
     }},
    {"a thread of another process",
     [](CrashFields& f, TestException& real, const Garbage& g) {
       f.thread_id = GetThreadId(g.other_thread_owner.Get());
       f.exception = &real.pointers;
     }},
    {"a runtime-error record of noise",
     [](CrashFields& f, TestException& real, const Garbage& g) {
       std::memcpy(&f.assertion, g.noise, sizeof(f.assertion));
       f.assertion.type |= 0x100;
       f.exception = &real.pointers;
     }},
};

class ImpossibleCrash : public GarbageCrashFields {};

TEST_P(ImpossibleCrash, IsAnsweredAndTheServerServesOn) {
  ExpectAnsweredAndServedOn(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Server, ImpossibleCrash, ::testing::ValuesIn(kCases),
                         FieldsCaseName);

}  // namespace
}  // namespace test
}  // namespace crash
