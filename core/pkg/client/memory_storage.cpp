#include "core/pkg/client/memory_storage.h"

#include <algorithm>
#include <cstring>

#include "platform/errors/errors.h"

namespace core::client {
namespace {

using Buffer = MemoryByteStorage::Buffer;

// Reads the first size bytes of a stored buffer in place: a snapshot without a copy. A buffer only
// ever grows at its end (by its own writer) or moves to a tighter allocation on Close, both under
// the buffer's lock, so its first size bytes never change and every read copies them under that
// lock. The buffer stays alive while the reader holds it, whatever later happens to its key.
class MemoryReader : public platform::io::ReadCloser {
 public:
  MemoryReader(std::shared_ptr<Buffer> content, size_t size)
      : content_(std::move(content)), size_(size) {}

  size_t Read(char* buffer, size_t size) override {
    size_t n = std::min(size, size_ - pos_);
    if (n == 0) return 0;
    {
      platform::concurrency::ReaderLock lock(content_->mu);
      std::memcpy(buffer, content_->bytes.data() + pos_, n);
    }
    pos_ += n;
    return n;
  }
  void Close() override {}

 private:
  std::shared_ptr<Buffer> content_;  // the stored buffer, never null
  size_t size_;                      // the bytes stored when the reader opened
  size_t pos_ = 0;                   // next byte to hand out
};

class MemoryWriter : public platform::io::WriteCloser {
 public:
  explicit MemoryWriter(std::shared_ptr<Buffer> buf) : content_(std::move(buf)) {}

  void Write(std::string_view data) override {
    if (!content_) throw platform::errors::Error("writer is already closed");
    platform::concurrency::WriterLock lock(content_->mu);
    content_->bytes.append(data);
  }
  // The buffer grew by doubling while it was written; it is kept, so it gives back what is spare.
  void Close() override {
    if (!content_) return;
    {
      platform::concurrency::WriterLock lock(content_->mu);
      content_->bytes.shrink_to_fit();
    }
    content_.reset();
  }

 private:
  std::shared_ptr<Buffer> content_;  // the buffer; null once closed
};

}  // namespace

MemoryByteStorage::Part& MemoryByteStorage::State::For(const std::string& key) {
  return parts[std::hash<std::string>{}(key) % kParts];
}

void MemoryByteStorage::DeleteAsync(const std::string& key) {
  Part& part = state_->For(key);
  std::shared_ptr<Buffer> dropped;  // freed after the lock
  platform::concurrency::WriterLock lock(part.mu);
  auto it = part.contents.find(key);
  if (it == part.contents.end()) return;
  dropped = std::move(it->second);
  part.contents.erase(it);
}

std::unique_ptr<platform::io::ReadCloser> MemoryByteStorage::NewReader(const std::string& key) {
  std::shared_ptr<Buffer> buf;
  {
    Part& part = state_->For(key);
    platform::concurrency::ReaderLock lock(part.mu);
    auto it = part.contents.find(key);
    if (it == part.contents.end()) {
      throw platform::errors::Wrapf(NoSuchKey(), "no such key found: {}", key);
    }
    buf = it->second;
  }
  size_t size = 0;
  {
    platform::concurrency::ReaderLock lock(buf->mu);
    size = buf->bytes.size();
  }
  return std::make_unique<MemoryReader>(std::move(buf), size);
}

std::unique_ptr<platform::io::WriteCloser> MemoryByteStorage::NewWriter(const std::string& key) {
  auto buf = std::make_shared<Buffer>();
  Replace(key, buf);
  return std::make_unique<MemoryWriter>(std::move(buf));
}

void MemoryByteStorage::Put(const std::string& key, std::string content) {
  auto buf = std::make_shared<Buffer>();
  {
    platform::concurrency::WriterLock lock(buf->mu);
    buf->bytes = std::move(content);
  }
  Replace(key, std::move(buf));
}

void MemoryByteStorage::Replace(const std::string& key, std::shared_ptr<Buffer> buf) {
  Part& part = state_->For(key);
  platform::concurrency::WriterLock lock(part.mu);
  // The buffer replaced, if any, is freed after the lock, when this swap's temporary ends.
  part.contents[key].swap(buf);
}

}  // namespace core::client
