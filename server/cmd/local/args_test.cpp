/*
 * Checks ParseArgs against a table of accepted command lines and a list of refused ones.
 */
#include "server/cmd/local/args.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"

namespace server::cmd::local {
namespace {

TEST(Args, PortRulesStoreAndRecordsElsewhere) {
  struct Case {
    std::vector<std::string> argv;
    int port;
    std::string store;
    int64_t elsewhere;
  } cases[] = {
      {{"local", "08080", "r.json"}, 8080, "", 0},
      {{"local", "+0", "r.json", "", "5"}, 0, "", 5},
      {{"local", "-1", "r.json", "/data", "0"}, -1, "/data", 0},
      {{"local", "1", "r.json", "", "-3"}, 1, "", 0},
      {{"local", "1", "r.json", "", "abc"}, 1, "", 0},
      {{"local", "1", "r.json", "", "7", "ignored"}, 1, "", 7},
  };
  for (const Case& c : cases) {
    Args a = ParseArgs(c.argv);
    EXPECT_EQ(a.port, c.port) << c.argv[1];
    EXPECT_EQ(a.rules_path, "r.json");
    EXPECT_EQ(a.store_dir, c.store);
    EXPECT_EQ(a.records_elsewhere, c.elsewhere);
  }
  // Too few arguments, trailing text after the digits, and a number too large for a 32-bit int.
  for (std::vector<std::string> bad :
       std::vector<std::vector<std::string>>{{"local"},
                                             {"local", "8080"},
                                             {"local", "80x", "r.json"},
                                             {"local", "99999999999", "r"}}) {
    EXPECT_THROW(ParseArgs(bad), platform::errors::Error) << bad.size();
  }
}

}  // namespace
}  // namespace server::cmd::local
