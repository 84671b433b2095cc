#include "client_annotations.h"

#include "dump/annotation_capture.h"
#include "dump/annotation_stream.h"
#include "pipe_io.h"
#include "records/client_info_extension.h"

namespace crash {
namespace server {
namespace {

// The host's table, read piece by piece within the bounds the extension
// gave: the host may be writing it, and the capture reads each slot until
// it holds still.
class RemoteAnnotationTable final : public AnnotationTableSource {
 public:
  RemoteAnnotationTable(HANDLE process, uint32_t address) : process_(process), address_(address) {}
  bool Read(size_t offset, void* out, size_t size) const override {
    if (offset > sizeof(AnnotationTable) || size > sizeof(AnnotationTable) - offset) return false;
    return ReadClient(process_, address_ + static_cast<uint32_t>(offset), out, size);
  }

 private:
  HANDLE process_;
  uint32_t address_;
};

}  // namespace

std::vector<uint8_t> ReadClientAnnotations(HANDLE process, const PipeMessage& request) {
  const uint32_t at =
      ClientInfoExtensionAddress(request.info_entries_address, request.info_entry_count);
  ClientInfoExtension extension = {};
  if (at == 0 || !ReadClient(process, at, &extension, sizeof(extension)) ||
      !IsUsableClientInfoExtension(extension)) {
    return {};
  }
  std::vector<uint8_t> stream(kMaxAnnotationStreamBytes);
  const size_t bytes = CaptureAnnotationStream(
      RemoteAnnotationTable(process, extension.annotation_table_address), stream.data(),
      stream.size());
  stream.resize(bytes);
  return stream;
}

}  // namespace server
}  // namespace crash
