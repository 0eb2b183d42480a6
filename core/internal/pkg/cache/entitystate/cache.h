// What assembly derives from an entity version and would otherwise read from its entity file
// again at the next join: the decoded header and the records' consistency indexes. Entries are
// filed under the storage key of the version they describe; a key names one file for good (each
// version gets a fresh key), so an entry never goes stale, it only stops being asked for.
//
// An entry's parts are handed over, not shared: Take removes them, so that the run taking them
// may change them freely; a run puts the parts of the version it wrote back under that version's
// key once the version is stored. A run that fails simply does not put anything back, and the
// next run reads the file. Only entities of at least kMinRecords records are worth keeping; the
// cache holds at most max_records records in all and drops the least recently put entries
// first. Safe for concurrent use.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/internal/pkg/cache/entitystate/consistency.h"
#include "core/internal/pkg/entio/header_digest.h"
#include "core/pkg/model/header.h"
#include "platform/concurrency/mutex.h"

namespace core::entitystate {

class Cache {
 public:
  static constexpr size_t kMinRecords = 64;
  static constexpr size_t kDefaultMaxRecords = 200000;

  explicit Cache(size_t max_records = kDefaultMaxRecords) : max_records_(max_records) {}
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // The header kept for the key, or null; it leaves the cache. When text is given, it receives the
  // digest of the header's text in the version's file, if one was filed with the header.
  std::shared_ptr<model::EntityHeader> TakeHeader(
      const std::string& key, std::optional<entio::HeaderDigest>* text = nullptr) EXCLUDES(mu_);
  // The consistency state kept for the key, or null; it leaves the cache.
  std::shared_ptr<Consistency> TakeConsistency(const std::string& key) EXCLUDES(mu_);
  // Files the parts under the key (either may be null), replacing what the key held. records is
  // the version's record count; below kMinRecords nothing is kept. header_text is the digest of
  // the header's text as the version's file holds it, when known; it goes with the header.
  void Put(const std::string& key, std::shared_ptr<model::EntityHeader> header,
           std::shared_ptr<Consistency> consistency, size_t records,
           std::optional<entio::HeaderDigest> header_text = std::nullopt) EXCLUDES(mu_);
  // Records held in all.
  size_t Records() const EXCLUDES(mu_);

 private:
  struct Entry {
    std::shared_ptr<model::EntityHeader> header;
    std::optional<entio::HeaderDigest> header_text;
    std::shared_ptr<Consistency> consistency;
    size_t records = 0;
    std::list<std::string>::iterator age;  // position in order_
  };
  void EraseLocked(std::unordered_map<std::string, Entry>::iterator it) REQUIRES(mu_);

  const size_t max_records_;
  mutable platform::concurrency::Mutex mu_;
  std::unordered_map<std::string, Entry> entries_ GUARDED_BY(mu_);  // by storage key
  std::list<std::string> order_ GUARDED_BY(mu_);                    // keys, oldest put first
  size_t records_ GUARDED_BY(mu_) = 0;                              // sum over entries_
};

}  // namespace core::entitystate
