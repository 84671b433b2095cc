// One crash, one dump: whether a dump of this process has been made since
// the first of the present handlers was constructed. Read and written under
// the handler stack's lock.
#pragma once

namespace crash {

bool ProcessDumpMade();
void MarkProcessDumpMade();
// With the first present handler's construction.
void ClearProcessDumpMade();

}  // namespace crash
