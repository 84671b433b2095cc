#include <windows.h>
#include "dump/dump_name.h"
  #  include "records/client_info.h"
