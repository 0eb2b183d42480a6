// The main function of the layers' test programs (cmake/Package.cmake). One program holds the
// tests of every package of a layer; each test runs with the directory of the file that defines it
// as working directory, so that it finds its fixtures under testdata/.
//
// --zb_package=DIR (DIR relative to the source root, as CTest passes it) runs only the tests
// defined in the files of DIR itself; it cannot be combined with --gtest_filter.
//
// The program first raises its soft limit on open files to the hard limit, as the server does at
// start: a search over a store holds the entity file of every entity it answers open at once, and
// a login's soft limit (1,024 on Debian) is below what some tests open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "platform/io/descriptor_limit.h"

namespace {

namespace fs = std::filesystem;

// The directory of a test's file. The compiler saw the file by an absolute path or by one
// relative to the build directory (the compiler cache may rewrite paths so).
fs::path TestDirectory(const char* file) {
  fs::path path(file);
  if (path.is_relative()) path = fs::path(ZB_BINARY_DIR) / path;
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  return (ec ? path.lexically_normal() : canonical).parent_path();
}

class WorkingDirectory : public testing::EmptyTestEventListener {
 public:
  void OnTestSuiteStart(const testing::TestSuite& suite) override {
    if (suite.total_test_count() > 0) Enter(suite.GetTestInfo(0)->file());
  }
  void OnTestStart(const testing::TestInfo& info) override { Enter(info.file()); }

 private:
  static void Enter(const char* file) {
    fs::path dir = TestDirectory(file);
    std::error_code ec;
    if (fs::current_path(ec) == dir) return;
    fs::current_path(dir, ec);
    if (ec) {
      std::fprintf(stderr, "cannot enter %s: %s\n", dir.c_str(), ec.message().c_str());
      std::abort();
    }
  }
};

// The gtest filter naming every test defined in the files of dir; empty when there are none.
std::string PackageFilter(const fs::path& dir) {
  std::map<std::string, bool> in_dir;  // by file
  std::string filter;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const testing::TestInfo& info = *suite.GetTestInfo(j);
      auto [it, added] = in_dir.try_emplace(info.file(), false);
      if (added) it->second = TestDirectory(info.file()) == dir;
      if (!it->second) continue;
      if (!filter.empty()) filter += ':';
      filter += std::string(info.test_suite_name()) + "." + info.name();
    }
  }
  return filter;
}

}  // namespace

int main(int argc, char** argv) {
  platform::io::RaiseDescriptorLimit();
  const std::string flag = "--zb_package=";
  std::string package;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], flag.c_str(), flag.size()) == 0) {
      package = argv[i] + flag.size();
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  testing::InitGoogleMock(&count, args.data());

  if (!package.empty()) {
    if (GTEST_FLAG_GET(filter) != "*") {
      std::fprintf(stderr, "--zb_package and --gtest_filter cannot be combined\n");
      return 2;
    }
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(fs::path(ZB_SOURCE_DIR) / package, ec);
    std::string filter = ec ? std::string() : PackageFilter(dir);
    if (filter.empty()) {
      std::fprintf(stderr, "no tests are defined in %s\n", package.c_str());
      return 2;
    }
    GTEST_FLAG_SET(filter, filter);
  }

  testing::UnitTest::GetInstance()->listeners().Append(new WorkingDirectory);
  return RUN_ALL_TESTS();
}
