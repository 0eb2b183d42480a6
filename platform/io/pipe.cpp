#include "platform/io/pipe.h"

#include <algorithm>
#include <cstring>

namespace platform::io {

class Pipe {
 public:
  std::mutex mu;
  std::condition_variable cv;
  std::string_view pending;  // bytes of the write in progress
  bool writer_closed = false;
  bool reader_closed = false;
  std::optional<errors::Error> write_err;  // what the reader gets once the writer closed
  std::optional<errors::Error> read_err;   // what writers get once the reader closed
};

namespace {
const errors::Error& ClosedPipe() {
  static const errors::Error e("io: read/write on closed pipe");
  return e;
}
}  // namespace

size_t PipeReader::Read(char* buffer, size_t size) {
  std::unique_lock lock(p_->mu);
  p_->cv.wait(lock, [&] { return !p_->pending.empty() || p_->writer_closed || p_->reader_closed; });
  if (p_->reader_closed) throw ClosedPipe();
  if (p_->pending.empty()) {
    if (p_->write_err) throw *p_->write_err;
    return 0;
  }
  size_t n = std::min(size, p_->pending.size());
  std::memcpy(buffer, p_->pending.data(), n);
  p_->pending.remove_prefix(n);
  if (p_->pending.empty()) p_->cv.notify_all();
  return n;
}

void PipeReader::Close() { CloseWithError(ClosedPipe()); }

void PipeReader::CloseWithError(const errors::Error& err) {
  std::lock_guard lock(p_->mu);
  if (!p_->reader_closed) {
    p_->reader_closed = true;
    p_->read_err = err;
  }
  p_->cv.notify_all();
}

PipeReader::~PipeReader() { Close(); }

void PipeWriter::Write(std::string_view data) {
  std::unique_lock lock(p_->mu);
  if (p_->writer_closed) throw ClosedPipe();
  if (data.empty()) return;
  // One write at a time: wait until an earlier write was taken.
  p_->cv.wait(lock, [&] { return p_->pending.empty() || p_->reader_closed; });
  if (p_->reader_closed) throw *p_->read_err;
  p_->pending = data;
  p_->cv.notify_all();
  p_->cv.wait(lock, [&] { return p_->pending.empty() || p_->reader_closed; });
  if (!p_->pending.empty()) {
    p_->pending = {};
    throw *p_->read_err;
  }
}

void PipeWriter::Close() {
  std::lock_guard lock(p_->mu);
  p_->writer_closed = true;
  p_->cv.notify_all();
}

void PipeWriter::CloseWithError(const errors::Error& err) {
  std::lock_guard lock(p_->mu);
  if (!p_->writer_closed) {
    p_->writer_closed = true;
    p_->write_err = err;
  }
  p_->cv.notify_all();
}

PipeWriter::~PipeWriter() { Close(); }

std::pair<std::unique_ptr<PipeReader>, std::unique_ptr<PipeWriter>> NewPipe() {
  auto p = std::make_shared<Pipe>();
  return {std::make_unique<PipeReader>(p), std::make_unique<PipeWriter>(p)};
}

}  // namespace platform::io
