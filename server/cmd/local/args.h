// The command line: PORT RULES [STORE_DIR [RECORDS_ELSEWHERE]]; later arguments are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace server::cmd::local {

struct Args {
  int port = 0;
  std::string rules_path;
  std::string store_dir;          // empty: in-memory mode
  int64_t records_elsewhere = 0;  // not a positive whole number: 0
};

// Throws an Error when the port or the rule file is missing, or the port is no integer (decimal,
// optional sign) that fits an int.
Args ParseArgs(const std::vector<std::string>& argv);

}  // namespace server::cmd::local
