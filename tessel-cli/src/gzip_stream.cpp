/*
 * Compresses whatever is written through this streambuf into one gzip member and sends the
 * compressed bytes on to the wrapped ostream. The constructor sets up zlib's deflate state.
 * overflow and xsputn both feed the private deflate loop with no flush, and finish ends the member
 * once with an empty Z_FINISH pass. A zlib stream error or an output failure clears ready_, and
 * every later write then fails.
 */
#include "gzip_stream.hpp"

#include <limits>

namespace tessel_cli {

namespace {
// A window of 2^15 bytes; adding 16 asks zlib for the gzip wrapper.
constexpr int GZIP_WINDOW_BITS = 15 + 16;
constexpr int MEMORY_LEVEL = 8;  // zlib's default
}  // namespace

GzipBuffer::GzipBuffer(std::ostream& out) : out_(out) {
  // If initialization fails, ready_ stays false, so every write fails and finish reports "gzip
  // compression failed".
  initialized_ =
      deflateInit2(&stream_, Z_BEST_SPEED, Z_DEFLATED, GZIP_WINDOW_BITS, MEMORY_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK;
  ready_ = initialized_;
}

GzipBuffer::~GzipBuffer() {
  if (initialized_) deflateEnd(&stream_);
}

bool GzipBuffer::deflate(const char* text, std::size_t size, int flush) {
  if (!ready_) return false;
  // deflate takes at most 2^32 - 1 bytes a call.
  constexpr std::size_t MAX_CHUNK = std::numeric_limits<uInt>::max();
  // Splits input larger than a uInt can count. Only the last chunk carries the caller's flush, so
  // Z_FINISH never arrives with input still pending. With size zero, as finish calls it, the loop
  // runs once on an empty chunk.
  do {
    const std::size_t chunk = size < MAX_CHUNK ? size : MAX_CHUNK;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
    stream_.avail_in = static_cast<uInt>(chunk);
    const int chunk_flush = chunk == size ? flush : Z_NO_FLUSH;
    int status = Z_OK;
    // Calls deflate until a call leaves room in the 64 KiB buffer, which means the input is used
    // up. Under Z_FINISH it also keeps calling until deflate reports the end of the stream.
    do {
      stream_.next_out = compressed_.data();
      stream_.avail_out = static_cast<uInt>(compressed_.size());
      status = ::deflate(&stream_, chunk_flush);
      if (status == Z_STREAM_ERROR) {
        ready_ = false;
        return false;
      }
      const auto produced = compressed_.size() - stream_.avail_out;
      out_.write(reinterpret_cast<const char*>(compressed_.data()), static_cast<std::streamsize>(produced));
      if (!out_) {
        ready_ = false;
        return false;
      }
    } while (stream_.avail_out == 0 || (chunk_flush == Z_FINISH && status != Z_STREAM_END));
    text += chunk;
    size -= chunk;
  } while (size > 0);
  return true;
}

GzipBuffer::int_type GzipBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return deflate(&byte, 1, Z_NO_FLUSH) ? c : traits_type::eof();
}

std::streamsize GzipBuffer::xsputn(const char* text, std::streamsize size) {
  return deflate(text, static_cast<std::size_t>(size), Z_NO_FLUSH) ? size : 0;
}

tessel::Result<void> GzipBuffer::finish() {
  if (!finished_) {
    const bool ended = deflate(nullptr, 0, Z_FINISH);
    finished_ = true;
    if (!ended) {
      if (!out_) return tessel::fail("compressed output failed");
      return tessel::fail("gzip compression failed");
    }
  }
  return {};
}

}  // namespace tessel_cli
