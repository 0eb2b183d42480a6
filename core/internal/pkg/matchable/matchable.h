// The core's records and search parameters as inputs of the matching engine. The ID an input
// presents is the identity under which its index values and hits are reported.
//
// Both are views: they copy nothing, and the wrapped value must outlive them.
#pragma once

#include <string>

#include "ozt/input.h"
#include "plugin-api/entity.h"
#include "plugin-api/record.h"

namespace core::matchable {

// A record: its data, and its reference (the bare ID for version 0, else "id:version"). Rule
// sets that write values back change the record's data.
class RecordInput final : public ozt::Input {
 public:
  explicit RecordInput(plugin_api::Record& r) : r_(r) {}
  const ozt::Json& Data() const override { return r_.Data; }
  std::string ID() const override { return r_.IDWithVersion(); }
  ozt::Json* MutableData() override { return &r_.Data; }

 private:
  plugin_api::Record& r_;
};

// Search parameters: the parameter map, always under the ID "x".
class SearchParametersInput final : public ozt::Input {
 public:
  explicit SearchParametersInput(const plugin_api::SearchParameters& search) : search_(search) {}
  const ozt::Json& Data() const override { return search_; }
  std::string ID() const override { return "x"; }

 private:
  const plugin_api::SearchParameters& search_;
};

inline RecordInput Record(plugin_api::Record& r) { return RecordInput(r); }
inline SearchParametersInput SearchParameters(const plugin_api::SearchParameters& search) {
  return SearchParametersInput(search);
}

}  // namespace core::matchable
