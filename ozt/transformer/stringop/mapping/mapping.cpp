/*
 * Joins two columns of a reference list into a hash table while the operation is built; later
 * calls answer from that table and do not go back to the provider.
 */
#include "ozt/transformer/stringop/mapping/mapping.h"

#include <memory>
#include <unordered_map>

#include "platform/errors/errors.h"

namespace ozt::transformer::stringop::mapping {

std::function<std::string(std::string_view)> NewOperation(const config::RefListProvider& ref_lists,
                                                          const config::Attributes& attributes) {
  const std::string list_id = attributes.String("referenceListID");
  if (!ref_lists) throw platform::errors::Errorf("invalid reference list {}", list_id);
  const auto& token_type = config::ReferenceListColumnTypeToken();
  const auto tokens =
      config::GetReferenceListColumnData(ref_lists, list_id, token_type, token_type);
  const auto mappings = config::GetReferenceListColumnData(
      ref_lists, list_id, config::ReferenceListColumnTypeMapping(), token_type);
  auto table = std::make_shared<std::unordered_map<std::string, std::string>>();
  // Row i of one column belongs to row i of the other. Stopping at the shorter column keeps both
  // indexes in range.
  const size_t rows = std::min(tokens.values.size(), mappings.values.size());
  for (size_t i = 0; i < rows; ++i) (*table)[tokens.values[i]] = mappings.values[i];
  const bool passthrough = attributes.BoolWithDefault("passthroughUnmapped", false);
  // Copies of the closure share one table, which is const from here on.
  return [table = std::shared_ptr<const std::unordered_map<std::string, std::string>>(table),
          passthrough](std::string_view s) -> std::string {
    auto it = table->find(std::string(s));
    // A token mapped to the empty text gives the empty text even with passthrough; only a missing
    // token reaches the next line.
    if (it != table->end()) return it->second;
    return passthrough ? std::string(s) : std::string();
  };
}

}  // namespace ozt::transformer::stringop::mapping
