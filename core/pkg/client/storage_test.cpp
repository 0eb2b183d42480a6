#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/pkg/client/closerregistry.h"
#include "core/pkg/client/fs_storage.h"
#include "core/pkg/client/memory_storage.h"
#include "core/pkg/client/storedamage.h"
#include "platform/errors/errors.h"
#include "platform/io/io.h"

namespace core::client {
namespace {

using platform::context::Context;
const Context kCtx = Context::Background();

TEST(MemoryEntityStorageRepo, WriterReaderSnapshotsAndDeletion) {
  MemoryEntityStorageRepo repo;
  auto w = repo.NewWriter(kCtx, "k");
  w->Write("abc");
  auto r = repo.NewReader(kCtx, "k");
  w->Write("def");
  EXPECT_EQ(platform::io::ReadAll(*r), "abc");
  w->Close();
  w->Close();
  try {
    w->Write("x");
    FAIL();
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(e.Text(), "writer is already closed");
  }
  EXPECT_EQ(platform::io::ReadAll(*repo.NewReader(kCtx, "k")), "abcdef");
  auto again = repo.NewWriter(kCtx, "k");
  EXPECT_EQ(platform::io::ReadAll(*repo.NewReader(kCtx, "k")), "");
  repo.DeleteAsync(kCtx, "k");
  try {
    repo.NewReader(kCtx, "k");
    FAIL();
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(e.Text(), "no such key found: k");
  }
}

// A reader reads the stored buffer in place: what it hands out stays the bytes stored when it
// opened, while the writer grows (and moves) the buffer, after Close gives back its spare room,
// and after the key is deleted or written anew.
TEST(MemoryEntityStorageRepo, ReaderKeepsItsSnapshotWhileTheBufferMoves) {
  MemoryEntityStorageRepo repo;
  auto w = repo.NewWriter(kCtx, "k");
  const std::string first(1000, 'a');
  w->Write(first);
  auto r = repo.NewReader(kCtx, "k");
  char piece[300];
  std::string got(piece, r->Read(piece, sizeof piece));
  for (int i = 0; i < 64; ++i) w->Write(std::string(4096, 'b'));  // the buffer reallocates
  got.append(piece, r->Read(piece, sizeof piece));
  w->Close();  // and moves once more to a tight allocation
  auto whole = repo.NewReader(kCtx, "k");
  repo.DeleteAsync(kCtx, "k");
  repo.NewWriter(kCtx, "k")->Write("new");
  got += platform::io::ReadAll(*r);
  EXPECT_EQ(got, first);
  EXPECT_EQ(r->Read(piece, sizeof piece), 0u);
  EXPECT_EQ(platform::io::ReadAll(*whole), first + std::string(64 * 4096, 'b'));
}

// Put replaces what is stored, as a writer would, and the default Put of a storage that only has
// writers writes the text in one piece and closes the writer, also when the write fails.
TEST(ExecutionPlanRepo, PutStoresTheWholeTextOrFailsAsItsWriter) {
  MemoryExecutionPlanRepo memory;
  memory.NewWriter(kCtx, "p")->Write("old");
  memory.Put(kCtx, "p", "{\"lock\":\"l\"}\n");
  EXPECT_EQ(platform::io::ReadAll(*memory.NewReader(kCtx, "p")), "{\"lock\":\"l\"}\n");

  struct WriterOnly : ExecutionPlanRepo {
    std::vector<std::string> events;
    bool fail = false;
    struct Writer : platform::io::WriteCloser {
      WriterOnly* repo;
      void Write(std::string_view data) override {
        repo->events.push_back("write " + std::string(data));
        if (repo->fail) throw platform::errors::Error("no space left on device");
      }
      void Close() override { repo->events.push_back("close"); }
    };
    void DeleteAsync(const Context&, const std::string&) override {}
    std::unique_ptr<platform::io::ReadCloser> NewReader(const Context&,
                                                        const std::string&) override {
      return nullptr;
    }
    std::unique_ptr<platform::io::WriteCloser> NewWriter(const Context&,
                                                         const std::string& key) override {
      events.push_back("open " + key);
      auto w = std::make_unique<Writer>();
      w->repo = this;
      return w;
    }
  } repo;
  repo.Put(kCtx, "p", "text");
  EXPECT_EQ(repo.events, (std::vector<std::string>{"open p", "write text", "close"}));
  repo.events.clear();
  repo.fail = true;
  EXPECT_THROW(repo.Put(kCtx, "p", "text"), platform::errors::Error);
  EXPECT_EQ(repo.events, (std::vector<std::string>{"open p", "write text", "close"}));
}

class FSStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("fs_storage_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Writes "{}\n" under key.
  static void WriteEmpty(FSEntityStorageRepo& repo, const std::string& key) {
    auto w = repo.NewWriter(kCtx, key);
    w->Write("{}\n");
    w->Close();
  }
  std::filesystem::path dir_;
};

TEST_F(FSStorageTest, PlainAndGzipRoundTrip) {
  FSEntityStorageRepo repo(dir_.string());
  for (std::string key : {"a/b/c.jsonl", "a/b/c.jsonl.gz"}) {
    auto w = repo.NewWriter(kCtx, key);
    w->Write("{\"x\":1}\n");
    w->Close();
    auto r = repo.NewReader(kCtx, key);
    EXPECT_EQ(platform::io::ReadAll(*r), "{\"x\":1}\n") << key;
    r->Close();
  }
  std::ifstream gz(dir_ / "a/b/c.jsonl.gz", std::ios::binary);
  EXPECT_EQ(gz.get(), 0x1f);
  EXPECT_EQ(std::filesystem::status(dir_ / "a").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0750));
}

// A read does not write the file's inode: its access time, set before its change time (which a
// read would otherwise move forward), stays as it was.
TEST_F(FSStorageTest, ReadingLeavesTheAccessTime) {
  FSEntityStorageRepo repo(dir_.string());
  WriteEmpty(repo, "a/b/c.jsonl");
  const std::string path = repo.PathOf("a/b/c.jsonl");
  const struct timespec times[2] = {{.tv_sec = 1000000000, .tv_nsec = 0},
                                    {.tv_sec = 0, .tv_nsec = UTIME_OMIT}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  auto r = repo.NewReader(kCtx, "a/b/c.jsonl");
  EXPECT_EQ(platform::io::ReadAll(*r), "{}\n");
  r->Close();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
}

TEST_F(FSStorageTest, TheFirstWriteMakesTheMissingRoot) {
  // A fresh store directory has no entity folder yet.
  FSEntityStorageRepo repo((dir_ / "entities").string());
  auto w = repo.NewWriter(kCtx, "k.jsonl");
  w->Write("{}\n");
  w->Close();
  EXPECT_EQ(platform::io::ReadAll(*repo.NewReader(kCtx, "k.jsonl")), "{}\n");
}

// A directory that an earlier write made is opened into directly; when it is gone it is made
// again, and a link put in its place is refused as on the first write.
TEST_F(FSStorageTest, AKnownDirectoryIsCheckedAgainOnEveryWrite) {
  FSEntityStorageRepo repo(dir_.string());
  WriteEmpty(repo, "a/b/1.jsonl");
  WriteEmpty(repo, "a/b/2.jsonl");
  EXPECT_EQ(platform::io::ReadAll(*repo.NewReader(kCtx, "a/b/2.jsonl")), "{}\n");
  std::filesystem::remove_all(dir_ / "a");
  WriteEmpty(repo, "a/b/3.jsonl");
  EXPECT_EQ(platform::io::ReadAll(*repo.NewReader(kCtx, "a/b/3.jsonl")), "{}\n");
  std::filesystem::create_directories(dir_ / "outside");
  std::filesystem::remove_all(dir_ / "a" / "b");
  std::filesystem::create_directory_symlink(dir_ / "outside", dir_ / "a" / "b");
  EXPECT_THROW(WriteEmpty(repo, "a/b/4.jsonl"), platform::errors::Error);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "outside" / "4.jsonl"));
}

