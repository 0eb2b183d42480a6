/*
 * Builds the store's keys by joining a fixed prefix with one or two caller-given parts, and
 * refuses a part that contains the separator byte. The public builders choose the prefix, the
 * separator and the part's name for the error text, then share one helper that checks before it
 * allocates. AppendIndexKeyPrefix writes into the caller's buffer instead, for callers that reuse
 * one.
 */
#include "server/internal/embedded/keys.h"

#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace server::internal::embedded {
namespace {

// Without this check a matching key "a\0b" would yield a prefix that lies inside the range of
// matching key "a", and a scan of "a" would return foreign pairs.
void CheckPart(std::string_view what, std::string_view part) {
  if (part.find(kSep) != std::string_view::npos) {
    throw platform::errors::Errorf("{} {} holds a zero byte", what, platform::text::Quote(part));
  }
}

// prefix + part, then the separator and second when there is a second part (or the separator
// alone when with_sep): sized once, since an index write and look-up build dozens of these.
std::string Key(std::string_view prefix, std::string_view what, std::string_view part,
                bool with_sep = false, std::string_view second_what = {},
                std::string_view second = {}) {
  CheckPart(what, part);
  // The name of the second part, not its content, decides whether there is one. An empty index
  // value is therefore accepted, and its pair key equals the bare prefix of its matching key.
  if (!second_what.empty()) CheckPart(second_what, second);
  const bool sep = with_sep || !second_what.empty();
  std::string key;
  // For matching key "ab" and value "c" this is 4 + 2 + 1 + 1 = 8 bytes, "idx/ab", the zero byte
  // and "c", so the appends below need no second allocation.
  key.reserve(prefix.size() + part.size() + (sep ? 1 : 0) + second.size());
  key.append(prefix).append(part);
  if (sep) key += kSep;
  key.append(second);
  return key;
}

}  // namespace

std::string EntityKey(std::string_view entity_id) {
  return Key(kEntityPrefix, "entity ID", entity_id);
}

std::string RecordKey(std::string_view record_id) {
  return Key(kRecordPrefix, "record ID", record_id);
}

std::string PlanKey(std::string_view plan_key) { return Key(kPlanPrefix, "plan key", plan_key); }

std::string IndexKeyPrefix(std::string_view matching_key) {
  return Key(kIndexPrefix, "matching key", matching_key, true);
}

void AppendIndexKeyPrefix(std::string& out, std::string_view matching_key) {
  // The check comes before the first append, so a throw leaves out as it was.
  CheckPart("matching key", matching_key);
  out.append(kIndexPrefix).append(matching_key) += kSep;
}

std::string IndexPairKey(std::string_view matching_key, std::string_view value) {
  return Key(kIndexPrefix, "matching key", matching_key, true, "index value", value);
}

std::string RIndexKeyPrefix(std::string_view reference) {
  return Key(kRIndexPrefix, "record reference", reference, true);
}

std::string RIndexPairKey(std::string_view reference, std::string_view matching_key) {
  return Key(kRIndexPrefix, "record reference", reference, true, "matching key", matching_key);
}

}  // namespace server::internal::embedded
