#include "core/pkg/client/memory_storage.h"

#include "platform/errors/errors.h"

namespace core::client {
namespace {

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
  return std::make_unique<platform::io::StringReader>(*it->second);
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
