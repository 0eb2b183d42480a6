// The out-of-space error: the system's own refusals for lack of room are recognised, other write
// failures are left as they are.
#include "core/pkg/client/storedamage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "platform/io/file.h"

namespace core::client {
namespace {

platform::errors::Error FailureOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const platform::errors::Error& err) {
    return err;
  }
  return platform::errors::Error("no failure");
}

TEST(OutOfSpace, TheSystemsRefusalForLackOfRoomIsTheStoresOutOfSpaceError) {
  // /dev/full refuses every write for lack of room.
  platform::errors::Error full = FailureOf([] {
    auto file = platform::io::CreateFile("/dev/full");
    file->Write("x");
    file->Close();
  });
  platform::errors::Error classified = ClassifyOutOfSpace(full);
  EXPECT_TRUE(IsStoreOutOfSpace(classified)) << full.Text();
  EXPECT_THAT(classified.Text(), ::testing::StartsWith("the store is out of space: "));
  EXPECT_TRUE(IsStoreOutOfSpace(ClassifyOutOfSpace(classified)));

  platform::errors::Error denied("write x: permission denied");
  EXPECT_FALSE(IsStoreOutOfSpace(ClassifyOutOfSpace(denied)));
  EXPECT_EQ(ClassifyOutOfSpace(denied).Text(), denied.Text());
}

}  // namespace
}  // namespace core::client
