// Row and index writes of several repository calls, applied by the store together.
//
// A joint write collects writes in the order they are handed over and applies them in one write
// of the store: a reader sees none of them or all, and a stop of the process keeps none or all.
// Each write has the effect of the repository call it is named after, and a later write of the
// same row builds on what the earlier ones made of it. Writes that keep fields of a stored row
// (an update, a lock release) read it when the joint write is applied, under the same exclusion
// as the repository's own call, so they lose no change made meanwhile by another writer.
//
// Not safe for concurrent use; one joint write serves one run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/pkg/client/indexrepo.h"
#include "core/pkg/client/recordrepo.h"
#include "core/pkg/client/reverseindexrepo.h"
#include "core/pkg/model/entry.h"
#include "platform/context/context.h"

namespace core::client {

class JointWrite {
 public:
  virtual ~JointWrite() = default;

  // As EntityRepo::Create.
  virtual void CreateEntity(const model::EntityEntry& entry) = 0;
  // As EntityRepo::Update.
  virtual void UpdateEntity(const std::string& id, const std::string& location,
                            int64_t record_count, const std::string& updated) = 0;
  // As EntityRepo::ReleaseLock.
  virtual void ReleaseLock(const std::string& id) = 0;
  // As RecordRepo::Create.
  virtual void CreateRecord(const model::RecordEntry& entry) = 0;
  // As RecordRepo::UpdateLocation.
  virtual void UpdateRecordLocation(const std::string& id, const std::string& location,
                                    const std::string& updated) = 0;
  // As IndexRepo::CreateAllWithReverse with the reverse index of the same store; keys_by_id's
  // keys need only live for the call (they are mostly views of values_by_key's keys). The keys
  // are checked here: a key the store refuses throws at once, and nothing of it is kept.
  virtual void CreateIndex(
      const std::map<std::string, std::vector<std::string>>& values_by_key,
      const std::map<std::string, std::vector<std::string_view>>& keys_by_id) = 0;
  // As CreateIndex, each key's values given as views as well; the keys are distinct. The default
  // makes them strings (IndexStringsOf) for CreateIndex.
  virtual void CreateIndexEntries(
      std::span<const IndexEntryView> values_by_key,
      const std::map<std::string, std::vector<std::string_view>>& keys_by_id) {
    CreateIndex(IndexStringsOf(values_by_key), keys_by_id);
  }

  // True when nothing was handed over since the last Apply.
  virtual bool empty() const = 0;
  // Applies everything handed over since the last Apply in one write and starts empty again. On
  // failure nothing of it is written, it is dropped all the same, and the store's error is thrown.
  virtual void Apply(const Context& ctx) = 0;
};

// Offered by an entity repository whose store can join writes.
class JointWrites {
 public:
  virtual ~JointWrites() = default;
  // An empty joint write over this repository and the given ones; null when they do not all keep
  // their rows in the same store as this one (each call then writes on its own).
  virtual std::unique_ptr<JointWrite> NewJointWrite(RecordRepo& records, IndexRepo& index,
                                                    ReverseIndexRepo& reverse) = 0;
};

}  // namespace core::client
