// The filters' prefix of index pairs, and scans that consult it: in the write buffer, in data
// files written with it, and in data files of a store written before it existed.
#include "server/internal/embedded/pairprefix.h"

#include <gtest/gtest.h>
#include <rocksdb/db.h>
#include <rocksdb/options.h>

#include <string>
#include <vector>

#include "server/internal/embedded/indexrepo.h"
#include "server/internal/embedded/keys.h"
#include "server/internal/embedded/kv.h"
#include "server/internal/embedded/rocks.h"
#include "server/internal/embedded/temp_dir_test.h"

namespace server::internal::embedded::pairprefix_test {
namespace {

using namespace std::string_literals;

const Context kCtx = Context::Background();

TEST(PairPrefix, DomainAndTransform) {
  struct Case {
    std::string key;
    std::string prefix;  // empty: outside the domain
  };
  const std::vector<Case> cases = {
      {"idx/k\0r1"s, "idx/k\0"s},
      {"idx/k\0"s, "idx/k\0"s},
      {"idx/k2\0x"s, "idx/k2\0"s},
      {"ridx/r-1\0name:ann"s, "ridx/r-1\0"s},
      {"idx/k"s, ""},     // no separator yet
      {"idx/\0r1"s, ""},  // an empty matching key
      {"idx/"s, ""},
      {"entity/e1"s, ""},
      {"record/r\0x"s, ""},
      {"journal/00000000000000000001"s, ""},
      {"plan/p"s, ""},
      {""s, ""},
  };
  std::shared_ptr<const rocksdb::SliceTransform> extractor = NewPairPrefixExtractor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const rocksdb::Slice key(c.key);
    ASSERT_EQ(extractor->InDomain(key), !c.prefix.empty());
    if (c.prefix.empty()) continue;
    EXPECT_EQ(extractor->Transform(key).ToString(), c.prefix);
    EXPECT_TRUE(IsPairPrefix(c.prefix));
    EXPECT_TRUE(extractor->InDomain(rocksdb::Slice(c.prefix)));
  }
  EXPECT_FALSE(IsPairPrefix("idx/k\0r"s));  // longer than the prefix
  EXPECT_FALSE(IsPairPrefix("idx/"));
  EXPECT_FALSE(IsPairPrefix(""));
}

// Moves the write buffer into a data file.
void FlushBuffer(Store& store) {
  Store::Handle handle = store.Acquire();
  Check(handle.DB().Flush(rocksdb::FlushOptions()));
}

std::vector<core::client::IndexItem> Find(IndexRepo& index) {
  return index.FindAllBy(kCtx, {"k", "absent", "k2", "gone", "kk"});
}

const std::vector<core::client::IndexItem> kWanted = {
    {"k", {"r1", "r2", "r3"}}, {"k2", {"x"}}, {"kk", {"y"}}};

// Pairs spread over two data files and the write buffer, with a deletion in a later run than its
// pair: every scan finds exactly its own matching key's values, in byte order.
TEST(PairPrefix, ScansFindPairsInEveryRun) {
  testing::TempDir dir;
  std::shared_ptr<Store> store = Open(dir.path());
  IndexRepo index(store);
  index.Create(kCtx, "k", {"r3", "r1"});
  index.Create(kCtx, "gone", {"r1"});
  FlushBuffer(*store);
  index.Create(kCtx, "k2", {"x"});
  index.Delete(kCtx, "gone", {"r1"});
  FlushBuffer(*store);
  index.Create(kCtx, "k", {"r2"});
  index.Create(kCtx, "kk", {"y"});
  EXPECT_EQ(Find(index), kWanted);
  FlushBuffer(*store);
  EXPECT_EQ(Find(index), kWanted);
  std::vector<std::string> plain;
  ReadSnapshot(*store, [&](Txn& txn) {
    txn.ForEachKey(kIndexPrefix, [&](std::string_view key) { plain.emplace_back(key); });
  });
  EXPECT_EQ(plain, (std::vector<std::string>{"idx/k\0r1"s, "idx/k\0r2"s, "idx/k\0r3"s, "idx/k2\0x"s,
                                             "idx/kk\0y"s}));
}

// A store written before the extractor existed: its data files carry no prefix filters and are
// searched in full.
TEST(PairPrefix, DataFilesWrittenWithoutTheExtractorAreStillFound) {
  testing::TempDir dir;
  {
    rocksdb::Options options;
    options.create_if_missing = true;
    rocksdb::DB* raw = nullptr;
    Check(rocksdb::DB::Open(options, dir.path() + "/db", &raw));
    std::unique_ptr<rocksdb::DB> db(raw);
    for (const std::string& key :
         {IndexPairKey("k", "r1"), IndexPairKey("k", "r3"), IndexPairKey("k2", "x")}) {
      Check(db->Put(rocksdb::WriteOptions(), key, ""));
    }
    Check(db->Flush(rocksdb::FlushOptions()));
    Check(db->Put(rocksdb::WriteOptions(), IndexPairKey("kk", "y"), ""));
    Check(db->Close());
  }
  std::shared_ptr<Store> store = Open(dir.path());
  IndexRepo index(store);
  index.Create(kCtx, "k", {"r2"});
  EXPECT_EQ(Find(index), kWanted);
  FlushBuffer(*store);
  EXPECT_EQ(Find(index), kWanted);
}

}  // namespace
}  // namespace server::internal::embedded::pairprefix_test
