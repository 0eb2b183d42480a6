#include "core/internal/pkg/search/search.h"

#include <fmt/format.h>

#include "core/internal/pkg/find/find.h"
#include "core/internal/pkg/matchable/matchable.h"
#include "core/internal/pkg/search/answer.h"
#include "core/internal/pkg/search/read.h"
#include "core/pkg/e/e.h"
#include "ozt/pin/pin.h"
#include "platform/context/work_meter.h"
#include "platform/log/log.h"

namespace core::search {

namespace errors = platform::errors;
using internal::Attempt;
using internal::Raced;

namespace {

bool IsInvalidItemsAmount(const errors::Error& err) {
  return errors::IsOfType(err, e::InvalidItemsAmount());
}

// The regraph options of a search: the version filter first, then the request's.
std::vector<regraph::Option> SearchRegraphOptions(const internal::VersionFilter& versions,
                                                  const Options& options) {
  std::vector<regraph::Option> out;
  if (!versions.outdated.empty()) {
    out.push_back(regraph::WithRecordVersionFilter(versions.outdated));
  }
  out.insert(out.end(), options.regraph_options.begin(), options.regraph_options.end());
  return out;
}

// One attempt of a search that reads entity files: the finder sorts and pages the stored
// entities, and only the page's files are read and regraphed.
Attempt<SearchResult> SearchOnce(const Context& ctx, const client::Store& base,
                                 const plugin_api::SearchParameters& parameters,
                                 const Options& options) {
  internal::OperationStore store(base, options);
  matchable::SearchParametersInput input(parameters);
  find::SearchResult found;
  try {
    found =
        find::Entities(ctx, store.get(), store.get().search_rule_set, input, options.find_options);
  } catch (const errors::Error& err) {
    if (IsInvalidItemsAmount(err)) return Raced{err};  // a row went between two reads
    throw;
  }
  const model::EntityList& page = found.entities;
  if (page.size() > kMaxReadEntities) {
    throw errors::Errorf(
        "the search answers {} entities with their records or edges, more than the bound of {}: "
        "ask for pages (page, pageSize)",
        page.size(), kMaxReadEntities);
  }
  platform::context::ChargeWork(ctx, page.size() * kEntityFileWork);
  if (std::optional<Raced> raced = internal::OpenFiles(ctx, store.get(), page)) return *raced;
  internal::ReadHeaders(ctx, page, options);
  const internal::VersionFilter versions = internal::CreateRecordVersionFilter(page);
  if (versions.shared_node) {
    return Raced{errors::Errorf("record {} is held by two entities", *versions.shared_node)};
  }
  const std::vector<regraph::Option> regraph_options = SearchRegraphOptions(versions, options);
  if (!regraph_options.empty() || !options.RecordsExplicitlyOff()) {
    internal::ReadRecords(ctx, page);
  }
  if (regraph_options.empty()) {
    return SearchResult{Answer(ctx, store.get(), page, &found.hits), found.total};
  }
  const model::EntityList parts = regraph::Regraph(page, &found.hits, store.get(), regraph_options);
  return SearchResult{Answer(ctx, store.get(), parts, &found.hits), found.total};
}

// One attempt of a search that reads no entity file and regraphs nothing: the finder pages.
Attempt<SearchResult> SearchRowsOnce(const Context& ctx, const client::Store& base,
                                     const plugin_api::SearchParameters& parameters,
                                     const Options& options) {
  internal::OperationStore store(base, options);
  matchable::SearchParametersInput input(parameters);
  find::SearchResult found;
  try {
    found =
        find::Entities(ctx, store.get(), store.get().search_rule_set, input, options.find_options);
  } catch (const errors::Error& err) {
    if (IsInvalidItemsAmount(err)) return Raced{err};
    throw;
  }
  return SearchResult{Answer(ctx, store.get(), found.entities, &found.hits), found.total};
}

using Finder = std::function<model::EntityList(const Context&, client::Store&,
                                               const std::vector<std::string>&)>;

// True when a node of the entity's graph is a version of the record; true as well when the graph
// was not read, as then there is nothing to tell.
bool GraphHoldsRecord(const model::Entity& entity, const std::string& record_id) {
  if (!entity.Header || !entity.Header->Graph || entity.Header->NodeCount() == 0) return true;
  for (const std::string& node : entity.Header->Nodes()) {
    if (node.starts_with(record_id) &&
        (node.size() == record_id.size() || node[record_id.size()] == ':')) {
      return true;
    }
  }
  return false;
}

// The part holding the record, under its entity's own ID; empty when no part holds it.
model::EntityList FilterByRecordID(const model::EntityList& entities,
                                   const std::string& record_id) {
  for (const auto& entity : entities) {
    for (const plugin_api::Record& r : entity->Records) {
      if (r.ID != record_id) continue;
      entity->ID = entity->ID.substr(0, entity->ID.find(':'));
      return {entity};
    }
  }
  return {};
}

using LookupAnswer = std::optional<plugin_api::Entity>;

Attempt<LookupAnswer> LookupOnce(const Context& ctx, const client::Store& base,
                                 const std::string& id, const Options& options, bool by_record) {
  internal::OperationStore store(base, options);
  model::EntityList found;
  try {
    found = by_record ? find::EntitiesByRecordIDs(ctx, store.get(), {id})
                      : find::EntitiesByIDs(ctx, store.get(), {id});
  } catch (const errors::Error& err) {
    if (!IsInvalidItemsAmount(err)) throw;
    // Not stored; or, by record, the record row named an entity a plan has just removed.
    if (!by_record || find::LookupRecord(ctx, store.get(), {id}, true).empty())
      return LookupAnswer();
    return Raced{err};
  }
  if (found.empty()) return LookupAnswer();
  if (found.size() > 1) {
    throw errors::Errorf("more than one entry found with the same ID:{}, this must never happen",
                         id);
  }
  const std::shared_ptr<model::Entity> entity = found.front();
  // A row without a file is an entity a plan has only begun to create.
  if (!by_record && entity->S3Key.empty()) return LookupAnswer();

  std::vector<regraph::Option> regraph_options = options.regraph_options;
  if (!(options.RecordsExplicitlyOff() && options.EdgesExplicitlyOff())) {
    if (std::optional<Raced> raced = internal::OpenFiles(ctx, store.get(), found)) return *raced;
    internal::ReadHeaders(ctx, found, options);
    if (by_record && !GraphHoldsRecord(*entity, id)) {
      return Raced{errors::Errorf("record {} left entity {} while it was read", id, entity->ID)};
    }
    const internal::VersionFilter versions = internal::CreateRecordVersionFilter(found);
    if (!versions.outdated.empty() || !options.RecordsExplicitlyOff()) {
      internal::ReadRecords(ctx, found);
    }
    if (!versions.outdated.empty()) {
      regraph_options.push_back(regraph::WithRecordVersionFilter(versions.outdated));
    }
  }
  model::EntityList answered = found;
  if (!regraph_options.empty()) {
    regraph_options.push_back(regraph::WithKeepMissedEntities());
    answered = regraph::Regraph(found, nullptr, store.get(), regraph_options);
    if (by_record) answered = FilterByRecordID(answered, id);
    if (answered.empty()) return LookupAnswer();
  }
  return LookupAnswer(std::move(Answer(ctx, store.get(), {answered.front()}, nullptr).front()));
}

LookupAnswer Lookup(const Context& ctx, const client::Store& base, const std::string& id,
                    const std::vector<Option>& option_list, bool by_record) {
  const Options options = Apply(option_list);
  try {
    return internal::Consistently<LookupAnswer>(
        ctx, [&] { return LookupOnce(ctx, base, id, options, by_record); });
  } catch (const errors::Error& err) {
    // A record row that keeps naming a missing entity: the record counts as not stored.
    if (IsInvalidItemsAmount(err)) return LookupAnswer();
    throw;
  }
}

}  // namespace

SearchResult ByParams(const Context& ctx, const client::Store& base,
                      const plugin_api::SearchParameters& parameters,
                      const std::vector<Option>& option_list) {
  // A request whose reads have passed the bound of their meter already ends here, at no cost.
  platform::context::ChargeWork(ctx, 0);
  const Context search_ctx = ozt::pin::WithCachePool(ctx);
  const Options options = Apply(option_list);
  const bool reads_files = !(options.RecordsExplicitlyOff() && options.EdgesExplicitlyOff()) ||
                           !options.regraph_options.empty();
  return internal::Consistently<SearchResult>(search_ctx, [&] {
    return reads_files ? SearchOnce(search_ctx, base, parameters, options)
                       : SearchRowsOnce(search_ctx, base, parameters, options);
  });
}

std::optional<plugin_api::Entity> ByID(const Context& ctx, const client::Store& base,
                                       const std::string& entity_id,
                                       const std::vector<Option>& options) {
  return Lookup(ctx, base, entity_id, options, false);
}

std::optional<plugin_api::Entity> ByRecordID(const Context& ctx, const client::Store& base,
                                             const std::string& record_id,
                                             const std::vector<Option>& options) {
  return Lookup(ctx, base, record_id, options, true);
}

}  // namespace core::search
