// storecheck STORE_DIR: checks a stopped server's persistent store (see check.h). Prints what it
// counted and exits 0 when the store agrees with itself; otherwise prints every disagreement and
// exits 1 (2 when the store cannot be read at all).
#include <cstdio>

#include "platform/errors/errors.h"
#include "server/cmd/local/storecheck/check.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: storecheck STORE_DIR\n");
    return 2;
  }
  try {
    auto report = server::cmd::local::storecheck::Check(argv[1]);
    for (const auto& problem : report.problems) std::fprintf(stderr, "%s\n", problem.c_str());
    std::printf("%lld entities, %lld records, %lld index values, %lld reverse-index pairs: %s\n",
                static_cast<long long>(report.entities), static_cast<long long>(report.records),
                static_cast<long long>(report.index_values),
                static_cast<long long>(report.reverse_pairs),
                report.problems.empty() ? "consistent" : "INCONSISTENT");
    return report.problems.empty() ? 0 : 1;
  } catch (const platform::errors::Error& err) {
    std::fprintf(stderr, "storecheck: %s\n", err.Text().c_str());
    return 2;
  }
}
