// The process's one-dump mark.
#include "handler/process_dump_mark.h"

namespace crash {
namespace {

bool process_dump_made = false;

}  // namespace

bool ProcessDumpMade() { return process_dump_made; }
void MarkProcessDumpMade() { process_dump_made = true; }
void ClearProcessDumpMade() { process_dump_made = false; }

}  // namespace crash