// A new directory beside one an earlier write made is made in one step below their known parent:
// with the same permissions, never through a link planted in its place, and the full way again
// when the parent is gone.
TEST_F(FSStorageTest, ANewDirectoryBelowAKnownParent) {
  FSEntityStorageRepo repo(dir_.string());
  WriteEmpty(repo, "a/b/1.jsonl");
  WriteEmpty(repo, "a/c/2.jsonl");
  EXPECT_EQ(platform::io::ReadAll(*repo.NewReader(kCtx, "a/c/2.jsonl")), "{}\n");
  EXPECT_EQ(std::filesystem::status(dir_ / "a" / "c").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0750));
  std::filesystem::create_directories(dir_ / "outside");
  std::filesystem::create_directory_symlink(dir_ / "outside", dir_ / "a" / "d");
  EXPECT_THROW(WriteEmpty(repo, "a/d/3.jsonl"), platform::errors::Error);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "outside" / "3.jsonl"));
  std::filesystem::remove_all(dir_ / "a");
  WriteEmpty(repo, "a/e/4.jsonl");
  EXPECT_EQ(platform::io::ReadAll(*repo.NewReader(kCtx, "a/e/4.jsonl")), "{}\n");
}

TEST_F(FSStorageTest, PlainTextUnderGzipKeyFails) {
  FSEntityStorageRepo repo(dir_.string());
  std::ofstream(dir_ / "plain.jsonl.gz") << "not gzip";
  EXPECT_THROW(repo.NewReader(kCtx, "plain.jsonl.gz"), platform::errors::Error);
  EXPECT_THROW(repo.NewReader(kCtx, "missing.jsonl"), platform::errors::Error);
}

