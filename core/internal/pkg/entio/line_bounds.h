// How long a line of an entity file may be. No line this system writes comes near either bound,
// so a longer one is damage, refused before it is held whole: a file damaged into one long line
// (a lost line feed, foreign bytes) would otherwise be held in memory entire by every reader.
#pragma once

#include <cstddef>

namespace core::entio {

// A record line. A record carries at most 14 text values of at most 256 bytes each (ID, source,
// source ID, four personal fields and six address parts: 3,584 bytes) and one time; written as
// JSON each byte takes at most 6 bytes (a control character as \u00XX), 21,504 bytes, and the
// member names, the meta (two times, a version, a consistency index) and the punctuation add well
// under 1 KiB. So no record line this system writes reaches 23 KiB; 1 MiB leaves a margin of
// more than forty times that and costs a reader nothing worth counting.
inline constexpr size_t kMaxRecordLineBytes = size_t{1} << 20;

// The header line: the entity's graph (its record IDs, edges and duplicates), connection bans and
// pending updates, so it grows with the entity, which holds at most the record cap of 100,000
// records. The graph decoded from a header takes several times the header's text; one past
// 256 MiB could not be decoded within the process's memory goal of 1 GiB, so no entity the server
// can work on has a longer header.
inline constexpr size_t kMaxHeaderLineBytes = size_t{256} << 20;

// The bounds one reader applies; tests lower them to show the refusal on small files.
struct LineBounds {
  size_t header = kMaxHeaderLineBytes;
  size_t record = kMaxRecordLineBytes;
};

}  // namespace core::entio
