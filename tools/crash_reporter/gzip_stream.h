// A gzip stream (RFC 1952) written piece by piece through zlib, so that a
// body of any size is compressed with the memory of zlib's own state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace crash {
namespace reporter {

// Takes each piece of compressed output; false stops the stream.
using ByteSink = std::function<bool(const char* data, size_t size)>;

class GzipStream {
 public:
  // zlib's speed-first level: a dump is mostly pages of zeros and code,
  // which the fastest level already takes to a fraction, and the body is
  // compressed twice (once to learn its length).
  static constexpr int kLevel = 1;

  explicit GzipStream(ByteSink sink);
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  ~GzipStream();

  // False once zlib or the sink failed; nothing more is written then.
  bool Write(const char* data, size_t size);
  // Ends the stream (the trailer with the CRC and length); false on failure.
  bool Finish();
  uint64_t bytes_out() const { return bytes_out_; }

 private:
  bool Deflate(const char* data, size_t size, int flush);

  ByteSink sink_;
  void* stream_ = nullptr;  // a z_stream, kept out of this header
  bool ok_ = false;
  uint64_t bytes_out_ = 0;
};

}  // namespace reporter
}  // namespace crash
