#include "core/pkg/client/store.h"

#include "platform/uuid/uuid.h"

namespace core::client {

std::shared_ptr<Store> NewStore(const std::vector<StoreOption>& options) {
  auto store = std::make_shared<Store>();
  store->Dependencies = std::make_shared<client::Dependencies>();
  store->Lock = platform::uuid::New();
  for (const StoreOption& option : options) option(*store);
  return store;
}

StoreOption WithEntityRepo(std::shared_ptr<EntityRepo> repo) {
  return [repo](Store& s) { s->EntityRepo = repo; };
}

StoreOption WithRecordRepo(std::shared_ptr<RecordRepo> repo) {
  return [repo](Store& s) { s->RecordRepo = repo; };
}

StoreOption WithIndexRepo(std::shared_ptr<IndexRepo> repo) {
  return [repo](Store& s) { s->IndexRepo = repo; };
}

StoreOption WithReverseIndexRepo(std::shared_ptr<ReverseIndexRepo> repo) {
  return [repo](Store& s) { s->ReverseIndexRepo = repo; };
}

StoreOption WithEntityStorageRepo(std::shared_ptr<EntityStorageRepo> repo) {
  return [repo](Store& s) {
    s->EntityLoader = repo;
    s->EntitySaver = repo;
    s->EntityDeleter = repo;
  };
}

StoreOption WithExecutionPlanRepo(std::shared_ptr<ExecutionPlanRepo> repo) {
  return [repo](Store& s) { s->ExecutionPlanRepo = repo; };
}

StoreOption WithEntityStream(std::shared_ptr<Stream> stream) {
  return [stream](Store& s) { s->EntityStream = stream; };
}

StoreOption WithSnapshotRepo(std::shared_ptr<SnapshotRepo> repo) {
  return [repo](Store& s) { s->SnapshotRepo = repo; };
}

StoreOption WithLockedEntitiesCache(std::shared_ptr<LockedEntitiesCache> cache) {
  return [cache](Store& s) { s->LockedEntitiesCache = cache; };
}

StoreOption WithFeatures(const plugin_api::Features& features) {
  return [features](Store& s) { s.Features = features; };
}

StoreOption WithOptions(std::vector<StoreOption> options) {
  return [options = std::move(options)](Store& s) {
    for (const StoreOption& option : options) option(s);
  };
}

StoreOption WithBaseStore(const Store& base) {
  return [&base](Store& s) {
    s.Dependencies = base.Dependencies;
    s.MutationRuleSetGroups = base.MutationRuleSetGroups;
    s.SearchRuleSet = base.SearchRuleSet;
    s.ConsistencyRuleSet = base.ConsistencyRuleSet;
  };
}

}  // namespace core::client
