// Byte streams: the reading and writing ends that storages hand out.
//
// Read returns the number of bytes placed in the buffer, 0 only at the end of the stream, and
// throws platform::errors::Error on failure. Write takes all bytes or throws. Close releases the
// resource; closing twice is harmless unless an implementation says otherwise.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform::io {

class Reader {
 public:
  virtual ~Reader() = default;
  virtual size_t Read(char* buffer, size_t size) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view data) = 0;
};

class Closer {
 public:
  virtual ~Closer() = default;
  virtual void Close() = 0;
};

class ReadCloser : public Reader, public Closer {};
class WriteCloser : public Writer, public Closer {};

// Reads r to its end.
std::string ReadAll(Reader& r);

// A reader over a copy of bytes; Close does nothing.
class StringReader : public ReadCloser {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  size_t Read(char* buffer, size_t size) override;
  void Close() override {}

 private:
  std::string data_;
  size_t pos_ = 0;  // next byte to hand out
};

}  // namespace platform::io
