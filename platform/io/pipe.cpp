#include "platform/io/pipe.h"

#include <algorithm>
#include <cstring>

#include "platform/concurrency/mutex.h"

namespace platform::io {

using concurrency::MutexLock;

// Shared by the reader and the writer of one pipe.
class Pipe {
 public:
  concurrency::Mutex mu;
  concurrency::CondVar cv;                  // signalled on every change below
  std::string_view pending GUARDED_BY(mu);  // bytes of the write in progress
  bool writer_closed GUARDED_BY(mu) = false;
  bool reader_closed GUARDED_BY(mu) = false;
  // What the reader gets once the writer closed.
  std::optional<errors::Error> write_err GUARDED_BY(mu);
  // What writers get once the reader closed.
  std::optional<errors::Error> read_err GUARDED_BY(mu);
};

namespace {
const errors::Error& ClosedPipe() {
  static const errors::Error kClosedPipe("io: read/write on closed pipe");
  return kClosedPipe;
}
}  // namespace

size_t PipeReader::Read(char* buffer, size_t size) {
  Pipe& p = *p_;
  MutexLock lock(p.mu);
  while (p.pending.empty() && !p.writer_closed && !p.reader_closed) p.cv.Wait(p.mu);
  if (p.reader_closed) throw ClosedPipe();
  if (p.pending.empty()) {
    if (p.write_err) throw *p.write_err;
    return 0;
  }
  size_t n = std::min(size, p.pending.size());
  std::memcpy(buffer, p.pending.data(), n);
  p.pending.remove_prefix(n);
  if (p.pending.empty()) p.cv.SignalAll();
  return n;
}

void PipeReader::Close() { CloseWithError(ClosedPipe()); }

void PipeReader::CloseWithError(const errors::Error& err) {
  Pipe& p = *p_;
  MutexLock lock(p.mu);
  if (!p.reader_closed) {
    p.reader_closed = true;
    p.read_err = err;
  }
  p.cv.SignalAll();
}

PipeReader::~PipeReader() { Close(); }

void PipeWriter::Write(std::string_view data) {
  Pipe& p = *p_;
  MutexLock lock(p.mu);
  if (p.writer_closed) throw ClosedPipe();
  if (data.empty()) return;
  // One write at a time: wait until an earlier write was taken.
  while (!p.pending.empty() && !p.reader_closed) p.cv.Wait(p.mu);
  if (p.reader_closed) throw *p.read_err;
  p.pending = data;
  p.cv.SignalAll();
  while (!p.pending.empty() && !p.reader_closed) p.cv.Wait(p.mu);
  if (!p.pending.empty()) {
    p.pending = {};
    throw *p.read_err;
  }
}

void PipeWriter::Close() {
  Pipe& p = *p_;
  MutexLock lock(p.mu);
  p.writer_closed = true;
  p.cv.SignalAll();
}

void PipeWriter::CloseWithError(const errors::Error& err) {
  Pipe& p = *p_;
  MutexLock lock(p.mu);
  if (!p.writer_closed) {
    p.writer_closed = true;
    p.write_err = err;
  }
  p.cv.SignalAll();
}

PipeWriter::~PipeWriter() { Close(); }

std::pair<std::unique_ptr<PipeReader>, std::unique_ptr<PipeWriter>> NewPipe() {
  auto p = std::make_shared<Pipe>();
  return {std::make_unique<PipeReader>(p), std::make_unique<PipeWriter>(p)};
}

}  // namespace platform::io
