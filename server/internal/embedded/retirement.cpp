#include "server/internal/embedded/retirement.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/errors/errors.h"
#include "platform/io/beneath.h"
#include "platform/log/log.h"
#include "server/internal/embedded/keys.h"
#include "server/internal/embedded/kv.h"
#include "server/internal/embedded/store.h"

namespace server::internal::embedded {
namespace {

using platform::concurrency::MutexLock;
using platform::errors::Error;

// Work a pass takes at most before it starts without waiting out the linger.
constexpr size_t kPassSize = 4096;
// Deleted plans kept in memory until a flush of the log carries them; past this a pass flushes it.
constexpr size_t kDeletedBound = 4096;
// The pause before a pass that failed is repeated.
constexpr std::chrono::seconds kRetryPause{1};

}  // namespace

Retirement::Retirement(Store& store, std::string entity_files)
    : store_(store), entity_files_(std::move(entity_files)) {
  std::vector<std::string> stored;
  ReadSnapshot(store_, [&](Txn& txn) {
    txn.ForEachKey(kPlanPrefix, [&](std::string_view key) { stored.emplace_back(key); });
  });
  {
    MutexLock lock(mu_);
    for (std::string& key : stored) live_.emplace(std::move(key), 0);
  }
  task_ = std::thread([this] { Loop(); });
}

Retirement::~Retirement() {
  try {
    Close();
  } catch (const Error&) {
    // Nothing to report to at destruction; what was not retired runs again at the next start.
  }
}

void Retirement::PlanStored(const std::string& key) {
  MutexLock lock(mu_);
  if (stop_) return;
  live_.emplace(key, ++generation_);  // a plan stored again keeps its first generation
}

void Retirement::RetirePlan(const std::string& key) {
  MutexLock lock(mu_);
  if (stop_) return;
  plans_.push_back(key);
  WakeForWork();
}

void Retirement::RetireEntry(const std::string& key) {
  MutexLock lock(mu_);
  if (stop_) return;
  entries_.push_back(key);
  WakeForWork();
}

void Retirement::WakeForWork() {
  // The task waits for the first piece of work, then lingers until the deadline or a full pass:
  // waking it for anything in between would only make it wait again.
  const size_t waiting = plans_.size() + entries_.size();
  if (waiting == 1 || waiting >= kPassSize) changed_.SignalAll();
}

void Retirement::Remove(const std::string& rel) {
  MutexLock lock(mu_);
  if (stop_) return;
  removals_.push_back(Removal{.ticket = generation_, .rel = rel});
}

size_t Retirement::WaitingRemovals() const {
  MutexLock lock(mu_);
  return removals_.size();
}

uint64_t Retirement::LowWater() const {
  uint64_t low = std::numeric_limits<uint64_t>::max();
  for (const auto& [key, generation] : live_) low = std::min(low, generation);
  return low;
}

void Retirement::Loop() {
  MutexLock lock(mu_);
  for (;;) {
    while (!stop_ && plans_.empty() && entries_.empty()) {
      if (removals_.empty() || deleted_.empty()) {
        changed_.Wait(mu_);
        continue;
      }
      // Removals wait for deletions that a coming flush of the log carries.
      if (!changed_.WaitFor(mu_, kFlushedMarkInterval)) break;
    }
    if (stop_) return;
    const auto deadline = std::chrono::steady_clock::now() + kRetireLinger;
    const bool retired = !plans_.empty() || !entries_.empty();
    while (!stop_ && retired && plans_.size() + entries_.size() < kPassSize) {
      if (!changed_.WaitUntil(mu_, deadline)) break;
    }
    if (stop_) return;
    const uint64_t before = passes_;
    lock.Unlock();
    Pass(false);
    lock.Lock();
    // A pass that left its work pending failed: pause before the next attempt.
    if (passes_ == before && !stop_) changed_.WaitFor(mu_, kRetryPause);
  }
}

void Retirement::Flush() { Pass(true); }

void Retirement::Close() {
  {
    MutexLock lock(mu_);
    if (stop_) return;
    stop_ = true;
    changed_.SignalAll();
  }
  if (task_.joinable()) task_.join();
  Pass(true);
}

void Retirement::Pass(bool final) {
  MutexLock pass(pass_mu_);
  std::vector<std::string> plans;
  std::vector<std::string> entries;
  {
    MutexLock lock(mu_);
    plans.swap(plans_);
    entries.swap(entries_);
  }
  if (store_.WriteFailed()) {
    // Nothing more is written in this run: the work runs again at the next start.
    MutexLock lock(mu_);
    plans_.insert(plans_.begin(), plans.begin(), plans.end());
    entries_.insert(entries_.begin(), entries.begin(), entries.end());
    return;
  }
  if (!plans.empty() || !entries.empty()) {
    uint64_t written = 0;
    // In key order, each deletion is placed in the database's write buffer from where the one
    // before it went (the keys are close together there), not searched for from afar.
    std::sort(plans.begin(), plans.end());
    std::sort(entries.begin(), entries.end());
    try {
      WriteBatch(store_, [&](Txn& txn) {
        for (const std::string& key : plans) txn.Delete(key);
        for (const std::string& key : entries) txn.Delete(key);
      });
      written = store_.LatestSequence();
    } catch (const Error& err) {
      platform::log::Warn().Err(err).Msg(
          "could not retire finished work: it stays for the next attempt (or runs again at the "
          "next start)");
      MutexLock lock(mu_);
      plans_.insert(plans_.begin(), plans.begin(), plans.end());
      entries_.insert(entries_.begin(), entries.begin(), entries.end());
      return;
    }
    MutexLock lock(mu_);
    for (const std::string& key : plans) {
      if (live_.count(key) > 0) deleted_.emplace_back(key, written);
    }
  }
  bool flush_log = false;
  {
    MutexLock lock(mu_);
    const uint64_t synced = store_.SyncedTo();
    bool unsynced = false;
    for (const auto& [key, sequence] : deleted_) unsynced = unsynced || sequence > synced;
    flush_log = unsynced && ((final && !removals_.empty()) || deleted_.size() >= kDeletedBound);
  }
  if (flush_log) {
    try {
      store_.SyncLog();
    } catch (const Error& err) {
      platform::log::Warn().Err(err).Msg("could not flush the store's log");
    }
  }
  std::vector<std::string> ready;
  {
    MutexLock lock(mu_);
    const uint64_t synced = store_.SyncedTo();
    std::vector<std::pair<std::string, uint64_t>> unsynced;
    for (auto& deleted : deleted_) {
      if (deleted.second > synced) {
        unsynced.push_back(std::move(deleted));
      } else {
        live_.erase(deleted.first);
      }
    }
    deleted_.swap(unsynced);
    const uint64_t low = LowWater();
    while (!removals_.empty() && removals_.front().ticket < low) {
      ready.push_back(std::move(removals_.front().rel));
      removals_.pop_front();
    }
  }
  for (const std::string& rel : ready) {
    try {
      platform::io::RemoveFileBeneath(entity_files_, rel);
    } catch (const Error& err) {
      std::printf("could not remove entity file %s/%s: %s\n", entity_files_.c_str(), rel.c_str(),
                  err.Text().c_str());
      std::fflush(stdout);
    }
  }
  MutexLock lock(mu_);
  ++passes_;
  changed_.SignalAll();
}

}  // namespace server::internal::embedded
