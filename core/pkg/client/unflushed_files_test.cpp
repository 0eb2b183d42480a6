#include "core/pkg/client/unflushed_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/pkg/client/fs_storage.h"
#include "platform/errors/errors.h"

namespace core::client::unflushed_files_test {

using platform::context::Context;
const Context kCtx = Context::Background();

class UnflushedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("unflushed_files_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(FSEntityStorageRepo& repo, const std::string& key) {
    auto w = repo.NewWriter(kCtx, key);
    w->Write("{}\n");
    w->Close();
  }
  std::filesystem::path dir_;
};

// A log flush takes every file closed before it; a file closed while the flush runs is held back
// until the flush has returned, so that nothing naming it can be in what the flush carried.
TEST_F(UnflushedFilesTest, AFlushTakesTheFilesClosedBeforeItAndHoldsBackTheRest) {
  auto unflushed = std::make_shared<UnflushedFiles>(dir_.string());
  FSEntityStorageRepo repo(dir_.string(), false, nullptr, unflushed);
  Write(repo, "a/b/e1_v1.jsonl");
  Write(repo, "a/c/e2_v1.jsonl.gz");
  auto open = repo.NewWriter(kCtx, "a/d/e3_v1.jsonl");
  open->Write("{}\n");  // not closed: nothing to flush yet
  EXPECT_EQ(unflushed->Waiting(), 2u);

  std::thread late;
  unflushed->FlushThen([&] {
    EXPECT_EQ(unflushed->Waiting(), 0u);  // the batch took both closed files
    late = std::thread([&] { open->Close(); });
    while (unflushed->HeldBack() == 0) std::this_thread::yield();
    EXPECT_EQ(unflushed->Waiting(), 0u);
  });
  late.join();
  EXPECT_EQ(unflushed->Waiting(), 1u);  // for the next flush
  unflushed->Flush();
  EXPECT_EQ(unflushed->Waiting(), 0u);
}

// A removed file needs no flush; a file that cannot be flushed fails the flush, before its step,
// and every later flush.
TEST_F(UnflushedFilesTest, ARemovedFileIsSkippedAndAFailureStays) {
  UnflushedFiles unflushed(dir_.string());
  unflushed.Add("gone/e_v1.jsonl");
  unflushed.Flush();

  std::ofstream(dir_ / "plain") << "x";
  unflushed.Add("plain/e_v1.jsonl");  // a directory that is a file: cannot be opened
  bool stepped = false;
  EXPECT_THROW(unflushed.FlushThen([&] { stepped = true; }), platform::errors::Error);
  EXPECT_FALSE(stepped);
  try {
    unflushed.Flush();
    ADD_FAILURE() << "no error";
  } catch (const platform::errors::Error& err) {
    EXPECT_TRUE(err.Text().starts_with("entity files could not be flushed: ")) << err.Text();
  }
}

}  // namespace core::client::unflushed_files_test
