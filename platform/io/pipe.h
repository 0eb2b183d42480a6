// A synchronous in-memory pipe: each write waits until the reading side has taken all of its
// bytes, so nothing is buffered beyond the write in progress. Either side may close with an error,
// which the other side then receives. Both ends are safe to use from different threads.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/io/io.h"

namespace platform::io {

class Pipe;

class PipeReader : public ReadCloser {
 public:
  explicit PipeReader(std::shared_ptr<Pipe> p) : p_(std::move(p)) {}
  ~PipeReader() override;
  size_t Read(char* buffer, size_t size) override;
  // Closing the reader makes pending and later writes fail with "io: read/write on closed pipe".
  void Close() override;
  void CloseWithError(const errors::Error& err);

 private:
  std::shared_ptr<Pipe> p_;
};

class PipeWriter : public WriteCloser {
 public:
  explicit PipeWriter(std::shared_ptr<Pipe> p) : p_(std::move(p)) {}
  ~PipeWriter() override;
  void Write(std::string_view data) override;
  // Closing the writer gives the reader the end of the stream.
  void Close() override;
  // The reader receives err instead of the end of the stream.
  void CloseWithError(const errors::Error& err);

 private:
  std::shared_ptr<Pipe> p_;
};

std::pair<std::unique_ptr<PipeReader>, std::unique_ptr<PipeWriter>> NewPipe();

}  // namespace platform::io
