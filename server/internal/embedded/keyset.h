// A record's entry of the reverse index: the set of its matching keys in one value under the key
// RIndexKey(reference) (keys.h), written by the database's merge of the key sets added to it.
//
// Stored form: every matching key followed by the byte 0, the keys in ascending byte order, each
// once. Matching keys hold no zero byte (keys.h refuses them), so the form is unambiguous and the
// concatenation of two forms decodes to the union of their keys. An entry holds at least one key:
// an empty value is no entry of this form (see indexrepo.h for the pair form of older stores).
#pragma once

#include <rocksdb/merge_operator.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace server::internal::embedded {

// The merge's name, stored with the database's options.
inline constexpr const char* kKeySetMergeName = "zembrio.KeySetUnion.1";

// The stored form of keys (any order, duplicates allowed). Throws as keys.h does for a key that
// holds a zero byte.
std::string EncodeKeySet(const std::vector<std::string>& keys);
std::string EncodeKeySet(const std::vector<std::string_view>& keys);
// Appends the keys of a stored form (or of a concatenation of stored forms) to out, in their
// stored order; a last key without its terminating zero byte is taken as it is.
void DecodeKeySet(std::string_view value, std::vector<std::string>& out);

// The merge that adds key sets: the result is the union of the existing value's keys and every
// operand's, in the stored form. Used for every key; only the reverse index's entries are merged.
std::shared_ptr<rocksdb::MergeOperator> NewKeySetMerge();

}  // namespace server::internal::embedded
