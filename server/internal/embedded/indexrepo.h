// The persistent index and reverse index: every pair is a bare key with an empty value,
// "idx/" + matching key + 0x00 + index value and "ridx/" + record reference + 0x00 + matching
// key, so a pair is held at most once and the values of one key come back in ascending byte
// order. A key without values has no entry at all.
//
// Writes that only write (index Create, CreateAll and Delete, reverse-index Create and CreateAll)
// are batches that never conflict; CreateAll writes the pairs of all its keys in one batch; the
// reverse-index Delete reads the pairs it removes in one transaction under the conflict-retry rule.
// CreateAllWithReverse, given the reverse index of the same store, writes the index pairs and the
// reverse-index pairs in one batch. All pairs of one call are written together or not at all; an
// empty list writes nothing. The context is not consulted.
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
