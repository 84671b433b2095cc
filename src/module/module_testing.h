// For tests: a look at the module-wide state behind the two entry points.
#pragma once

#include <cstdint>

#include "records/client_info.h"

namespace crash {

class CrashHandler;

bool ModuleInitialised();
const ClientInfoEntry* ModuleInfoEntries();
int32_t ModuleInfoCount();
CrashHandler* ModuleHandler();

}  // namespace crash
