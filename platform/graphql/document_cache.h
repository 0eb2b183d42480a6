// Parsed and validated documents by their text: requests that repeat a query text with other
// variables (a client's prepared mutation of many aliased fields, say) skip parsing and validation.
//
// Contract: a cache serves one schema and one set of limits; it holds only documents that parsed
// and validated without errors under them, so a bad document is parsed and refused again each
// time, with the same errors. The cache is bounded in documents and in the bytes of their texts
// (a document's tree is in proportion to its text): adding beyond either bound drops the least
// recently used documents, and a text larger than the byte bound is not kept. A document handed
// out is shared and immutable; it stays valid for its holders after the cache drops it. All
// methods are safe to call from any thread.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"
#include "platform/graphql/language/ast.h"

namespace platform::graphql {

class DocumentCache {
 public:
  struct Bounds {
    size_t max_documents = 64;
    size_t max_text_bytes = size_t{1} << 20;
  };

  explicit DocumentCache(Bounds bounds);
  DocumentCache() : DocumentCache(Bounds{}) {}
  DocumentCache(const DocumentCache&) = delete;
  DocumentCache& operator=(const DocumentCache&) = delete;

  // The document of text, made the most recently used; nullptr when the cache holds none.
  std::shared_ptr<const language::Document> Find(std::string_view text) EXCLUDES(mu_);

  // Keeps document under text (replacing one kept there), then drops the least recently used
  // documents until both bounds hold. A text longer than max_text_bytes is not kept.
  void Add(std::string_view text, std::shared_ptr<const language::Document> document) EXCLUDES(mu_);

  size_t Documents() const EXCLUDES(mu_);
  size_t TextBytes() const EXCLUDES(mu_);

 private:
  struct Entry {
    std::string text;
    std::shared_ptr<const language::Document> document;
  };

  void DropLocked(std::list<Entry>::iterator entry) REQUIRES(mu_);

  const Bounds bounds_;
  mutable concurrency::Mutex mu_;
  // Most recently used first; by_text_'s keys view the texts of these entries.
  std::list<Entry> entries_ GUARDED_BY(mu_);
  std::unordered_map<std::string_view, std::list<Entry>::iterator> by_text_ GUARDED_BY(mu_);
  size_t text_bytes_ GUARDED_BY(mu_) = 0;
};

}  // namespace platform::graphql
