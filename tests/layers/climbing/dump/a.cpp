#include "../handler/crash_handler.h"
