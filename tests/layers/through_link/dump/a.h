#include "dump/../handler/crash_handler.h"
