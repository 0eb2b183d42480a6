// A damaged write-ahead log, MANIFEST or data file stops the open with a clear error, whatever the
// damage; the one damage a crash leaves, a torn last write, is tolerated and loses nothing that was
// flushed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rocksdb/db.h>
#include <rocksdb/sst_file_reader.h>
#include <rocksdb/table_properties.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "server/internal/embedded/kv.h"
#include "server/internal/embedded/rocks.h"
#include "server/internal/embedded/store.h"
#include "server/internal/embedded/temp_dir_test.h"

namespace server::internal::embedded {
namespace {

namespace fs = std::filesystem;

constexpr int kDamageKeys = 1000;

std::string DamageKey(int i) { return fmt::format("record/d{:05d}", i); }

// A store whose keys are spread over several data files and write-ahead logs, the last of them
// holding keys no data file has.
void FillDamageStore(const std::string& dir) {
  auto store = Open(dir);
  for (int i = 0; i < kDamageKeys; ++i) {
    WriteBatch(
        *store, [&](Txn& txn) { txn.Put(DamageKey(i), std::string(100, 'v')); }, Flush::kNow);
    if (i % 300 == 299) {
      Store::Handle handle = store->Acquire();
      Check(handle.DB().Flush(rocksdb::FlushOptions()));
    }
  }
  store->Close();
}

// The newest file of the database directory whose name matches.
fs::path NewestFile(const std::string& dir, const std::function<bool(const std::string&)>& match) {
  fs::path newest;
  for (const auto& file : fs::directory_iterator(dir + "/db")) {
    std::string name = file.path().filename().string();
    if (match(name) && (newest.empty() || name > newest.filename().string())) newest = file.path();
  }
  if (newest.empty()) throw std::runtime_error("no such file in " + dir);
  return newest;
}

bool IsLog(const std::string& name) { return name.ends_with(".log") && name != "LOG"; }
bool IsManifest(const std::string& name) { return name.starts_with("MANIFEST-"); }

void Truncate(const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); }

void FlipBytes(const fs::path& file) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  const auto size = static_cast<std::streamoff>(fs::file_size(file));
  for (std::streamoff at = 0; at < size; at += 20) {
    f.seekg(at);
    char c = 0;
    f.get(c);
    f.seekp(at);
    f.put(static_cast<char>(c ^ 0x5a));
  }
}

bool IsDataFile(const std::string& name) { return name.ends_with(".sst"); }

// Where a block of a data file lies: data blocks first, then the filter, then the index (each
// followed by its 5-byte trailer), the other meta blocks and the footer.
enum class Block { kData, kFilter, kIndex, kFooter };

// Flips one byte in the middle of the block (in the footer: of its magic number).
void FlipByteIn(const fs::path& file, Block block) {
  rocksdb::Options options;
  rocksdb::SstFileReader reader(options);
  Check(reader.Open(file.string()));
  const std::shared_ptr<const rocksdb::TableProperties> props = reader.GetTableProperties();
  const uint64_t size = fs::file_size(file);
  uint64_t at = 0;
  switch (block) {
    case Block::kData:
      at = props->data_size / 2;
      break;
    case Block::kFilter:
      ASSERT_GT(props->filter_size, 0u);
      at = props->data_size + props->filter_size / 2;
      break;
    case Block::kIndex:
      at = props->data_size + props->filter_size + 5 + props->index_size / 2;
      break;
    case Block::kFooter:
      at = size - 3;
      break;
  }
  ASSERT_LT(at, size);
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  char c = 0;
  f.get(c);
  f.seekp(static_cast<std::streamoff>(at));
  f.put(static_cast<char>(c ^ 0x01));
}

struct DamageCase {
  const char* name;
  std::function<void(const std::string& dir)> damage;
};

TEST(StoreDamage, ADamagedLogManifestOrDataFileStopsTheOpen) {
  const DamageCase cases[] = {
      {"log truncated to half", [](auto& d) { Truncate(NewestFile(d, IsLog)); }},
      {"log bytes flipped", [](auto& d) { FlipBytes(NewestFile(d, IsLog)); }},
      {"log deleted", [](auto& d) { fs::remove(NewestFile(d, IsLog)); }},
      {"manifest truncated to half", [](auto& d) { Truncate(NewestFile(d, IsManifest)); }},
      {"manifest bytes flipped", [](auto& d) { FlipBytes(NewestFile(d, IsManifest)); }},
      {"manifest deleted", [](auto& d) { fs::remove(NewestFile(d, IsManifest)); }},
      {"CURRENT empty", [](auto& d) { fs::resize_file(d + "/db/CURRENT", 0); }},
      {"data file: a bit of a data block flipped",
       [](auto& d) { FlipByteIn(NewestFile(d, IsDataFile), Block::kData); }},
      {"data file: a bit of the filter flipped",
       [](auto& d) { FlipByteIn(NewestFile(d, IsDataFile), Block::kFilter); }},
      {"data file: a bit of the index flipped",
       [](auto& d) { FlipByteIn(NewestFile(d, IsDataFile), Block::kIndex); }},
      {"data file: a bit of the footer flipped",
       [](auto& d) { FlipByteIn(NewestFile(d, IsDataFile), Block::kFooter); }},
      {"data file cut short", [](auto& d) { Truncate(NewestFile(d, IsDataFile)); }},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    FillDamageStore(dir.path());
    c.damage(dir.path());
    try {
      auto store = Open(dir.path());
      int64_t found = 0;
      ReadSnapshot(*store, [&](Txn& txn) { txn.ForEachKey("record/", [&](auto) { ++found; }); });
      ADD_FAILURE() << "opened with " << found << " of " << kDamageKeys << " keys";
    } catch (const platform::errors::Error& err) {
      EXPECT_THAT(err.Text(),
                  ::testing::StartsWith("open rocksdb store at " + dir.path() + "/db: "));
    }
  }
}

TEST(StoreDamage, ATornLastWriteIsToleratedAndLosesNothingFlushed) {
  testing::TempDir dir;
  FillDamageStore(dir.path());
  {
    // A record header announcing more bytes than follow, as a write cut short leaves it.
    std::ofstream log(NewestFile(dir.path(), IsLog), std::ios::binary | std::ios::app);
    log << std::string("\x12\x34\x56\x78\xff\x7f\x01", 7) << std::string(40, 'x');
  }
  auto store = Open(dir.path());
  int64_t found = 0;
  ReadSnapshot(*store, [&](Txn& txn) { txn.ForEachKey("record/", [&](auto) { ++found; }); });
  EXPECT_EQ(found, kDamageKeys);
}

}  // namespace
}  // namespace server::internal::embedded