// A file that is missing or empty is damage (every entity file is complete, its header first,
// before anything names it): the reader's open says so, with the store's damage sentinel.
TEST_F(FSStorageTest, AMissingOrEmptyFileIsDamage) {
  FSEntityStorageRepo repo(dir_.string());
  std::ofstream(dir_ / "empty.jsonl");
  std::ofstream(dir_ / "empty.jsonl.gz");
  const struct {
    const char* key;
    const char* what;
  } cases[] = {
      {"missing.jsonl", "is missing"},
      {"empty.jsonl", "is empty"},
      {"empty.jsonl.gz", "is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    try {
      repo.NewReader(kCtx, c.key);
      ADD_FAILURE() << "opened";
    } catch (const platform::errors::Error& err) {
      EXPECT_TRUE(IsStoreDamaged(err));
      EXPECT_EQ(err.Text(),
                "the store is damaged: entity file " + repo.PathOf(c.key) + " " + c.what);
    }
  }
}

TEST_F(FSStorageTest, KeysMayNotLeaveTheFolder) {
  FSEntityStorageRepo repo(dir_.string());
  EXPECT_EQ(repo.PathOf("x//./y/../z.jsonl"), dir_.string() + "/x/z.jsonl");
  EXPECT_EQ(FSEntityStorageRepo(dir_.string() + "//").PathOf("a/b.jsonl"),
            dir_.string() + "/a/b.jsonl");
  EXPECT_EQ(FSEntityStorageRepo("/").PathOf("a/b.jsonl"), "/a/b.jsonl");
  EXPECT_EQ(FSEntityStorageRepo("").PathOf("a/b.jsonl"), "a/b.jsonl");
  for (std::string key : {"../escape.jsonl", "/etc/passwd", "a/../../b", ""}) {
    EXPECT_THROW(repo.PathOf(key), platform::errors::Error) << key;
    EXPECT_THROW(repo.NewWriter(kCtx, key), platform::errors::Error) << key;
  }
}

TEST_F(FSStorageTest, DamagedKeysAndPlantedLinksStayOutside) {
  // outside/ lies next to the folder; a directory link to it is planted under the folder.
  std::filesystem::path folder = dir_ / "folder";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(dir_ / "outside");
  std::ofstream(dir_ / "outside" / "e.jsonl") << "secret";
  std::ofstream(folder / "k") << "plain";
  std::filesystem::create_directory_symlink(dir_ / "outside", folder / "link");
  FSEntityStorageRepo repo(folder.string());
  const std::string keys[] = {
      "link/e.jsonl",            // through the planted link
      std::string("k\0.gz", 5),  // would name "k"
      std::string("..\0x", 4),   // would name the parent
      std::string("link\0/e.jsonl", 13),
  };
  for (const std::string& key : keys) {
    SCOPED_TRACE(key.substr(0, key.find('\0')));
    EXPECT_THROW(repo.NewReader(kCtx, key), platform::errors::Error);
    EXPECT_THROW(repo.NewWriter(kCtx, key), platform::errors::Error);
  }
  testing::internal::CaptureStdout();
  repo.DeleteAsync(kCtx, "link/e.jsonl");
  repo.Finalize();
  EXPECT_THAT(testing::internal::GetCapturedStdout(), ::testing::HasSubstr("could not remove"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "outside" / "e.jsonl"));
  std::ifstream kept(dir_ / "outside" / "e.jsonl");
  std::string content((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "secret");
}

TEST_F(FSStorageTest, DeletionRunsInTheBackgroundAndReportsFailures) {
  FSEntityStorageRepo repo(dir_.string());
  auto w = repo.NewWriter(kCtx, "d/e.jsonl");
  w->Close();
  testing::internal::CaptureStdout();
  repo.DeleteAsync(kCtx, "d/e.jsonl");
  repo.DeleteAsync(kCtx, "d/missing.jsonl");
  repo.Finalize();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "d/e.jsonl"));
  const std::string missing = dir_.string() + "/d/missing.jsonl";
  EXPECT_EQ(out, "could not remove entity file " + missing + ": remove " + missing +
                     ": no such file or directory\n");
}

class FailingCloser : public platform::io::Closer {
 public:
  FailingCloser(std::string msg, int* closed) : msg_(std::move(msg)), closed_(closed) {}
  void Close() override {
    ++*closed_;
    if (!msg_.empty()) throw platform::errors::Error(msg_);
  }

 private:
  std::string msg_;
  int* closed_;
};

TEST(CloserRegistry, ClosesAllAndReturnsTheLastFailure) {
  int closed = 0;
  CloserRegistry reg;
  reg.Add(std::make_shared<FailingCloser>("first", &closed));
  reg.Add(std::make_shared<FailingCloser>("second", &closed));
  reg.Add(std::make_shared<FailingCloser>("", &closed));
  try {
    reg.Close();
    FAIL();
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(e.Text(), "second");
  }
  EXPECT_EQ(closed, 3);
}

}  // namespace
}  // namespace core::client
