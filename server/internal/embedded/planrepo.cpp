#include "server/internal/embedded/planrepo.h"

#include "platform/log/log.h"
#include "server/internal/embedded/keys.h"
#include "server/internal/embedded/kv.h"

namespace server::internal::embedded {
namespace {

using platform::errors::Error;

class PlanWriter : public platform::io::WriteCloser {
 public:
  PlanWriter(std::shared_ptr<Store> store, std::string key)
      : store_(std::move(store)), key_(std::move(key)) {}

  void Write(std::string_view data) override {
    if (closed_) throw Error("writer is already closed");
    content_.append(data);
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    Retirement* retirement = store_->retirement();
    // With a retirement the plan needs no flush of its own (planrepo.h).
    WriteBatch(
        *store_, [&](Txn& txn) { txn.Put(key_, content_); },
        retirement != nullptr ? Flush::kStore : Flush::kNow);
    if (retirement != nullptr) retirement->PlanStored(key_);
    content_.clear();
  }

 private:
  std::shared_ptr<Store> store_;
  std::string key_;      // the stored key, prefix included
  std::string content_;  // the bytes written so far
  bool closed_ = false;
};

}  // namespace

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
  std::optional<std::string> content;
  ReadSnapshot(*store_, [&](Txn& txn) { content = txn.Get(stored); });
  if (!content) throw platform::errors::Errorf("no such key found: {}", key);
  return std::make_unique<platform::io::StringReader>(std::move(*content));
}

std::unique_ptr<platform::io::WriteCloser> ExecutionPlanRepo::NewWriter(const Context&,
                                                                        const std::string& key) {
  return std::make_unique<PlanWriter>(store_, PlanKey(key));
}

std::vector<std::string> ExecutionPlanRepo::Keys(const Context&) {
  std::vector<std::string> keys;
  ReadSnapshot(*store_, [&](Txn& txn) {
    txn.ForEachKey(kPlanPrefix, [&](std::string_view key) {
      keys.emplace_back(key.substr(kPlanPrefix.size()));
    });
  });
  return keys;
}

std::shared_ptr<ExecutionPlanRepo> NewExecutionPlanRepo(std::shared_ptr<Store> store) {
  return std::make_shared<ExecutionPlanRepo>(std::move(store));
}

}  // namespace server::internal::embedded
