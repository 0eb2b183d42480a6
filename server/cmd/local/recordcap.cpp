#include "server/cmd/local/recordcap.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>
#include <variant>

#include "platform/errors/errors.h"

namespace server::cmd::local {
namespace {

using platform::errors::Error;

class RepoRecords : public StoredRecords {
 public:
  explicit RepoRecords(std::shared_ptr<server::internal::embedded::RecordRepo> repo)
      : repo_(std::move(repo)) {}

  int64_t Count(const Context& ctx) override { return repo_->Count(ctx); }

  std::vector<std::string> Stored(const Context& ctx,
                                  const std::vector<std::string>& ids) override {
    std::vector<std::string> out;
    for (auto& entry : repo_->FindAllBy(ctx, ids)) out.push_back(std::move(entry.ID));
    return out;
  }

 private:
  std::shared_ptr<server::internal::embedded::RecordRepo> repo_;
};

// A sum of two 64-bit numbers in decimal, exact whatever their size.
std::string Decimal(__int128 value) {
  if (value == 0) return "0";
  bool negative = value < 0;
  unsigned __int128 magnitude =
      negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  std::string digits;
  while (magnitude > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  if (negative) digits.insert(digits.begin(), '-');
  return digits;
}

bool IsDryRun(const plugin_api::dispatcher::SubmitWithPreviewInput& input) {
  return input.DryRun.has_value() && *input.DryRun;
}

}  // namespace

std::shared_ptr<StoredRecords> StoredRecordsOf(
    std::shared_ptr<server::internal::embedded::RecordRepo> repo) {
  return std::make_shared<RepoRecords>(std::move(repo));
}

CappingDispatcher::CappingDispatcher(std::shared_ptr<plugin_api::dispatcher::Dispatcher> inner,
                                     std::shared_ptr<StoredRecords> stored, int64_t other,
                                     int64_t limit)
    : inner_(std::move(inner)), stored_(std::move(stored)), other_(other), limit_(limit) {
  try {
    count_ = stored_->Count(Context::Background());
  } catch (const Error& err) {
    throw platform::errors::Wrapf(err, "seed record count: {}", err.Text());
  }
}

std::vector<std::string> CappingDispatcher::NewIDs(const Context& ctx,
                                                   const std::vector<plugin_api::Record>& records) {
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (const auto& record : records) {
    if (seen.insert(record.ID).second) ids.push_back(record.ID);
  }
  if (ids.empty()) return ids;
  std::vector<std::string> stored;
  try {
    stored = stored_->Stored(ctx, ids);
  } catch (const Error&) {
    return ids;
  }
  std::unordered_set<std::string> known(stored.begin(), stored.end());
  std::erase_if(ids, [&](const std::string& id) { return known.contains(id); });
  return ids;
}

void CappingDispatcher::Reserve(const std::vector<std::string>& ids) {
  auto n = static_cast<int64_t>(ids.size());
  // No records take no room, even when others already hold more than the limit.
  if (n == 0) return;
  platform::concurrency::MutexLock lock(mu_);
  __int128 used = static_cast<__int128>(count_) + other_;
  if (used + n > limit_) {
    throw platform::errors::Errorf(
        "record capacity limit reached: {} of {} records used across all instances, cannot add "
        "{} more",
        Decimal(used), limit_, n);
  }
  count_ += n;
  for (const auto& id : ids) ++unseen_[id];
  unseen_total_ += n;
}

void CappingDispatcher::Release(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  platform::concurrency::MutexLock lock(mu_);
  count_ -= static_cast<int64_t>(ids.size());
  for (const auto& id : ids) {
    auto it = unseen_.find(id);
    if (it == unseen_.end()) continue;  // a recount found it stored meanwhile
    --unseen_total_;
    if (--it->second == 0) unseen_.erase(it);
  }
}

void CappingDispatcher::Reconcile(int64_t reserved, int64_t actual) {
  if (reserved == actual) return;
  platform::concurrency::MutexLock lock(mu_);
  count_ += actual - reserved;
}

void CappingDispatcher::Recount(const Context& ctx) {
  std::unordered_map<std::string, int64_t> seen;
  uint64_t started = 0;
  {
    platform::concurrency::MutexLock lock(mu_);
    seen = unseen_;
    started = ++recounts_started_;
  }
  std::vector<std::string> ids;
  ids.reserve(seen.size());
  for (const auto& [id, n] : seen) ids.push_back(id);
  int64_t rows = 0;
  std::vector<std::string> stored;
  try {
    // Asked before the rows are counted: a record stored in between is then counted twice (too
    // much room held) rather than not at all (too much room given).
    stored = stored_->Stored(ctx, ids);
    rows = stored_->Count(ctx);
  } catch (const Error&) {
    return;  // the count stays as it was
  }
  platform::concurrency::MutexLock lock(mu_);
  for (const auto& id : stored) {
    auto it = unseen_.find(id);
    auto was = seen.find(id);
    if (it == unseen_.end() || was == seen.end()) continue;
    int64_t drop = std::min(it->second, was->second);
    was->second = 0;  // an ID found twice drops once
    unseen_total_ -= drop;
    it->second -= drop;
    if (it->second == 0) unseen_.erase(it);
  }
  // A recount that began later has read the rows later: a slower, earlier one (a request's, while
  // the worker's follows a disassembly) must not put back what it read before.
  if (started < recount_applied_) return;
  recount_applied_ = started;
  count_ = rows + unseen_total_;
}

plugin_api::dispatcher::AssemblyStatusOutput CappingDispatcher::AssemblyStatus(const Context& ctx) {
  return inner_->AssemblyStatus(ctx);
}

plugin_api::dispatcher::DisassembleOutput CappingDispatcher::Disassemble(
    const Context& ctx, const plugin_api::dispatcher::DisassembleInput& input) {
  // Noted before it is passed on: the core may finish it before Disassemble returns.
  {
    platform::concurrency::MutexLock lock(mu_);
    queued_disassemblies_.push_back(input);
  }
  plugin_api::dispatcher::DisassembleOutput out;
  try {
    out = inner_->Disassemble(ctx, input);
  } catch (...) {
    platform::concurrency::MutexLock lock(mu_);
    if (auto it = std::find(queued_disassemblies_.begin(), queued_disassemblies_.end(), input);
        it != queued_disassemblies_.end()) {
      queued_disassemblies_.erase(it);
    }
    throw;
  }
  Recount(ctx);
  return out;
}

void CappingDispatcher::AssemblyDone(const plugin_api::dispatcher::AssembleEvent& event) {
  if (!event.Payload) return;
  if (const auto* records = std::get_if<std::vector<plugin_api::Record>>(&*event.Payload)) {
    // The core is done with these records: they are stored rows now (or, if the work failed, take
    // no room). Left among the unseen, a record removed again before any recount saw it stored
    // would stay counted on top of the rows for good.
    platform::concurrency::MutexLock lock(mu_);
    for (const plugin_api::Record& record : *records) {
      auto it = unseen_.find(record.ID);
      if (it == unseen_.end()) continue;
      --unseen_total_;
      if (--it->second == 0) unseen_.erase(it);
    }
    return;
  }
  if (event.Type != plugin_api::dispatcher::kDisassemble) return;
  const plugin_api::dispatcher::DisassembleInput& request = event.DisassembleRequest();
  {
    platform::concurrency::MutexLock lock(mu_);
    auto it = std::find(queued_disassemblies_.begin(), queued_disassemblies_.end(), request);
    // The core's own disassemblies (of outdated versions) leave the rows as they are.
    if (it == queued_disassemblies_.end()) return;
    queued_disassemblies_.erase(it);
  }
  Recount(Context::Background());
}

plugin_api::dispatcher::EntityOutput CappingDispatcher::Entity(
    const Context& ctx, const plugin_api::dispatcher::EntityInput& input) {
  return inner_->Entity(ctx, input);
}

plugin_api::dispatcher::EntityOutput CappingDispatcher::EntityByRecord(
    const Context& ctx, const plugin_api::dispatcher::EntityByRecordInput& input) {
  return inner_->EntityByRecord(ctx, input);
}

void CappingDispatcher::RemoveConnectionBan(
    const Context& ctx, const plugin_api::dispatcher::RemoveConnectionBanInput& input) {
  inner_->RemoveConnectionBan(ctx, input);
}

plugin_api::dispatcher::SearchOutput CappingDispatcher::Search(
    const Context& ctx, const plugin_api::dispatcher::SearchInput& input) {
  return inner_->Search(ctx, input);
}

plugin_api::dispatcher::SubmitOutput CappingDispatcher::Submit(
    const Context& ctx, plugin_api::dispatcher::SubmitInput input) {
  std::vector<std::string> ids = NewIDs(ctx, input.Records);
  Reserve(ids);
  const auto submitted = static_cast<int64_t>(input.Records.size());
  plugin_api::dispatcher::SubmitOutput out;
  try {
    out = inner_->Submit(ctx, std::move(input));
  } catch (...) {
    Release(ids);
    throw;
  }
  // The core answers every record it accepted, updates included: only a difference from the
  // records submitted is corrected.
  Reconcile(submitted, out.RecordsAdded);
  return out;
}

plugin_api::dispatcher::SubmitWithPreviewOutput CappingDispatcher::SubmitWithPreview(
    const Context& ctx, const plugin_api::dispatcher::SubmitWithPreviewInput& input) {
  if (IsDryRun(input)) return inner_->SubmitWithPreview(ctx, input);
  std::vector<std::string> ids = NewIDs(ctx, input.Records);
  Reserve(ids);
  try {
    return inner_->SubmitWithPreview(ctx, input);
  } catch (...) {
    Release(ids);
    throw;
  }
}

std::shared_ptr<CappingDispatcher> NewCappingDispatcher(
    std::shared_ptr<plugin_api::dispatcher::Dispatcher> inner,
    std::shared_ptr<server::internal::embedded::RecordRepo> repo, int64_t other, int64_t limit) {
  return std::make_shared<CappingDispatcher>(std::move(inner), StoredRecordsOf(std::move(repo)),
                                             other, limit);
}

}  // namespace server::cmd::local
