#include "core/pkg/client/indexrepo.h"

#include <functional>

#include "core/pkg/client/reverseindexrepo.h"
#include "platform/concurrency/shared_pool.h"
#include "platform/concurrency/thread_pool.h"

namespace core::client {
namespace {

// Runs create once per entry on the shared pool and waits for all of them.
void CreateEach(
    const std::map<std::string, std::vector<std::string>>& entries,
    const std::function<void(const std::string&, const std::vector<std::string>&)>& create) {
  std::vector<std::function<void()>> tasks;
  tasks.reserve(entries.size());
  for (const auto& entry : entries) {
    tasks.emplace_back([&create, &entry] { create(entry.first, entry.second); });
  }
  platform::concurrency::SharedPool().RunAll(std::move(tasks));
}

}  // namespace

void IndexRepo::CreateAll(const Context& ctx,
                          const std::map<std::string, std::vector<std::string>>& values_by_key) {
  CreateEach(values_by_key, [&](const std::string& key, const std::vector<std::string>& values) {
    Create(ctx, key, values);
  });
}

void ReverseIndexRepo::CreateAll(
    const Context& ctx, const std::map<std::string, std::vector<std::string>>& keys_by_id) {
  CreateEach(keys_by_id, [&](const std::string& id, const std::vector<std::string>& keys) {
    Create(ctx, id, keys);
  });
}

}  // namespace core::client
