// The groups of keys for which the database's write buffer keeps an insert position: a key of a
// group is placed by searching from where the group's last key went, instead of from the top of
// the buffer's sorted list. A search from nearby takes fewer key comparisons when the group's keys
// lie close together in the buffer, and every group's keys are a small share of it.
//
// Groups: the index pairs of one rule whose matching key's first part begins with the same two
// bytes (keys.h: "idx/" + matching key, the matching key beginning with the rule's ID and a colon;
// a shorter first part is a group of its own), and the journal, whose keys arrive in ascending
// order. Every other key is placed from the top, as without groups. The position is only a
// starting point: where a key goes, and so what any read finds, does not depend on the groups.
//
// Invariant: a group exists in a write buffer only while it holds one of the group's keys, so the
// buffer holds at most one group per index pair it holds, plus the journal's; each costs the
// buffer a few hundred bytes of its own space (counted in its size, so a buffer full of groups is
// flushed sooner) and an entry of its table of groups. A group's prefix ends at most two bytes
// after the first colon of the matching key, which lies within the rule's ID or right after it.
#pragma once

#include <rocksdb/slice_transform.h>

#include <memory>

namespace server::internal::embedded {

std::shared_ptr<const rocksdb::SliceTransform> NewInsertHintExtractor();

}  // namespace server::internal::embedded
