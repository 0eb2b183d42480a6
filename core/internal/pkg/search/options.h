// The options of the read operations (search, look-ups, preview): what to read of the entity
// files, the regraph options, and what is handed on to the finder and to the per-operation store.
// Options are applied in the order given.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/pkg/find/options.h"
#include "core/internal/pkg/regraph/regraph.h"
#include "core/pkg/client/store.h"
#include "plugin-api/dispatcher/types.h"
#include "plugin-api/entity.h"

namespace core::search {

struct Options {
  std::vector<regraph::Option> regraph_options;
  std::vector<find::Option> find_options;
  std::vector<client::StoreOption> store_options;
  std::optional<bool> records;  // read the entities' records; absent means on
  std::optional<bool> edges;    // read the edges of the entity graphs; absent means on

  bool RecordsExplicitlyOff() const { return records == false; }
  bool EdgesExplicitlyOff() const { return edges == false; }
};

using Option = std::function<void(Options&)>;

Options Apply(const std::vector<Option>& options);

// An absent flag changes nothing, nor does any flag once the setting is on.
Option WithRecords(std::optional<bool> enabled);
Option WithEdges(std::optional<bool> enabled);
// Adds a regraph option; regraphing needs records and edges, so both are switched on.
Option WithRegraphOption(regraph::Option option);
// Records off when the features give records, consistency and hits all as false; edges off when
// they give edges, duplicates and score all as false; the hit score as the features ask; and the
// features handed to the per-operation store.
Option WithFeatures(const plugin_api::Features& features);
Option WithPage(std::optional<int64_t> page);
Option WithPageSize(std::optional<int64_t> page_size);
Option WithSort(std::optional<plugin_api::dispatcher::EntitySortCriteria> criteria);
// A search rule-set group other than the base store's, when given.
Option WithSearchRules(std::optional<std::string> group);

}  // namespace core::search
