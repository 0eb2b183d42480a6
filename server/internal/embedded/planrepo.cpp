#include "server/internal/embedded/planrepo.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/log/log.h"
#include "server/internal/embedded/keys.h"
#include "server/internal/embedded/kv.h"

namespace server::internal::embedded {
namespace {

using platform::errors::Error;

// A stored plan: "#" + its order (20 decimal digits) + a line break, then the plan's bytes. Values
// without the line are plans of an earlier form, ordered first.
constexpr size_t kOrderLine = 22;

struct StoredPlan {
  uint64_t order = 0;
  std::string_view content;
};

StoredPlan Parse(std::string_view value) {
  StoredPlan plan{.order = 0, .content = value};
  if (value.size() < kOrderLine || value[0] != '#' || value[kOrderLine - 1] != '\n') return plan;
  uint64_t order = 0;
  auto [end, ec] = std::from_chars(value.data() + 1, value.data() + kOrderLine - 1, order);
  if (ec != std::errc() || end != value.data() + kOrderLine - 1) return plan;
  return StoredPlan{.order = order, .content = value.substr(kOrderLine)};
}

// Stores content as the plan under stored_key (prefix included); a plan stored again keeps its
// place in the order.
void StorePlan(Store& store, const std::string& stored_key, std::atomic<uint64_t>& next,
               std::string_view content) {
  std::optional<uint64_t> order;
  // One read of the latest state: only the run of this plan writes its key, so no snapshot (which
  // takes the database's lock to make and again to release) is needed.
  ReadLatest(store, [&](Txn& txn) {
    if (std::optional<std::string> stored = txn.Get(stored_key)) order = Parse(*stored).order;
  });
  if (!order) order = next.fetch_add(1);
  const std::string line = fmt::format("#{:020d}\n", *order);
  Retirement* retirement = store.retirement();
  // A batch entry is its type, the lengths of key and value, then their bytes.
  constexpr size_t kEntryOverhead = 16;
  // With a retirement the plan needs no flush of its own (planrepo.h).
  WriteBatch(
      store, [&](Txn& txn) { txn.Put(stored_key, line, content); },
      retirement != nullptr ? Flush::kStore : Flush::kNow,
      stored_key.size() + line.size() + content.size() + kEntryOverhead);
  if (retirement != nullptr) retirement->PlanStored(stored_key);
}

class PlanWriter : public platform::io::WriteCloser {
 public:
  PlanWriter(std::shared_ptr<Store> store, std::string key,
             std::shared_ptr<std::atomic<uint64_t>> next)
      : store_(std::move(store)), key_(std::move(key)), next_(std::move(next)) {}

  void Write(std::string_view data) override {
    if (closed_) throw Error("writer is already closed");
    content_.append(data);
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    StorePlan(*store_, key_, *next_, content_);
    content_.clear();
  }

 private:
  std::shared_ptr<Store> store_;
  std::string key_;  // the stored key, prefix included
  std::shared_ptr<std::atomic<uint64_t>> next_;
  std::string content_;  // the bytes written so far
  bool closed_ = false;
};

// The stored plans' keys (prefix dropped) in their order.
std::vector<std::string> OrderedKeys(Store& store) {
  std::vector<std::pair<uint64_t, std::string>> plans;
  ReadSnapshot(store, [&](Txn& txn) {
    std::vector<std::string> keys;
    txn.ForEachKey(kPlanPrefix, [&](std::string_view key) { keys.emplace_back(key); });
    for (std::string& key : keys) {
      std::optional<std::string> value = txn.Get(key);
      if (!value) continue;
      plans.emplace_back(Parse(*value).order, key.substr(kPlanPrefix.size()));
    }
  });
  std::sort(plans.begin(), plans.end());
  std::vector<std::string> keys;
  keys.reserve(plans.size());
  for (auto& [order, key] : plans) keys.push_back(std::move(key));
  return keys;
}

}  // namespace

ExecutionPlanRepo::ExecutionPlanRepo(std::shared_ptr<Store> store)
    : store_(std::move(store)), next_(std::make_shared<std::atomic<uint64_t>>(1)) {
  uint64_t next = 1;
  ReadSnapshot(*store_, [&](Txn& txn) {
    std::vector<std::string> keys;
    txn.ForEachKey(kPlanPrefix, [&](std::string_view key) { keys.emplace_back(key); });
    for (const std::string& key : keys) {
      if (std::optional<std::string> value = txn.Get(key)) {
        next = std::max(next, Parse(*value).order + 1);
      }
    }
  });
  next_->store(next);
}

void ExecutionPlanRepo::DeleteAsync(const Context&, const std::string& key) {
  try {
    std::string stored = PlanKey(key);
    if (Retirement* retirement = store_->retirement()) {
      retirement->RetirePlan(stored);
      return;
    }
    // Not flushed at once: should a crash of the machine take the deletion with it, the plan is
    // resumed at the next start and finds its work done.
    WriteBatch(*store_, [&](Txn& txn) { txn.Delete(stored); });
  } catch (const Error& err) {
    // The contract reports nothing; a plan left behind is resumed and finds its work done.
    platform::log::Warn().Err(err).Field("planKey", key).Msg("could not delete execution plan");
  }
}

std::unique_ptr<platform::io::ReadCloser> ExecutionPlanRepo::NewReader(const Context&,
                                                                       const std::string& key) {
  std::string stored = PlanKey(key);
  std::optional<std::string> value;
  ReadSnapshot(*store_, [&](Txn& txn) { value = txn.Get(stored); });
  if (!value) {
    throw platform::errors::Wrapf(core::client::NoSuchKey(), "no such key found: {}", key);
  }
  return std::make_unique<platform::io::StringReader>(std::string(Parse(*value).content));
}

std::unique_ptr<platform::io::WriteCloser> ExecutionPlanRepo::NewWriter(const Context&,
                                                                        const std::string& key) {
  return std::make_unique<PlanWriter>(store_, PlanKey(key), next_);
}

void ExecutionPlanRepo::Put(const Context&, const std::string& key, std::string text) {
  StorePlan(*store_, PlanKey(key), *next_, text);
}

std::vector<std::string> ExecutionPlanRepo::Keys(const Context&) { return OrderedKeys(*store_); }

std::shared_ptr<ExecutionPlanRepo> NewExecutionPlanRepo(std::shared_ptr<Store> store) {
  return std::make_shared<ExecutionPlanRepo>(std::move(store));
}

}  // namespace server::internal::embedded
