// The store of one piece of work (a search, a look-up, a preview, one assembly or disassembly
// run, and the dispatcher's base store): the shared dependency bundle plus the state of that work
// (its lock ID, the entities it locked, its entity cache, what it must close, its rule sets and
// feature flags).
//
// Stores are built by NewStore from option functions applied in order (a later one overwrites an
// earlier one). Options that find a gap in the engine's configuration throw an Error with their
// message, which aborts the construction. Derived stores share the base store's bundle (not a
// copy): they are built with WithBaseStore followed only by WithSearchRules and WithFeatures, as
// any dependency option after it would change the base store too.
//
// A base store is complete when NewStore returns it: every dependency it needs (the raw-data
// streams included) is given as an option. From then on it is held as `const Store` (the
// dispatcher's `std::shared_ptr<const Store>`), through which the bundle can only be read:
// Deps() of a const store is const. The repositories the bundle points to are shared objects with
// their own synchronisation; const-ness covers which ones the bundle names, not their content.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/internal/pkg/cache/entitystate/cache.h"
#include "core/pkg/client/closerregistry.h"
#include "core/pkg/client/entitycache.h"
#include "core/pkg/client/entityrepo.h"
#include "core/pkg/client/entitystoragerepo.h"
#include "core/pkg/client/indexrepo.h"
#include "core/pkg/client/invoker.h"
#include "core/pkg/client/lockedentitiescache.h"
#include "core/pkg/client/rawdatastream.h"
#include "core/pkg/client/recordrepo.h"
#include "core/pkg/client/reverseindexrepo.h"
#include "core/pkg/client/snapshotrepo.h"
#include "core/pkg/client/stream.h"
#include "helpers/stringslice/sync.h"
#include "ozt/engine.h"
#include "ozt/rule_set.h"
#include "plugin-api/entity.h"

namespace core::client {

// The program's settings that change what the core does, read from the environment once at the
// program's start and handed down in the bundle; a package never reads the environment itself.
// The defaults are those of a program that sets nothing.
struct Settings {
  // A submitted record whose ID is stored already becomes its next version (the server program
  // always asks for it); otherwise a submission naming a stored ID is ignored, unless it
  // rectifies state.
  bool update_records = false;
  // Entity files are written gzip-compressed, their keys ending ".gz" (ENTITY_FILE_COMPRESSION
  // "gzip").
  bool compress_entity_files = false;
};

// The outside dependencies shared by a base store and every store derived from it. Any may be
// absent.
struct Dependencies {
  Settings settings;
  std::shared_ptr<client::EntityRepo> entity_repo;
  std::shared_ptr<client::RecordRepo> record_repo;
  std::shared_ptr<client::IndexRepo> index_repo;
  std::shared_ptr<client::ReverseIndexRepo> reverse_index_repo;
  std::shared_ptr<client::EntityLoader> entity_loader;
  std::shared_ptr<client::EntitySaver> entity_saver;
  std::shared_ptr<client::EntityDeleter> entity_deleter;
  std::shared_ptr<client::ExecutionPlanRepo> execution_plan_repo;
  std::shared_ptr<client::Stream> entity_stream;
  std::shared_ptr<client::RawDataStream> raw_data_stream;
  std::shared_ptr<client::RawDataStream> serial_raw_data_stream;
  std::shared_ptr<client::Invoker> remove_connection_ban_invoker;  // never set in this system
  std::shared_ptr<client::SnapshotRepo> snapshot_repo;
  std::shared_ptr<client::LockedEntitiesCache> locked_entities_cache;
  std::shared_ptr<const ozt::Engine> ozt_engine;
  // What assembly derived from large entities' stored versions (headers, consistency indexes).
  std::shared_ptr<entitystate::Cache> entity_states = std::make_shared<entitystate::Cache>();
  // The length of the last plan text made for these stores: plans are of much the same length, so
  // the next one's buffer is given that room at once. Only a hint.
  std::shared_ptr<std::atomic<size_t>> plan_size_hint = std::make_shared<std::atomic<size_t>>(0);
};

// The rule sets of one mutation group; Dedup is absent for a group without a deduplicate set.
struct RuleSetGroup {
  ozt::RuleSet Index;
  ozt::RuleSet Link;
  ozt::RuleSet Dedup;
};
using RuleSetGroups = std::map<std::string, RuleSetGroup>;  // by group name

class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::shared_ptr<client::Dependencies> dependencies;  // never absent after NewStore
  RuleSetGroups mutation_rule_set_groups;
  ozt::RuleSet search_rule_set;                        // absent unless an option sets it
  ozt::RuleSet consistency_rule_set;                   // absent unless an option sets it
  std::string lock;                                    // random version-4 UUID of this store
  helpers::stringslice::Synchronized locked_entities;  // entities this store locked, in order
  client::EntityCache entity_cache;
  client::CloserRegistry closer_registry;
  plugin_api::Features features;

  // The shared bundle; only valid after NewStore. Writable only through a store being built (an
  // option) or one that is not shared as const.
  client::Dependencies& Deps() { return *dependencies; }
  const client::Dependencies& Deps() const { return *dependencies; }
};

using StoreOption = std::function<void(Store&)>;

// A store with an empty bundle, a fresh lock ID, and empty lists, cache and registry, changed by
// the options in order.
std::shared_ptr<Store> NewStore(const std::vector<StoreOption>& options = {});

StoreOption WithEntityRepo(std::shared_ptr<EntityRepo> repo);
StoreOption WithRecordRepo(std::shared_ptr<RecordRepo> repo);
StoreOption WithIndexRepo(std::shared_ptr<IndexRepo> repo);
StoreOption WithReverseIndexRepo(std::shared_ptr<ReverseIndexRepo> repo);
// Sets the loader, saver and deleter to this one storage (absent clears all three).
StoreOption WithEntityStorageRepo(std::shared_ptr<EntityStorageRepo> repo);
StoreOption WithExecutionPlanRepo(std::shared_ptr<ExecutionPlanRepo> repo);
StoreOption WithEntityStream(std::shared_ptr<Stream> stream);
StoreOption WithSnapshotRepo(std::shared_ptr<SnapshotRepo> repo);
StoreOption WithLockedEntitiesCache(std::shared_ptr<LockedEntitiesCache> cache);
StoreOption WithRawDataStream(std::shared_ptr<RawDataStream> stream);
StoreOption WithSerialRawDataStream(std::shared_ptr<RawDataStream> stream);
StoreOption WithOZTEngine(std::shared_ptr<const ozt::Engine> engine);
StoreOption WithSettings(Settings settings);
StoreOption WithFeatures(const plugin_api::Features& features);
StoreOption WithOptions(std::vector<StoreOption> options);
// Shares base's bundle and copies its rule sets; base must outlive the option's application.
StoreOption WithBaseStore(const Store& base);

// The engine's search rule set of the group (empty: "default"). Throws "expected configuration
// for SearchRuleSetIDs" when the engine has no search rule set, and "missing default search rule
// set configuration in SearchRuleSetIDs" when it lacks the group.
StoreOption WithSearchRules(const std::string& group);
// Every mutation group of the engine. Throws "expected configuration for mutationRuleSetGroups"
// without any group, "missing link rule set configuration in mutationRuleSetGroups" and "missing
// deduplicate rule set configuration in mutationRuleSetGroups" for a group lacking that entry.
StoreOption WithMutatorRules();
// The engine's consistency rule set of the group "default", or none.
StoreOption WithConsistencyRules();

}  // namespace core::client
