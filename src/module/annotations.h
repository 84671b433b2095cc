// The module's annotation table and the rules of the two calls that fill
// it. The table has static storage, so both calls work before
// InitCrashModule, and a crash reads it without any lock.
#pragma once

#include <cstddef>

#include "records/annotation_table.h"

namespace crash {

// The process's one table (this module's).
AnnotationTable& ModuleAnnotations();

// The calls' rules and effect: 0 done, -1 refused (nothing changed).
int SetModuleAnnotation(const wchar_t* key, const wchar_t* value);
int AddModuleAttachment(const wchar_t* path);

}  // namespace crash
