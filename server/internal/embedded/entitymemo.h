// Entity entries remembered with their stored text, by entity ID: reading an entry whose stored
// text is the remembered one answers the remembered entry instead of decoding the text again. An
// assembly reads each entity's entry several times in a row (to lock it, to update it, to release
// it), each time the text its own previous step wrote, and a decode costs far more than comparing
// the text.
//
// Invariant: every remembered (text, entry) is one that decoding the text gives: it comes from a
// decode, or from an encode whose string members are all ASCII, whose text decodes back to the
// same entry. At most kCapacity IDs are remembered; past that the memo starts over. Safe for
// concurrent calls.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/pkg/model/entry.h"
#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"

namespace server::internal::embedded {

class EntityMemo {
 public:
  static constexpr size_t kCapacity = 4096;

  // The entry remembered for id when its text is text.
  std::optional<core::model::EntityEntry> Find(const std::string& id, std::string_view text) const
      EXCLUDES(mu_);
  // Remembers the entry that decoding text gave.
  void Decoded(const std::string& id, std::string text, const core::model::EntityEntry& entry)
      EXCLUDES(mu_);
  // Remembers the entry that was encoded as text, when that text decodes back to it; else forgets
  // id.
  void Encoded(const std::string& id, std::string text, const core::model::EntityEntry& entry)
      EXCLUDES(mu_);
  void Forget(const std::string& id) EXCLUDES(mu_);

 private:
  void Remember(const std::string& id, std::string text, const core::model::EntityEntry& entry)
      EXCLUDES(mu_);

  mutable platform::concurrency::Mutex mu_;
  std::unordered_map<std::string, std::pair<std::string, core::model::EntityEntry>> by_id_
      GUARDED_BY(mu_);
};

}  // namespace server::internal::embedded
