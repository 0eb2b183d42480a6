// Inside the package only: the database library's types behind Txn, and its status as an error.
// Only the package's own sources include this header.
#pragma once

#include <rocksdb/status.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>
#include <rocksdb/utilities/transaction.h>
#include <rocksdb/write_batch.h>

#include <memory>

#include "platform/errors/errors.h"
#include "server/internal/embedded/kv.h"

namespace server::internal::embedded {

// A plain error with the status text; a conflict (busy or try-again at commit) wraps the conflict
// sentinel that IsConflict looks for.
platform::errors::Error StatusError(const rocksdb::Status& status);
// Throws StatusError(status) unless it is OK.
void Check(const rocksdb::Status& status);

// Exactly one of txn, snapshot and batch is set, except in a locked update (latest and batch) and
// a read of the latest state (latest alone).
class Txn::Impl {
 public:
  rocksdb::DB* db = nullptr;
  rocksdb::Transaction* txn = nullptr;          // read-write view
  const rocksdb::Snapshot* snapshot = nullptr;  // read-only view
  rocksdb::WriteBatch* batch = nullptr;         // write-only view, or a locked update's writes
  bool latest = false;  // a locked update or a read of the latest state: reads see the latest state
};

// The logger handed to the database: errors and warnings become standard-log lines "rocksdb
// ERROR: ..." and "rocksdb WARNING: ..."; everything else is dropped.
std::shared_ptr<rocksdb::Logger> NewQuietLogger();

}  // namespace server::internal::embedded
