/*
 * Keeps a recency list of entries and a map from each text to its list node, both changed under
 * one mutex. A lookup moves its entry to the front; an insertion goes in at the front and then
 * trims from the back until both bounds hold.
 */
#include "platform/graphql/document_cache.h"

#include <utility>

namespace platform::graphql {

DocumentCache::DocumentCache(Bounds bounds) : bounds_(bounds) {}

std::shared_ptr<const language::Document> DocumentCache::Find(std::string_view text) {
  concurrency::MutexLock lock(mu_);
  auto found = by_text_.find(text);
  if (found == by_text_.end()) return nullptr;
  // Splicing relinks the node without moving it, so the map's iterator and text view stay valid.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->document;
}

void DocumentCache::Add(std::string_view text, std::shared_ptr<const language::Document> document) {
  if (text.size() > bounds_.max_text_bytes || bounds_.max_documents == 0) return;
  Entry entry{std::string(text), std::move(document)};
  concurrency::MutexLock lock(mu_);
  if (auto found = by_text_.find(text); found != by_text_.end()) DropLocked(found->second);
  entries_.push_front(std::move(entry));
  by_text_.emplace(entries_.front().text, entries_.begin());
  text_bytes_ += text.size();
  while (entries_.size() > bounds_.max_documents || text_bytes_ > bounds_.max_text_bytes) {
    DropLocked(std::prev(entries_.end()));
  }
}

void DocumentCache::DropLocked(std::list<Entry>::iterator entry) {
  text_bytes_ -= entry->text.size();
  // The map key views the entry's text, so the map has to let go before the list frees the entry.
  by_text_.erase(entry->text);
  entries_.erase(entry);
}

size_t DocumentCache::Documents() const {
  concurrency::MutexLock lock(mu_);
  return entries_.size();
}

size_t DocumentCache::TextBytes() const {
  concurrency::MutexLock lock(mu_);
  return text_bytes_;
}

}  // namespace platform::graphql
