// What the module adds to a minidump, as the writer puts it and every
// reader takes it back: its user stream types and the handler-info layout.
// Readers include this, not the writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crash {

// The module's user streams: the assertion stream holds an AssertionInfo
// (records/assertion_info.h) as it is, the annotation stream the layout of
// dump/annotation_stream.h.
constexpr uint32_t kHandlerInfoStreamType = 0x47670001;
constexpr uint32_t kAssertionInfoStreamType = 0x47670002;
constexpr uint32_t kAnnotationStreamType = 0x47670003;

// HandlerInfoStream.valid_flags bits.
constexpr uint32_t kWriterThreadValid = 1;
constexpr uint32_t kRequesterThreadValid = 2;

struct HandlerInfoStream {
  uint32_t valid_flags;
  uint32_t writer_thread_id;
  uint32_t requester_thread_id;
};
static_assert(sizeof(HandlerInfoStream) == 12, "dump user stream");
static_assert(offsetof(HandlerInfoStream, writer_thread_id) == 4, "dump user stream");
static_assert(offsetof(HandlerInfoStream, requester_thread_id) == 8, "dump user stream");

}  // namespace crash
