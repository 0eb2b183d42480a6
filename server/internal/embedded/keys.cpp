#include "server/internal/embedded/keys.h"

#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace server::internal::embedded {
namespace {

void Append(std::string& key, std::string_view what, std::string_view part) {
  if (part.find(kSep) != std::string_view::npos) {
    throw platform::errors::Errorf("{} {} holds a zero byte", what, platform::text::Quote(part));
  }
  key += part;
}

std::string Key(std::string_view prefix, std::string_view what, std::string_view part) {
  std::string key(prefix);
  Append(key, what, part);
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
  std::string key = Key(kIndexPrefix, "matching key", matching_key);
  key += kSep;
  return key;
}

std::string IndexPairKey(std::string_view matching_key, std::string_view value) {
  std::string key = IndexKeyPrefix(matching_key);
  Append(key, "index value", value);
  return key;
}

std::string RIndexKeyPrefix(std::string_view reference) {
  std::string key = Key(kRIndexPrefix, "record reference", reference);
  key += kSep;
  return key;
}

std::string RIndexPairKey(std::string_view reference, std::string_view matching_key) {
  std::string key = RIndexKeyPrefix(reference);
  Append(key, "matching key", matching_key);
  return key;
}

}  // namespace server::internal::embedded
