#include "platform/io/beneath.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/errors/errors.h"
#include "platform/io/io.h"

namespace platform::io {
namespace {

class BeneathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = std::filesystem::temp_directory_path() /
            ("beneath_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_ / "root" / "d");
    std::ofstream(base_ / "secret") << "outside";
    std::ofstream(base_ / "root" / "d" / "ok") << "inside";
    std::filesystem::create_directory_symlink(base_, base_ / "root" / "out");  // planted link
    std::filesystem::create_symlink("ok", base_ / "root" / "d" / "same");
    root_ = (base_ / "root").string();
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  std::filesystem::path base_;
  std::string root_;
};

std::string Outcome(const std::function<int()>& open) {
  try {
    int fd = open();
    char buf[16];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  } catch (const errors::Error& e) {
    return e.Text();
  }
}

TEST_F(BeneathTest, RefusesEveryWayOutWithAndWithoutOpenat2) {
  using ::testing::HasSubstr;
  struct Case {
    std::string rel;
    bool follow_links_inside;
    std::string want;  // the content read, or part of the error
  } cases[] = {
      {"d/ok", false, "inside"},
      {"d/ok", true, "inside"},
      {"out/secret", false, "open out/secret: "},
      {"out/secret", true, "open out/secret: "},
      {"../secret", true, "path escapes from parent"},
      {"/etc/passwd", true, "path escapes from parent"},
      {std::string("d/ok\0x", 6), false, "invalid argument"},
      {"d/same", false, "open d/same: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    BeneathOptions options{
        .flags = O_RDONLY, .mode = 0, .follow_links_inside = c.follow_links_inside};
    EXPECT_THAT(Outcome([&] { return OpenBeneath(root_, c.rel, options); }), HasSubstr(c.want));
    EXPECT_THAT(Outcome([&] { return OpenBeneathByComponents(root_, c.rel, options); }),
                HasSubstr(c.want));
  }
  // A link that stays inside is followed where the kernel checks it in the open.
  BeneathOptions inside{.flags = O_RDONLY, .mode = 0, .follow_links_inside = true};
  std::string same = Outcome([&] { return OpenBeneath(root_, "d/same", inside); });
  EXPECT_TRUE(same == "inside" || same.find("open d/same: ") == 0) << same;
}

TEST_F(BeneathTest, StreamsCreateAndRemoveWithoutFollowingLinks) {
  auto w = CreateFileBeneath(root_, "new/dir/f", 0600, 0750);
  w->Write("data");
  w->Close();
  auto r = OpenFileBeneath(root_, "new/dir/f");
  EXPECT_EQ(ReadAll(*r), "data");
  r->Close();
  RemoveFileBeneath(root_, "new/dir/f");
  EXPECT_FALSE(std::filesystem::exists(base_ / "root" / "new" / "dir" / "f"));

  EXPECT_THROW(CreateFileBeneath(root_, "out/planted", 0600, 0750), errors::Error);
  EXPECT_FALSE(std::filesystem::exists(base_ / "planted"));
  EXPECT_THROW(RemoveFileBeneath(root_, "out/secret"), errors::Error);
  EXPECT_TRUE(std::filesystem::exists(base_ / "secret"));
  EXPECT_THROW(OpenFileBeneath(root_, "out/secret"), errors::Error);
  // Removing a link removes the link, not its target.
  RemoveFileBeneath(root_, "d/same");
  EXPECT_TRUE(std::filesystem::exists(base_ / "root" / "d" / "ok"));
}

}  // namespace
}  // namespace platform::io
