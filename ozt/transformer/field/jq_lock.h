// The lock around the jq library, which is not safe for concurrent use: every call into it
// (compiling, running, tearing down) holds JqLock::Get(), one lock for the whole process.
//
// Callers take it in one of two classes. Bulk work (indexing the records of submissions) gives way
// to everything else (searches, the assembly worker): when the lock is released and others wait,
// a waiting caller that is not bulk work takes it first, and a bulk caller cannot take it again
// past one that waits. So a search waits for at most the one run in progress, not behind a
// submission's many runs, one after another.
//
// Bulk work is not starved: after kMaxPassedOver takings in a row by others while bulk callers
// wait, the next taking goes to a bulk caller.
#pragma once

#include "platform/concurrency/mutex.h"
#include "platform/context/context.h"

namespace ozt::transformer::field {

class CAPABILITY("mutex") JqLock {
 public:
  static constexpr int kMaxPassedOver = 16;

  JqLock() = default;
  JqLock(const JqLock&) = delete;
  JqLock& operator=(const JqLock&) = delete;

  // The one lock of the process.
  static JqLock& Get();

  // Blocks until the caller holds the lock; bulk work gives way as above.
  void Lock(bool bulk) ACQUIRE();
  void Unlock() RELEASE();

  // How many tasks wait for the lock now, of bulk work or not.
  int Waiting(bool bulk) const EXCLUDES(mu_);

 private:
  mutable platform::concurrency::Mutex mu_;
  platform::concurrency::CondVar released_;
  bool held_ GUARDED_BY(mu_) = false;
  int others_waiting_ GUARDED_BY(mu_) = 0;
  int bulk_waiting_ GUARDED_BY(mu_) = 0;
  // Takings in a row by callers that are not bulk work while a bulk caller waited.
  int passed_over_ GUARDED_BY(mu_) = 0;
};

// Holds a JqLock from construction to destruction.
class SCOPED_CAPABILITY JqLockHolder {
 public:
  JqLockHolder(JqLock& lock, bool bulk) ACQUIRE(lock) : lock_(lock) { lock_.Lock(bulk); }
  JqLockHolder(const JqLockHolder&) = delete;
  JqLockHolder& operator=(const JqLockHolder&) = delete;
  ~JqLockHolder() RELEASE() { lock_.Unlock(); }

 private:
  JqLock& lock_;
};

// ctx marking the work done under it as bulk work, whose jq runs give way to others'.
platform::context::Context AsBulkWork(const platform::context::Context& ctx);

// True when ctx was marked by AsBulkWork (or derives from such a context).
bool IsBulkWork(const platform::context::Context& ctx);

}  // namespace ozt::transformer::field
