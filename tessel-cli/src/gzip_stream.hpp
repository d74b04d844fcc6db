#pragma once
// A std::streambuf that compresses what is written to it into a gzip member
// (RFC 1952, through zlib's deflate) and passes the compressed bytes on to
// another stream, 64 KiB at a time. The header carries no file name and a
// zero time, so the same text gives the same bytes.
//
// `finish()` ends the member (the last block, the CRC-32 and the length);
// nothing written after it counts. Compression runs at zlib's fastest level:
// traces of a whole machine run to hundreds of megabytes of very repetitive
// JSON, which that level already shrinks about tenfold at several times the
// speed of the default level.

#include <zlib.h>

#include <array>
#include <ostream>
#include <streambuf>

#include "tessel/error.hpp"

namespace tessel_cli {

class GzipBuffer : public std::streambuf {
 public:
  explicit GzipBuffer(std::ostream& out);
  GzipBuffer(const GzipBuffer&) = delete;
  GzipBuffer& operator=(const GzipBuffer&) = delete;
  ~GzipBuffer() override;

  // Fails with "gzip compression failed" when zlib reports an error, or with
  // the output stream's failure as "compressed output failed".
  [[nodiscard]] tessel::Result<void> finish();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize size) override;

 private:
  // Feeds `size` bytes to deflate with `flush` and writes what comes out;
  // false when zlib or the output stream failed.
  bool deflate(const char* text, std::size_t size, int flush);

  std::ostream& out_;
  z_stream stream_{};
  bool initialized_ = false;  // deflateInit2 succeeded: deflateEnd is owed
  bool ready_ = false;        // initialized and no error since
  bool finished_ = false;     // finish() ran
  std::array<unsigned char, std::size_t{64} * 1024> compressed_{};  // deflate's output before it goes to `out_`
};

}  // namespace tessel_cli
