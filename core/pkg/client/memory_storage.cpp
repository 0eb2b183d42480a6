#include "core/pkg/client/memory_storage.h"

#include <algorithm>
#include <cstring>

#include "platform/errors/errors.h"

namespace core::client {
namespace {

// Reads the first size bytes of a stored buffer in place: a snapshot without a copy. A buffer only
// ever grows at its end (by its own writer) or moves to a tighter allocation on Close, both under
// the state's lock, so its first size bytes never change and every read copies them under that
// lock. The buffer stays alive while the reader holds it, whatever later happens to its key.
class MemoryReader : public platform::io::ReadCloser {
 public:
  MemoryReader(std::shared_ptr<MemoryByteStorage::State> state,
               std::shared_ptr<const std::string> content, size_t size)
      : state_(std::move(state)), content_(std::move(content)), size_(size) {}

  size_t Read(char* buffer, size_t size) override {
    size_t n = std::min(size, size_ - pos_);
    if (n == 0) return 0;
    {
      platform::concurrency::ReaderLock lock(state_->mu);
      std::memcpy(buffer, content_->data() + pos_, n);
    }
    pos_ += n;
    return n;
  }
  void Close() override {}

 private:
  std::shared_ptr<MemoryByteStorage::State> state_;  // whose lock guards the buffer
  std::shared_ptr<const std::string> content_;       // the stored buffer, never null
  size_t size_;                                      // the bytes stored when the reader opened
  size_t pos_ = 0;                                   // next byte to hand out
};

class MemoryWriter : public platform::io::WriteCloser {
 public:
  MemoryWriter(std::shared_ptr<MemoryByteStorage::State> state, std::shared_ptr<std::string> buf)
      : state_(std::move(state)), content_(std::move(buf)) {}

  void Write(std::string_view data) override {
    if (!content_) throw platform::errors::Error("writer is already closed");
    platform::concurrency::WriterLock lock(state_->mu);
    content_->append(data);
  }
  // The buffer grew by doubling while it was written; it is kept, so it gives back what is spare.
  void Close() override {
    if (!content_) return;
    {
      platform::concurrency::WriterLock lock(state_->mu);
      content_->shrink_to_fit();
    }
    content_.reset();
  }

 private:
  std::shared_ptr<MemoryByteStorage::State> state_;  // whose lock guards the buffer
  std::shared_ptr<std::string> content_;             // the buffer; null once closed
};

}  // namespace

void MemoryByteStorage::DeleteAsync(const std::string& key) {
  platform::concurrency::WriterLock lock(state_->mu);
  state_->contents.erase(key);
}

std::unique_ptr<platform::io::ReadCloser> MemoryByteStorage::NewReader(const std::string& key) {
  platform::concurrency::ReaderLock lock(state_->mu);
  auto it = state_->contents.find(key);
  if (it == state_->contents.end()) {
    throw platform::errors::Wrapf(NoSuchKey(), "no such key found: {}", key);
  }
  return std::make_unique<MemoryReader>(state_, it->second, it->second->size());
}

std::unique_ptr<platform::io::WriteCloser> MemoryByteStorage::NewWriter(const std::string& key) {
  auto buf = std::make_shared<std::string>();
  {
    platform::concurrency::WriterLock lock(state_->mu);
    state_->contents[key] = buf;
  }
  return std::make_unique<MemoryWriter>(state_, std::move(buf));
}

void MemoryByteStorage::Put(const std::string& key, std::string content) {
  auto buf = std::make_shared<std::string>(std::move(content));
  platform::concurrency::WriterLock lock(state_->mu);
  state_->contents[key] = std::move(buf);
}

}  // namespace core::client
