// A consistency check of a persistent store that no process has open: what a stopped server
// left behind must agree with itself, however it was stopped, once the plans of the run that was
// killed have been resumed.
//
// The database is opened read-only (nothing is written, not even the clearing of entity locks
// that a server's open does), the entity files are read from the sub-directory "entities".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace server::cmd::local::storecheck {

struct Report {
  int64_t entities = 0;       // entity rows
  int64_t records = 0;        // record rows
  int64_t index_values = 0;   // (matching key, index value) pairs
  int64_t reverse_pairs = 0;  // (record reference, matching key) pairs, of either form
  // One line per disagreement; empty when the store agrees with itself.
  std::vector<std::string> problems;
};

// Checks the store under data_dir:
//   - no entity row holds a lock;
//   - every record row names an entity whose row exists and whose entity file holds the record,
//     with a header line that decodes as an assembly reads it;
//   - every index value has its reverse-index pair (the value's record reference and the matching
//     key), every reverse-index pair has at least one index value of that reference under that
//     key, and every indexed record reference names a record that has a row.
// Holds the entity and record rows (with the record IDs of every entity file) in memory; the index
// and the reverse index are compared by look-ups in the database, holding one matching key's
// values or one record's keys at a time, so a store's index values do not add to its memory.
// Throws when the database cannot be opened or a row cannot be decoded.
Report Check(const std::string& data_dir);

}  // namespace server::cmd::local::storecheck
