// A host's annotations, read from its memory at a dump: the extension
// record right after its client information entries leads to its table.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "server_client/wire.h"

namespace crash {
namespace server {

// The annotation stream of the host behind `request`; empty when it names
// no table (a host that predates annotations, or one that set none), when
// any field of the extension does not check out, or when nothing can be
// read.
std::vector<uint8_t> ReadClientAnnotations(HANDLE process, const PipeMessage& request);

}  // namespace server
}  // namespace crash
