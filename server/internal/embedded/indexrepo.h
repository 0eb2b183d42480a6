// The persistent index and reverse index. Every index pair is a bare key with an empty value,
// "idx/" + matching key + 0x00 + index value, so a pair is held at most once and the values of one
// key come back in ascending byte order. A record's reverse-index entry is one value under
// "ridx/" + record reference + 0x00 holding its matching keys (keyset.h); adding keys merges them
// into it, so a write never reads. Stores written before that form hold one bare pair
// "ridx/" + record reference + 0x00 + matching key per key instead; Find reads both forms (their
// union) and Delete removes both, so such a store is used as it is and never rewritten. A key
// without values, a record without keys, has no entry at all.
//
// Writes that only write (index Create, CreateAll and Delete, reverse-index Create and CreateAll)
// are batches that never conflict; CreateAll writes the pairs or entries of all its keys or
// records in one batch; the reverse-index Delete reads what it removes in one transaction under
// the conflict-retry rule (a key set merged meanwhile makes it conflict and run again).
// CreateAllWithReverse, given the reverse index of the same store, writes the index pairs and the
// reverse-index entries in one batch. All writes of one call are made together or not at all; an
// empty list writes nothing. Find's keys come in ascending byte order, each once. The context is
// not consulted.
#pragma once

#include <memory>

#include "core/pkg/client/indexrepo.h"
#include "core/pkg/client/reverseindexrepo.h"
#include "server/internal/embedded/store.h"

namespace server::internal::embedded {

using platform::context::Context;

class IndexRepo : public core::client::IndexRepo {
 public:
  explicit IndexRepo(std::shared_ptr<Store> store) : store_(std::move(store)) {}

  void Create(const Context& ctx, const std::string& matching_key,
              const std::vector<std::string>& values) override;
  void CreateAll(const Context& ctx,
                 const std::map<std::string, std::vector<std::string>>& values_by_key) override;
  void CreateAllWithReverse(
      const Context& ctx, const std::map<std::string, std::vector<std::string>>& values_by_key,
      core::client::ReverseIndexRepo& reverse,
      const std::map<std::string, std::vector<std::string>>& keys_by_id) override;
  void Delete(const Context& ctx, const std::string& matching_key,
              const std::vector<std::string>& values) override;
  std::vector<core::client::IndexItem> FindAllBy(
      const Context& ctx, const std::vector<std::string>& matching_keys) override;
  // As FindAllBy, each value copied from its pair's key straight into the answer's buffer.
  core::client::IndexItemViews FindAllViews(
      const Context& ctx, std::span<const std::string_view> matching_keys) override;

  // The store the pairs live in.
  const Store* store() const { return store_.get(); }

 private:
  std::shared_ptr<Store> store_;
};

class ReverseIndexRepo : public core::client::ReverseIndexRepo {
 public:
  explicit ReverseIndexRepo(std::shared_ptr<Store> store) : store_(std::move(store)) {}

  void Create(const Context& ctx, const std::string& id,
              const std::vector<std::string>& matching_keys) override;
  void CreateAll(const Context& ctx,
                 const std::map<std::string, std::vector<std::string>>& keys_by_id) override;
  void Delete(const Context& ctx, const std::string& id) override;
  core::client::ReverseIndexItem Find(const Context& ctx, const std::string& id) override;

  // The store the pairs live in.
  const Store* store() const { return store_.get(); }

 private:
  std::shared_ptr<Store> store_;
};

std::shared_ptr<IndexRepo> NewIndexRepo(std::shared_ptr<Store> store);
std::shared_ptr<ReverseIndexRepo> NewReverseIndexRepo(std::shared_ptr<Store> store);

}  // namespace server::internal::embedded
