// Includes a handler header whose name comes from a macro.
#define H "handler/crash_handler.h"
#include H
