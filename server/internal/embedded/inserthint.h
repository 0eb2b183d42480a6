// The groups of keys for which the database's write buffer keeps an insert position: a key of a
// group is placed by searching from where the group's last key went, instead of from the top of
// the buffer's sorted list. A search from nearby takes fewer key comparisons when the group's keys
// lie close together in the buffer, and every group's keys are a small share of it.
//
// Groups: the index pairs of one rule whose matching key's first part begins with the same byte
// (keys.h: "idx/" + matching key, the matching key beginning with the rule's ID and a colon), and
// the journal, whose keys arrive in ascending order. Every other key is placed from the top, as
// without groups. The position is only a starting point: where a key goes, and so what any read
// finds, does not depend on the groups.
//
// Invariant: the number of groups is bounded by 256 times the number of rules, plus one (each
// costs the buffer a few hundred bytes while it lives): a group's prefix ends one byte after the
// first colon of the matching key, which lies within the rule's ID or right after it.
#pragma once

#include <rocksdb/slice_transform.h>

#include <memory>

namespace server::internal::embedded {

std::shared_ptr<const rocksdb::SliceTransform> NewInsertHintExtractor();

}  // namespace server::internal::embedded
