// The matching keys of each indexed record reference. Implementations are safe for concurrent
// calls.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"

namespace core::client {

using platform::context::Context;

struct ReverseIndexItem {
  std::string ID;
  std::vector<std::string> MatchingKeys;

  bool operator==(const ReverseIndexItem&) const = default;
};

class ReverseIndexRepo {
 public:
  virtual ~ReverseIndexRepo() = default;
  // Adds the keys to the record's set, each at most once.
  virtual void Create(const Context& ctx, const std::string& id,
                      const std::vector<std::string>& matching_keys) = 0;
  // Adds each record's keys, as Create once per record would; the default and a store's own
  // form as for IndexRepo::CreateAll.
  virtual void CreateAll(const Context& ctx,
                         const std::map<std::string, std::vector<std::string>>& keys_by_id);
  // As CreateAll, the keys given as views. The default makes them strings for CreateAll.
  virtual void CreateAllViews(
      const Context& ctx, const std::map<std::string, std::vector<std::string_view>>& keys_by_id);
  // Removes the record's whole entry; a missing one is no error.
  virtual void Delete(const Context& ctx, const std::string& id) = 0;
  // The record's item; an empty item (no ID, no keys) when it has none.
  virtual ReverseIndexItem Find(const Context& ctx, const std::string& id) = 0;
};

}  // namespace core::client
