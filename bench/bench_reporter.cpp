// bench_reporter: the bug reporter the benchmark hosts name. It stamps its
// own start into the run's record (--record NAME --run ID, passed through
// PARA) and ends; without them it just ends.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <cstdlib>

#include "bench_record.h"

int main() {
  const LONGLONG started = bench::Now();
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 0;
  const wchar_t* name = bench::ArgumentAfter(argc, argv, bench::kRecordArgument);
  const wchar_t* run = bench::ArgumentAfter(argc, argv, bench::kRunArgument);
  if (name == nullptr || run == nullptr) return 0;
  crash::UniqueHandle section;
  bench::BenchRecord* record = bench::MapRecord(name, false, section);
  if (record == nullptr) return 0;
  if (record->run_id == _wtol(run)) record->reporter_started = started;
  return 0;
}
