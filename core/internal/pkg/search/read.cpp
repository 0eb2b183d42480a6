/*
 * Prepares stored entities for one attempt of a read, in a store that lives as long as the
 * attempt. OpenFiles comes first and puts a file backed by an already opened reader on each
 * entity; ReadHeaders and ReadRecords then work on those same entities. CreateRecordVersionFilter
 * needs the headers, as it walks their graphs. A failed open is returned as a Raced value, not
 * thrown, so that Consistently can repeat the attempt, with PauseAfter between tries.
 */
#include "core/internal/pkg/search/read.h"

#include <map>

#include "core/internal/pkg/enrich/enrich.h"
#include "core/internal/pkg/entio/entio.h"
#include "platform/log/log.h"
#include "plugin-api/record_id.h"

namespace core::search::internal {

namespace errors = platform::errors;

namespace {

// Hands out a reader opened beforehand for its key, once; any other request goes to the storage.
// A reader never handed out is closed with the loader.
class OpenedLoader final : public client::EntityLoader {
 public:
  OpenedLoader(std::shared_ptr<client::EntityLoader> storage, std::string key,
               std::unique_ptr<platform::io::ReadCloser> opened)
      : storage_(std::move(storage)), key_(std::move(key)), opened_(std::move(opened)) {}
  ~OpenedLoader() override {
    if (!opened_) return;
    try {
      opened_->Close();
    } catch (...) {
      // Nothing was read from it; there is nothing to report to.
    }
  }
  OpenedLoader(const OpenedLoader&) = delete;
  OpenedLoader& operator=(const OpenedLoader&) = delete;

  std::unique_ptr<platform::io::ReadCloser> NewReader(const Context& ctx,
                                                      const std::string& key) override {
    // Moving out leaves opened_ null: a second request for the key then goes to the storage, and
    // the destructor does not close a reader the caller now owns.
    if (opened_ && key == key_) return std::move(opened_);
    return storage_->NewReader(ctx, key);
  }
  std::string Describe(const std::string& key) const override { return storage_->Describe(key); }

 private:
  std::shared_ptr<client::EntityLoader> storage_;
  std::string key_;
  std::unique_ptr<platform::io::ReadCloser> opened_;  // until handed out
};

}  // namespace

void PauseAfter(const Context& ctx, int attempt) {
  // Attempts 1 to 4 pause 10, 30, 60 and 100 ms, so five tries wait 200 ms in all. One of two
  // neighbouring numbers is even, so the division is exact.
  const auto pause = std::chrono::milliseconds(10) * (attempt * (attempt + 1) / 2);
  if (!ctx.SleepFor(pause)) ctx.ThrowIfDone();
}

OperationStore::OperationStore(const client::Store& base, const Options& options) {
  std::vector<client::StoreOption> store_options{client::WithBaseStore(base)};
  store_options.insert(store_options.end(), options.store_options.begin(),
                       options.store_options.end());
  store_ = client::NewStore(store_options);
}

OperationStore::~OperationStore() {
  // An exception leaving a destructor would end the program, so a failed close is only logged and
  // the answer or error under way stands.
  try {
    store_->closer_registry.Close();
  } catch (const errors::Error& err) {
    platform::log::Warn().Err(err).Msg("failed to close the entity files of a read");
  }
}

std::optional<Raced> OpenFiles(const Context& ctx, client::Store& store,
                               const model::EntityList& entities) {
  const std::shared_ptr<client::EntityLoader>& storage = store.Deps().entity_loader;
  for (const auto& entity : entities) {
    if (entity->S3Key.empty()) {
      return Raced{errors::Errorf("entity {} has no entity file", entity->ID)};
    }
    std::unique_ptr<platform::io::ReadCloser> opened;
    try {
      opened = storage->NewReader(ctx, entity->S3Key);
    } catch (const errors::Error& err) {
      // Files opened for earlier entities are already in the closer registry and are closed with
      // the store.
      return Raced{err};
    }
    entity->File = entio::Open(
        std::make_shared<OpenedLoader>(storage, entity->S3Key, std::move(opened)), entity->S3Key);
    store.closer_registry.Add(entity->File);
  }
  return std::nullopt;
}

void ReadHeaders(const Context& ctx, const model::EntityList& entities, const Options& options) {
  model::DecodeOptions decode;
  if (options.EdgesExplicitlyOff()) decode.hooks = model::SkipEdges();
  enrich::Header(ctx, entities, decode);
}

VersionFilter CreateRecordVersionFilter(const model::EntityList& entities) {
  VersionFilter filter;
  std::map<std::string, int64_t> highest;              // record ID -> highest version seen
  std::map<std::string, const model::Entity*> holder;  // record reference -> entity
  for (const auto& entity : entities) {
    if (!entity->Header || !entity->Header->Graph) continue;
    for (const std::string& node : entity->Header->Nodes()) {
      // emplace keeps the first holder, so a later entity with the same node is compared against
      // it.
      auto [held, first] = holder.emplace(node, entity.get());
      if (!first && held->second != entity.get() && !filter.shared_node) {
        filter.shared_node = node;
      }
      const plugin_api::RecordRef ref = plugin_api::ParseRecordID(node);
      // Versions are compared across all entities of the list. Versions 1, 3, 2 of a record leave
      // 3 as highest and 1 and 2 outdated.
      auto [top, inserted] = highest.emplace(ref.ID, ref.Version);
      if (inserted) continue;
      // An equal version counts as outdated too, as when two entities hold the same node;
      // SearchOnce therefore checks shared_node before it uses outdated.
      if (ref.Version <= top->second) {
        filter.outdated[ref.ID].push_back(ref.Version);
      } else {
        filter.outdated[ref.ID].push_back(top->second);
        top->second = ref.Version;
      }
    }
  }
  return filter;
}

void ReadRecords(const Context& ctx, const model::EntityList& entities) {
  enrich::Records(ctx, entities);
}

}  // namespace core::search::internal
