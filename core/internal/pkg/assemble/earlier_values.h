// The index values of a batch's earlier records, gathered key by key, so that a record is compared
// with all of them in one call, as the finder compares a record with its stored candidates.
//
// Each record's values keep their order under a key and the rules score record by record, so the
// hits of one comparison with all earlier records are, per record, those of comparing the pair
// alone. The indexes added must stay in place while this lives; a view made by ViewInto is valid
// until the next Add.
#pragma once

#include <cstddef>
#include <map>
#include <string_view>
#include <vector>

#include "ozt/index/index.h"

namespace core::assemble {

class EarlierValues {
 public:
  void Add(const ozt::index::Index& index) {
    for (const auto& [key, values] : index) {
      std::vector<std::string_view>& list = by_key_[key.Text()];
      for (const ozt::index::Value& value : values) list.push_back(value.Text());
    }
    ++records_;
  }
  // No record added yet.
  bool empty() const { return records_ == 0; }
  // Every key with the values added so far, in the key order of a view of one index.
  void ViewInto(ozt::index::IndexView& view) const {
    for (const auto& [key, values] : by_key_) view.Add(key, values);
  }

 private:
  std::map<std::string_view, std::vector<std::string_view>> by_key_;
  size_t records_ = 0;
};

}  // namespace core::assemble
