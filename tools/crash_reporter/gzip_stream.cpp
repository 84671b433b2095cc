/*
 * Compresses data through zlib and hands the output to a sink in pieces of up to 64 KiB. Write may
 * be called many times and Finish once at the end; both go through Deflate, and a failure of zlib
 * or the sink is kept in `ok_`, which stops all later work.
 */
#include "gzip_stream.h"

#include <zlib.h>

#include <new>

namespace crash {
namespace reporter {
namespace {

// 15 bits of window, plus 16: a gzip header and trailer instead of zlib's.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;
constexpr size_t kOutBytes = 64 * 1024;
// deflate takes its input length as 32 bits.
constexpr size_t kMaxPieceBytes = 1u << 30;

}  // namespace

GzipStream::GzipStream(ByteSink sink) : sink_(std::move(sink)) {
  z_stream* stream = new (std::nothrow) z_stream();
  // A constructor that fails leaves `ok_` false and `stream_` null, so Write and Finish return
  // false and the destructor has nothing to free.
  if (stream == nullptr) return;
  if (deflateInit2(stream, kLevel, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    delete stream;
    return;
  }
  stream_ = stream;
  ok_ = true;
}

GzipStream::~GzipStream() {
  z_stream* stream = static_cast<z_stream*>(stream_);
  if (stream == nullptr) return;
  deflateEnd(stream);
  delete stream;
}

bool GzipStream::Deflate(const char* data, size_t size, int flush) {
  z_stream* stream = static_cast<z_stream*>(stream_);
  stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream->avail_in = static_cast<uInt>(size);
  char out[kOutBytes];
  for (;;) {
    stream->next_out = reinterpret_cast<Bytef*>(out);
    // Each round offers the whole buffer again, so what zlib left unused tells how much it
    // produced.
    stream->avail_out = sizeof(out);
    const int result = deflate(stream, flush);
    if (result == Z_STREAM_ERROR) return false;
    const size_t produced = sizeof(out) - stream->avail_out;
    if (produced > 0) {
      if (!sink_(out, produced)) return false;
      bytes_out_ += produced;
    }
    if (flush == Z_FINISH) {
      if (result == Z_STREAM_END) return true;
      // Finishing can need several rounds; only Z_STREAM_END says that the trailer is out.
      continue;
    }
    // All input taken and zlib had room to spare: it wants more input.
    if (stream->avail_in == 0 && stream->avail_out != 0) return true;
  }
}

bool GzipStream::Write(const char* data, size_t size) {
  while (ok_ && size > 0) {
    const size_t piece = size < kMaxPieceBytes ? size : kMaxPieceBytes;
    ok_ = Deflate(data, piece, Z_NO_FLUSH);
    // Advances even after a failure, which is harmless because `ok_` ends the loop.
    data += piece;
    size -= piece;
  }
  return ok_;
}

bool GzipStream::Finish() {
  if (ok_) ok_ = Deflate(nullptr, 0, Z_FINISH);
  return ok_;
}

}  // namespace reporter
}  // namespace crash
