// The key layout of the persistent store.
//
// Keys are the prefix's bytes followed by the named strings' bytes, with no escaping, no length
// and no terminator. Index pairs are bare keys (empty values) whose two parts are joined by the
// byte 0, so the parts themselves must hold no zero byte: every builder refuses such a part, so
// that the scan of one key or record never reaches another's pairs. A record's reverse-index entry
// is one key, its pair prefix, whose value holds all its matching keys (keyset.h); stores written
// before that form hold one bare pair per (record reference, matching key) instead, read as well.
#pragma once

#include <string>
#include <string_view>

namespace server::internal::embedded {

inline constexpr char kSep = '\0';
inline constexpr std::string_view kEntityPrefix = "entity/";
inline constexpr std::string_view kRecordPrefix = "record/";
inline constexpr std::string_view kIndexPrefix = "idx/";
inline constexpr std::string_view kRIndexPrefix = "ridx/";
inline constexpr std::string_view kPlanPrefix = "plan/";
inline constexpr std::string_view kJournalPrefix = "journal/";

// Each throws "%s %q holds a zero byte" naming the part, for a part that holds the byte 0.
std::string EntityKey(std::string_view entity_id);
std::string RecordKey(std::string_view record_id);
std::string PlanKey(std::string_view plan_key);
// "idx/" + matching key + 0x00: the prefix of every index value of one matching key.
std::string IndexKeyPrefix(std::string_view matching_key);
// Appends IndexKeyPrefix(matching_key) to out; throws as IndexKeyPrefix, appending nothing.
void AppendIndexKeyPrefix(std::string& out, std::string_view matching_key);
std::string IndexPairKey(std::string_view matching_key, std::string_view value);
// "ridx/" + record reference + 0x00: the key of the record's entry (keyset.h) and the prefix of
// its pairs in the older form.
std::string RIndexKeyPrefix(std::string_view reference);
inline std::string RIndexKey(std::string_view reference) { return RIndexKeyPrefix(reference); }
// A pair of the older form; stores are no longer written in it.
std::string RIndexPairKey(std::string_view reference, std::string_view matching_key);

}  // namespace server::internal::embedded
