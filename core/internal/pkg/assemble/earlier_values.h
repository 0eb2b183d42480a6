// The index values of a batch's earlier records, gathered key by key, so that a record is compared
// with all of them in one call, as the finder compares a record with its stored candidates.
//
// Each record's values keep their order under a key and the rules score record by record, so the
// hits of one comparison with all earlier records are, per record, those of comparing the pair
// alone. The indexes added must stay in place while this lives; a view made by ViewInto is valid
// until the next Add. A rule compares only the keys that both sides hold, so a view holds only the
// keys of the record it is compared with: the earlier records' other keys would each be passed
// over by every rule.
#pragma once

#include <cstddef>
#include <map>
#include <string_view>
#include <vector>

#include "ozt/index/index.h"

namespace core::assemble {

class EarlierValues {
 public:
  // Goes on through the batch's records up to (not including) upto, in order, from the first one
  // not yet passed: index_of(j) gives record j's index, or nullptr to leave the record out.
  template <class IndexOf>
  void AddUpTo(size_t upto, IndexOf index_of) {
    for (; passed_ < upto; ++passed_) {
      if (const ozt::index::Index* index = index_of(passed_)) Add(*index);
    }
  }
  // No record added yet.
  bool empty() const { return records_ == 0; }
  // Every key of other with the values added so far under it, in the key order of a view of one
  // index; keys without such values are left out.
  void ViewInto(const ozt::index::Index& other, ozt::index::IndexView& view) const {
    for (const auto& [key, other_values] : other) {
      auto found = by_key_.find(key.Text());
      if (found != by_key_.end()) view.Add(found->first, found->second);
    }
  }

 private:
  void Add(const ozt::index::Index& index) {
    for (const auto& [key, values] : index) {
      std::vector<std::string_view>& list = by_key_[key.Text()];
      for (const ozt::index::Value& value : values) list.push_back(value.Text());
    }
    ++records_;
  }

  std::map<std::string_view, std::vector<std::string_view>> by_key_;
  size_t records_ = 0;  // added
  size_t passed_ = 0;   // records passed by AddUpTo, added or left out
};

}  // namespace core::assemble
