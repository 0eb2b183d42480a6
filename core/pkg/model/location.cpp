/*
 * Builds the storage keys of entity files and reads the entity ID and version back out of them.
 * The two directions share one layout, with underscores between ID, unique part and version, so a
 * change to the name format must be made in both.
 */
#include "core/pkg/model/location.h"

#include <fmt/format.h>

#include <charconv>

#include "platform/uuid/uuid.h"

namespace core::model {

std::string NewEntityLocation(std::string_view entity_id, int64_t version, bool compressed) {
  return NewEntityLocationAt(entity_id, version, platform::timefmt::Clock::now(), compressed);
}

std::string NewEntityLocationAt(std::string_view entity_id, int64_t version,
                                platform::timefmt::TimePoint now, bool compressed) {
  // UTC keeps the date and time folders independent of the host's zone. Minutes are rounded down
  // to steps of five: 38 gives 38 - 3 = 35.
  auto t = platform::timefmt::ToUTC(now);
  // IDs shorter than four bytes are not made by the system; take what there is.
  std::string_view prefix = entity_id.substr(0, 4);
  return fmt::format("date={:04d}-{:02d}-{:02d}/time={:02d}-{:02d}/prefix={}/{}_{}_v{}.jsonl{}",
                     t.year, t.month, t.day, t.hour, t.minute - t.minute % 5, prefix, entity_id,
                     platform::uuid::New(), version, compressed ? ".gz" : "");
}

std::pair<std::string, int64_t> ParseEntityLocation(std::string_view key) {
  size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  // Cutting at the first dot removes ".jsonl" and ".jsonl.gz" alike. A name "e1_U_v12.jsonl.gz"
  // leaves "e1", "U" and "v12", and so the version 12.
  name = name.substr(0, name.find('.'));
  std::string_view parts[3];
  size_t count = 0;
  while (count < 2) {
    size_t us = name.find('_');
    if (us == std::string_view::npos) break;
    parts[count++] = name.substr(0, us);
    name.remove_prefix(us + 1);
  }
  parts[count++] = name;
  int64_t version = 0;
  if (count == 3 && parts[2].size() > 1) {
    std::string_view digits = parts[2].substr(1);
    int64_t v = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The whole rest must be digits: "v12x" or an overflowing number leaves the version at 0.
    if (res.ec == std::errc() && res.ptr == digits.data() + digits.size()) version = v;
  }
  return {std::string(parts[0]), version};
}

}  // namespace core::model
