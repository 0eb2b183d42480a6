/*
 * Turns the program's arguments into Args, throwing for a missing or malformed required one but
 * falling back to 0 for a bad count of records elsewhere.
 */
#include "server/cmd/local/args.h"

#include <charconv>

#include "platform/errors/errors.h"

namespace server::cmd::local {
namespace {

template <typename Int>
bool ParseInt(const std::string& text, Int& out) {
  std::string_view s = text;
  // from_chars accepts a minus but no plus, so "+0" is read as "0".
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

Args ParseArgs(const std::vector<std::string>& argv) {
  // The program's own name is argv[0], so two required arguments make three entries.
  if (argv.size() < 3) {
    throw platform::errors::Error("usage: local PORT RULES.json [STORE_DIR [RECORDS_ELSEWHERE]]");
  }
  Args args;
  if (!ParseInt(argv[1], args.port)) {
    throw platform::errors::Errorf("strconv.Atoi: parsing \"{}\": invalid syntax", argv[1]);
  }
  args.rules_path = argv[2];
  if (argv.size() > 3) args.store_dir = argv[3];
  if (argv.size() > 4) {
    int64_t n = 0;
    if (ParseInt(argv[4], n) && n > 0) args.records_elsewhere = n;
  }
  return args;
}

}  // namespace server::cmd::local
