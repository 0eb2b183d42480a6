// The prefix that the database's filters know the index and reverse-index pairs by (keys.h): the
// key up to and including its first separator after "idx/" or "ridx/", that is one matching key's
// (or one record's) share of the key space. Every scan of one matching key's values or one
// record's matching keys asks the filters of the write buffer and of each data file for that
// prefix first, so a matching key no record has (the common case) costs a few filter probes
// instead of a search of every sorted run.
//
// Invariant: a key is in the domain exactly when IsPairPrefix holds for some prefix of it; keys
// sharing one extracted prefix are contiguous in byte order (the separator is the smallest byte
// and neither part holds it). Other keys (entities, records, plans, the journal) are outside the
// domain and their scans run in total order, as without the extractor.
#pragma once

#include <rocksdb/slice_transform.h>

#include <memory>
#include <string_view>

namespace server::internal::embedded {

// The extractor's name, stored with every data file: files written under another extractor (or
// none) are searched without their prefix filters.
inline constexpr const char* kPairPrefixName = "zembrio.PairPrefix.1";

// True when prefix is "idx/" or "ridx/", then at least one byte, then the separator, ending there.
bool IsPairPrefix(std::string_view prefix);

std::shared_ptr<const rocksdb::SliceTransform> NewPairPrefixExtractor();

}  // namespace server::internal::embedded
