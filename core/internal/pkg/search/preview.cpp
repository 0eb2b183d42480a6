#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "core/internal/pkg/assemble/assemble.h"
#include "core/internal/pkg/find/find.h"
#include "core/internal/pkg/search/answer.h"
#include "core/internal/pkg/search/read.h"
#include "core/internal/pkg/search/search.h"
#include "core/pkg/e/e.h"
#include "plugin-api/record_id.h"

namespace core::search {

namespace errors = platform::errors;
using internal::Attempt;
using internal::Raced;

namespace {

// Marks a failure to open an entity file the assembler was about to read: a plan replaced the
// entity meanwhile.
const errors::Error& FileGone() {
  static const errors::Error kFileGone("entity file went away during the preview");
  return kFileGone;
}

// Opens the files of the entities a finder hands to the assembler at once, so that a file
// deleted by a plan is noticed instead of waited for.
void OpenNow(const Context& ctx, client::Store& store, const model::EntityList& entities) {
  model::EntityList present;
  for (const auto& entity : entities) {
    if (entity) present.push_back(entity);
  }
  if (std::optional<Raced> raced = internal::OpenFiles(ctx, store, present)) {
    throw errors::Wrap(FileGone(), fmt::format("{}: {}", FileGone().Text(), raced->cause.Text()));
  }
}

assemble::Assembler PreviewAssembler() {
  return assemble::NewAssembler(
      assemble::EnrichAndMergeEntities,
      [](const Context& ctx, client::Store& store, const std::vector<std::string>& ids) {
        model::EntityList found = find::EntitiesByIDs(ctx, store, ids);
        OpenNow(ctx, store, found);
        return found;
      },
      [](const Context& ctx, client::Store& store, const ozt::RuleSet& rule_set,
         const find::Inputs& inputs) {
        find::MultiSearchResult found = find::EntitiesByMultiSearch(ctx, store, rule_set, inputs);
        OpenNow(ctx, store, found.entities);
        return found;
      },
      [](const Context& ctx, client::Store& store, ozt::Input& input,
         const std::vector<find::Option>& options) {
        find::DuplicateResult found = find::Duplicate(ctx, store, input, options);
        model::EntityList entities;
        for (const auto& [group, entity] : found.entities) entities.push_back(entity);
        OpenNow(ctx, store, entities);
        return found;
      },
      {});
}

using Previewed = std::vector<plugin_api::Entity>;

Raced ReadFromTwoEntities(std::string_view record_id) {
  return Raced{
      errors::Errorf("record {} was read from two entities while a change moved it", record_id)};
}

// The preview locks nothing, so a plan may change the store between its reads: the record rows
// (which set the versions the submitted records take), the entities they and the index lead to,
// and the entity files. The stored records the assembly gathered show one moment of the store
// only when none of them is there twice (a merge moved it from an entity read before the merge
// into one read after it) and none is at the version a submitted record takes or later (a new
// version was stored after the preview read the record's row). The submitted records are the last
// of the assembled entity's records (EnrichAndMergeEntities).
std::optional<Raced> MixedMoments(const model::Entity& assembled,
                                  const std::vector<plugin_api::Record>& submitted) {
  std::map<std::string_view, int64_t> taken;  // submitted record ID -> the version it takes
  for (const plugin_api::Record& r : submitted) taken[r.ID] = r.Meta ? r.Meta->Version : 0;
  const std::vector<plugin_api::Record>& records = assembled.Records;
  const size_t stored = records.size() - std::min(records.size(), submitted.size());
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < stored; ++i) {
    const plugin_api::Record& r = records[i];
    const int64_t version = r.Meta ? r.Meta->Version : 0;
    if (auto it = taken.find(r.ID); it != taken.end() && version >= it->second) {
      return Raced{errors::Errorf(
          "record {} changed while the preview read it: version {} was stored meanwhile", r.ID,
          version)};
    }
    if (!seen.insert(r.IDWithVersion()).second) {
      return ReadFromTwoEntities(r.ID);
    }
  }
  return std::nullopt;
}

Attempt<Previewed> PreviewOnce(const Context& ctx, const client::Store& base,
                               const std::vector<plugin_api::Record>& records,
                               const Options& options) {
  internal::OperationStore store(base, options);
  try {
    std::optional<assemble::AssemblerResult> result =
        PreviewAssembler().Assemble(ctx, store.get(), records);
    if (!result) return Previewed();
    const std::vector<plugin_api::Record>& submitted =
        result->Records.empty() ? records : result->Records;
    if (result->Entity) {
      if (std::optional<Raced> raced = MixedMoments(*result->Entity, submitted)) return *raced;
    }

    model::EntityList entities;
    if (result->Entity) entities.push_back(result->Entity);
    // The stored entities of the records the assembly ignored because their IDs exist.
    std::vector<std::string> holders;
    std::set<std::string> seen;
    for (const auto& [record_id, entity_id] : result->IgnoredRecordLocations) {
      if (seen.insert(entity_id).second) holders.push_back(entity_id);
    }
    if (!holders.empty()) {
      model::EntityList stored = find::EntitiesByIDs(ctx, store.get(), holders);
      if (!(options.RecordsExplicitlyOff() && options.EdgesExplicitlyOff())) {
        if (std::optional<Raced> raced = internal::OpenFiles(ctx, store.get(), stored)) {
          return *raced;
        }
        internal::ReadHeaders(ctx, stored, options);
        const bool outdated = !internal::CreateRecordVersionFilter(stored).outdated.empty();
        if (outdated || !options.RecordsExplicitlyOff()) internal::ReadRecords(ctx, stored);
      }
      entities.insert(entities.end(), stored.begin(), stored.end());
    }
    if (entities.empty()) return Previewed();

    ozt::Hits hits;
    for (const plugin_api::Record& r : submitted) hits[r.IDWithVersion()]["PREVIEW"] = 100;
    const internal::VersionFilter versions = internal::CreateRecordVersionFilter(entities);
    if (versions.shared_node) {
      return ReadFromTwoEntities(plugin_api::ParseRecordID(*versions.shared_node).ID);
    }
    if (!versions.outdated.empty()) {
      entities = regraph::Regraph(entities, &hits, store.get(),
                                  {regraph::WithRecordVersionFilter(versions.outdated)});
    }
    for (const auto& entity : entities) entity->HitScore = 0;
    Previewed answer = Answer(ctx, store.get(), entities, &hits);
    for (plugin_api::Entity& entity : answer) entity.Hits.clear();
    return answer;
  } catch (const errors::Error& err) {
    if (errors::Is(err, FileGone()) || errors::IsOfType(err, e::InvalidItemsAmount())) {
      return Raced{err};
    }
    throw;
  }
}

}  // namespace

std::vector<plugin_api::Entity> Preview(const Context& ctx, const client::Store& base,
                                        const std::vector<plugin_api::Record>& records,
                                        const std::vector<Option>& option_list) {
  const Options options = Apply(option_list);
  return internal::Consistently<Previewed>(
      ctx, [&] { return PreviewOnce(ctx, base, records, options); });
}

}  // namespace core::search
