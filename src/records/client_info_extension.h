// What follows the module's client information entries in its memory: an
// extension record that leads a crash server to the annotation table. The
// wire still names only the entries and their count, so a server that
// predates the extension reads the entries as before and never looks
// further; a newer one reads the record right after the last entry and
// uses it only when every field checks out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/annotation_table.h"
#include "records/client_info.h"

namespace crash {

constexpr uint32_t kClientInfoExtensionMagic = 0x31584543;  // "CEX1"

struct ClientInfoExtension {
  uint32_t magic;                     // kClientInfoExtensionMagic
  uint32_t size;                      // sizeof(ClientInfoExtension)
  uint32_t annotation_table_address;  // the host's AnnotationTable
  uint32_t annotation_table_bytes;    // sizeof(AnnotationTable)
};
static_assert(sizeof(ClientInfoExtension) == 16, "client information extension");
static_assert(offsetof(ClientInfoExtension, annotation_table_address) == 8,
              "client information extension");

// The module's client information in one allocation: the five entries the
// wire names, and the extension right after them.
struct ClientInfoBlock {
  ClientInfoEntry entries[kClientInfoCount];
  ClientInfoExtension extension;
};
static_assert(offsetof(ClientInfoBlock, extension) == kClientInfoCount * sizeof(ClientInfoEntry),
              "the extension follows the last entry");

inline ClientInfoExtension MakeClientInfoExtension(const AnnotationTable* table) {
  return {kClientInfoExtensionMagic, sizeof(ClientInfoExtension),
          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table)), sizeof(AnnotationTable)};
}

// Where the extension would be for entries at `entries_address`: 0 when
// that lies beyond 32 bits.
inline uint32_t ClientInfoExtensionAddress(uint32_t entries_address, uint32_t entry_count) {
  const uint64_t at =
      uint64_t{entries_address} + uint64_t{entry_count} * sizeof(ClientInfoEntry);
  return at + sizeof(ClientInfoExtension) <= UINT32_MAX ? static_cast<uint32_t>(at) : 0;
}

// A record read from a host names a table of the layout this program
// knows, within 32 bits, nonzero.
inline bool IsUsableClientInfoExtension(const ClientInfoExtension& extension) {
  return extension.magic == kClientInfoExtensionMagic &&
         extension.size == sizeof(ClientInfoExtension) &&
         extension.annotation_table_address != 0 &&
         extension.annotation_table_bytes == sizeof(AnnotationTable) &&
         uint64_t{extension.annotation_table_address} + extension.annotation_table_bytes <=
             UINT32_MAX;
}

}  // namespace crash
