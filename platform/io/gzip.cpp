/*
 * Compresses and decompresses gzip data with zlib, each direction moving bytes through one fixed
 * buffer of its own. The reader pulls compressed input from its source when the last piece is used
 * up and inflates straight into the caller's buffer, going on across concatenated members. The
 * writer deflates into its buffer and passes each piece to the sink at once; Close must follow the
 * last Write, since it produces the end of the stream. Source and sink are held by reference and
 * must outlive these objects.
 */
#include "platform/io/gzip.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "platform/errors/errors.h"

namespace platform::io {
namespace {

constexpr size_t kChunk = 64 * 1024;

class GzipReader : public Reader {
 public:
  explicit GzipReader(Reader& source) : source_(source), in_(kChunk) {
    std::memset(&z_, 0, sizeof z_);
    // Adding 16 to the window bits makes zlib expect the gzip wrapper instead of its own.
    if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) throw errors::Error("gzip: cannot initialise");
    initialised_ = true;
    // Look at the header now so that a stream that is not gzip is refused at once.
    try {
      CheckMagic();
    } catch (...) {
      // The destructor does not run when a constructor throws, so zlib's state is freed here.
      inflateEnd(&z_);
      initialised_ = false;
      throw;
    }
  }
  ~GzipReader() override {
    if (initialised_) inflateEnd(&z_);
  }

  size_t Read(char* buffer, size_t size) override {
    if (size == 0 || done_) return 0;
    return FillAndInflate(buffer, size);
  }

 private:
  void CheckMagic() {
    size_t have = 0;
    // A source may hand out a single byte per read, so this goes on until both magic bytes are
    // there. All that was read stays in in_ as the first input of inflate, which parses the header
    // itself.
    while (have < 2) {
      size_t n = source_.Read(reinterpret_cast<char*>(in_.data()) + have, in_.size() - have);
      if (n == 0) {
        eof_ = true;
        break;
      }
      have += n;
    }
    if (have == 0) throw errors::Error("EOF");
    if (have < 2 || in_[0] != 0x1f || in_[1] != 0x8b) throw errors::Error("gzip: invalid header");
    z_.next_in = in_.data();
    z_.avail_in = static_cast<uInt>(have);
  }

  // Loops until there is output, because returning 0 would tell the caller that the stream ended;
  // input such as a header can be consumed without yielding any.
  size_t FillAndInflate(char* buffer, size_t size) {
    for (;;) {
      if (z_.avail_in == 0 && !eof_) {
        size_t n = source_.Read(reinterpret_cast<char*>(in_.data()), in_.size());
        if (n == 0) eof_ = true;
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(n);
      }
      z_.next_out = reinterpret_cast<Bytef*>(buffer);
      z_.avail_out = static_cast<uInt>(size);
      // Called even when the source is exhausted, as zlib may still hold output that did not fit
      // the previous buffer.
      int rc = inflate(&z_, Z_NO_FLUSH);
      size_t produced = size - z_.avail_out;
      if (rc == Z_STREAM_END) {
        // A further gzip member may follow (concatenated streams).
        if (z_.avail_in == 0 && !eof_) {
          size_t n = source_.Read(reinterpret_cast<char*>(in_.data()), in_.size());
          if (n == 0) eof_ = true;
          z_.next_in = in_.data();
          z_.avail_in = static_cast<uInt>(n);
        }
        if (z_.avail_in == 0) {
          done_ = true;
        } else {
          // The reset keeps next_in and avail_in, so the bytes left over are read as the next
          // member's header.
          inflateReset(&z_);
        }
        // A member without content produces nothing; the loop then goes on to the next one.
        if (produced > 0 || done_) return produced;
        continue;
      }
      // Z_BUF_ERROR just means that no progress was possible; the next round brings more input.
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        throw errors::Errorf("gzip: {}", z_.msg ? z_.msg : "invalid data");
      }
      if (produced > 0) return produced;
      // The input ran out before a member's end: the stream was cut short.
      if (eof_ && z_.avail_in == 0) throw errors::Error("unexpected EOF");
    }
  }

  Reader& source_;
  std::vector<unsigned char> in_;  // compressed input buffer
  z_stream z_;
  bool initialised_ = false;
  bool eof_ = false;   // source is exhausted
  bool done_ = false;  // the last member ended
};

class GzipWriter : public WriteCloser {
 public:
  explicit GzipWriter(Writer& sink) : sink_(sink), out_(kChunk) {
    std::memset(&z_, 0, sizeof z_);
    if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      throw errors::Error("gzip: cannot initialise");
    }
  }
  // Frees zlib's state without finishing the stream; the trailer needs Close.
  ~GzipWriter() override { deflateEnd(&z_); }

  void Write(std::string_view data) override {
    if (closed_) throw errors::Error("gzip: write after close");
    // zlib declares its input pointer non-const but does not write through it.
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_.avail_in = static_cast<uInt>(data.size());
    Pump(Z_NO_FLUSH);
  }

  void Close() override {
    if (closed_) return;
    // Set before pumping, so a Close that failed in the sink is not run again.
    closed_ = true;
    z_.next_in = nullptr;
    z_.avail_in = 0;
    Pump(Z_FINISH);
  }

 private:
  void Pump(int flush) {
    for (;;) {
      z_.next_out = out_.data();
      z_.avail_out = static_cast<uInt>(out_.size());
      int rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) throw errors::Error("gzip: compression failed");
      size_t produced = out_.size() - z_.avail_out;
      if (produced > 0) {
        sink_.Write(std::string_view(reinterpret_cast<char*>(out_.data()), produced));
      }
      // A full output buffer may mean that more is waiting, so a plain write stops once the input
      // is used and room is left over. Finishing goes on until zlib reports the end of the stream.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) return;
    }
  }

  Writer& sink_;
  std::vector<unsigned char> out_;  // compressed output buffer
  z_stream z_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<Reader> NewGzipReader(Reader& source) {
  return std::make_unique<GzipReader>(source);
}

std::unique_ptr<WriteCloser> NewGzipWriter(Writer& sink) {
  return std::make_unique<GzipWriter>(sink);
}

}  // namespace platform::io
