/*
 * Builds a store by running a list of option functions over a fresh one. Each With function only
 * captures its arguments and returns a closure; nothing changes until NewStore calls it. Most
 * closures write through Deps() into the bundle, while the features, rule sets and bundle pointer
 * are set on the store itself. Order therefore matters, both between two options for one field and
 * around WithBaseStore.
 */
#include "core/pkg/client/store.h"

#include "platform/uuid/uuid.h"

namespace core::client {

std::shared_ptr<Store> NewStore(const std::vector<StoreOption>& options) {
  auto store = std::make_shared<Store>();
  // The bundle must exist before the loop, because the dependency options dereference it through
  // Deps().
  store->dependencies = std::make_shared<client::Dependencies>();
  store->lock = platform::uuid::New();
  for (const StoreOption& option : options) option(*store);
  return store;
}

StoreOption WithEntityRepo(std::shared_ptr<EntityRepo> repo) {
  return [repo](Store& s) { s.Deps().entity_repo = repo; };
}

StoreOption WithRecordRepo(std::shared_ptr<RecordRepo> repo) {
  return [repo](Store& s) { s.Deps().record_repo = repo; };
}

StoreOption WithIndexRepo(std::shared_ptr<IndexRepo> repo) {
  return [repo](Store& s) { s.Deps().index_repo = repo; };
}

StoreOption WithReverseIndexRepo(std::shared_ptr<ReverseIndexRepo> repo) {
  return [repo](Store& s) { s.Deps().reverse_index_repo = repo; };
}

StoreOption WithEntityStorageRepo(std::shared_ptr<EntityStorageRepo> repo) {
  return [repo](Store& s) {
    // One object serves all three roles, so what the saver writes is what the loader and deleter
    // work on.
    s.Deps().entity_loader = repo;
    s.Deps().entity_saver = repo;
    s.Deps().entity_deleter = repo;
  };
}

StoreOption WithExecutionPlanRepo(std::shared_ptr<ExecutionPlanRepo> repo) {
  return [repo](Store& s) { s.Deps().execution_plan_repo = repo; };
}

StoreOption WithEntityStream(std::shared_ptr<Stream> stream) {
  return [stream](Store& s) { s.Deps().entity_stream = stream; };
}

StoreOption WithSnapshotRepo(std::shared_ptr<SnapshotRepo> repo) {
  return [repo](Store& s) { s.Deps().snapshot_repo = repo; };
}

StoreOption WithLockedEntitiesCache(std::shared_ptr<LockedEntitiesCache> cache) {
  return [cache](Store& s) { s.Deps().locked_entities_cache = cache; };
}

StoreOption WithRawDataStream(std::shared_ptr<RawDataStream> stream) {
  return [stream](Store& s) { s.Deps().raw_data_stream = stream; };
}

StoreOption WithSerialRawDataStream(std::shared_ptr<RawDataStream> stream) {
  return [stream](Store& s) { s.Deps().serial_raw_data_stream = stream; };
}

StoreOption WithSettings(Settings settings) {
  return [settings](Store& s) { s.Deps().settings = settings; };
}

StoreOption WithFeatures(const plugin_api::Features& features) {
  return [features](Store& s) { s.features = features; };
}

StoreOption WithOptions(std::vector<StoreOption> options) {
  return [options = std::move(options)](Store& s) {
    for (const StoreOption& option : options) option(s);
  };
}

StoreOption WithBaseStore(const Store& base) {
  return [&base](Store& s) {
    // Swaps the whole bundle pointer, so dependencies set by earlier options are lost to this
    // store. The lock, features, locked entities and entity cache are not taken over: they stay
    // the new store's own.
    s.dependencies = base.dependencies;
    s.mutation_rule_set_groups = base.mutation_rule_set_groups;
    s.search_rule_set = base.search_rule_set;
    s.consistency_rule_set = base.consistency_rule_set;
  };
}

}  // namespace core::client
