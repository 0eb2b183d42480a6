#include "server/cmd/local/storecheck/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/pkg/client/fs_storage.h"
#include "core/pkg/model/header.h"
#include "server/internal/embedded/entityrepo.h"
#include "server/internal/embedded/indexrepo.h"
#include "server/internal/embedded/keys.h"
#include "server/internal/embedded/kv.h"
#include "server/internal/embedded/recordrepo.h"
#include "server/internal/embedded/temp_dir_test.h"

namespace server::cmd::local::storecheck {
namespace {

namespace embedded = server::internal::embedded;
using platform::context::Context;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const Context kCtx = Context::Background();

struct Repos {
  embedded::EntityRepo entities;
  embedded::RecordRepo records;
  embedded::IndexRepo index;
  embedded::ReverseIndexRepo reverse;
  core::client::FSEntityStorageRepo files;
  std::shared_ptr<embedded::Store> store;
};

// The header line of an entity of records ids, as an assembly writes it.
std::string HeaderLine(const std::vector<std::string>& ids) {
  auto header = core::model::NewEntityHeader();
  header->AddNodes(ids);
  platform::json::Writer w;
  header->MarshalJSONTo(w);
  return w.str() + "\n";
}

void WriteFile(Repos& r, const std::string& key, const std::vector<std::string>& ids,
               const std::string& header = "") {
  auto writer = r.files.NewWriter(kCtx, key);
  writer->Write(header.empty() ? HeaderLine(ids) : header);
  for (const auto& id : ids) writer->Write("{\"id\":\"" + id + "\",\"data\":{}}\n");
  writer->Close();
}

void Record(Repos& r, const std::string& id, const std::string& entity) {
  core::model::RecordEntry row;
  row.ID = id;
  row.Location = entity;
  r.records.Create(kCtx, row);
}

void Entity(Repos& r, const std::string& id, const std::string& file) {
  core::model::EntityEntry row;
  row.ID = id;
  row.S3Key = file;
  r.entities.Create(kCtx, row);
}

void Index(Repos& r, const std::string& key, const std::string& value, const std::string& ref) {
  r.index.Create(kCtx, key, {value});
  r.reverse.Create(kCtx, ref, {key});
}

// A reverse-index pair of the form that stores were written in before a record's keys were kept
// in one entry.
void OlderPair(Repos& r, const std::string& ref, const std::string& key) {
  embedded::WriteBatch(*r.store,
                       [&](embedded::Txn& txn) { txn.Put(embedded::RIndexPairKey(ref, key), {}); });
}

// A store as a finished assembly leaves it (one entity of two records, both indexed, one of
// them with a value that carries a version), then changed by damage, then closed.
Report CheckAfter(const std::function<void(Repos&)>& damage) {
  embedded::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() + "/entities");
  {
    auto store = embedded::Open(dir.path());
    Repos r{embedded::EntityRepo(store),
            embedded::RecordRepo(store),
            embedded::IndexRepo(store),
            embedded::ReverseIndexRepo(store),
            core::client::FSEntityStorageRepo(dir.path() + "/entities"),
            store};
    WriteFile(r, "e1_v0.jsonl", {"r1", "r2"});
    Entity(r, "e1", "e1_v0.jsonl");
    Record(r, "r1", "e1");
    Record(r, "r2", "e1");
    Index(r, "byEmail:a@x", "r1:a@x", "r1");
    Index(r, "byEmail:a@x", "r2:1:a@x", "r2");
    damage(r);
    r.files.Finalize();
    store->Close();
  }
  return Check(dir.path());
}

TEST(StoreCheckTest, AConsistentStorePasses) {
  Report report = CheckAfter([](Repos&) {});
  EXPECT_THAT(report.problems, ElementsAre());
  EXPECT_EQ(report.entities, 1);
  EXPECT_EQ(report.records, 2);
  EXPECT_EQ(report.index_values, 2);
  EXPECT_EQ(report.reverse_pairs, 2);
}

TEST(StoreCheckTest, PairsOfTheOlderFormCountAsTheEntries) {
  Report report = CheckAfter([](Repos& r) {
    OlderPair(r, "r1", "byEmail:a@x");  // also in r1's entry
    r.index.Create(kCtx, "byName:q", {"r1:q"});
    OlderPair(r, "r1", "byName:q");
  });
  EXPECT_THAT(report.problems, ElementsAre());
  EXPECT_EQ(report.index_values, 3);
  EXPECT_EQ(report.reverse_pairs, 3);
}

// The index is compared with the reverse index by looking values up under their matching key:
// values whose text begins like the reference looked for, an escaped reference and a value that is
// the reference alone are told apart.
TEST(StoreCheckTest, ReferencesAreFoundAmongTheirNeighbours) {
  Report report = CheckAfter([](Repos& r) {
    r.index.Create(kCtx, "byName:q", {"r1", "r1:q", "r1\\:1:q"});
    r.reverse.Create(kCtx, "r1", {"byName:q"});
    r.reverse.Create(kCtx, "r1:1", {"byName:q"});
  });
  EXPECT_THAT(report.problems, ElementsAre());
  EXPECT_EQ(report.index_values, 5);
  EXPECT_EQ(report.reverse_pairs, 4);

  report = CheckAfter([](Repos& r) { r.reverse.Create(kCtx, "r", {"byEmail:a@x"}); });
  EXPECT_THAT(report.problems,
              ElementsAre(HasSubstr("reverse-index pair \"r\" -> \"byEmail:a@x\" has no index")));
}

// A pair missing on each side: the counts of both sides agree, the pairs do not.
TEST(StoreCheckTest, PairsMissingOnBothSidesAreNamed) {
  Report report = CheckAfter([](Repos& r) {
    r.index.Create(kCtx, "byName:x", {"r1:x"});
    r.reverse.Create(kCtx, "r2", {"byName:y"});
  });
  EXPECT_THAT(report.problems,
              ElementsAre(HasSubstr("reverse-index pair \"r2\" -> \"byName:y\" has no index"),
                          HasSubstr("index values of \"r1\" under \"byName:x\" have no reverse")));
  EXPECT_EQ(report.index_values, 3);
  EXPECT_EQ(report.reverse_pairs, 3);
}

// Adds entity e2 of record r3, whose file has the header line header.
std::function<void(Repos&)> WithHeader(const std::string& header) {
  return [header](Repos& r) {
    WriteFile(r, "e2_v0.jsonl", {"r3"}, header);
    Entity(r, "e2", "e2_v0.jsonl");
    Record(r, "r3", "e2");
  };
}

TEST(StoreCheckTest, EveryDisagreementIsNamed) {
  struct Case {
    std::string name;
    std::function<void(Repos&)> damage;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"lock left behind in the row, as older programs stored locks",
       [](Repos& r) {
         embedded::WriteBatch(*r.store, [](embedded::Txn& txn) {
           txn.Put(embedded::EntityKey("e1"),
                   R"({"id":"e1","s3Key":"e1_v0.jsonl","lockConstraint":"run-1"})");
         });
       },
       "entity \"e1\" is locked by \"run-1\""},
      {"record of a missing entity", [](Repos& r) { Record(r, "r3", "e9"); },
       "record \"r3\" names entity \"e9\", which has no row"},
      {"record missing from its entity's file", [](Repos& r) { Record(r, "r3", "e1"); },
       "record \"r3\" is in entity \"e1\", whose file \"e1_v0.jsonl\" does not hold it"},
      {"entity file gone",
       [](Repos& r) {
         Entity(r, "e2", "e2_v0.jsonl");
         Record(r, "r3", "e2");
       },
       "record \"r3\" is in entity \"e2\", whose file \"e2_v0.jsonl\" is unreadable"},
      // A header line damaged while every record line still reads.
      {"header not JSON", WithHeader("{\"re\n"), "is damaged: its header line does not decode"},
      {"header of the wrong kind", WithHeader("[1,2]\n"),
       "is damaged: its header line does not decode"},
      {"header member of the wrong type", WithHeader("{\"connectionBans\":7}\n"),
       "is damaged: its header line does not decode"},
      {"empty header line", WithHeader("\n"), "is damaged: its header line does not decode"},
      {"index value without reverse pair",
       [](Repos& r) { r.index.Create(kCtx, "byName:x", {"r1:x"}); },
       "index values of \"r1\" under \"byName:x\" have no reverse-index pair"},
      {"reverse pair without index value",
       [](Repos& r) { r.reverse.Create(kCtx, "r2", {"byName:y"}); },
       "reverse-index pair \"r2\" -> \"byName:y\" has no index value"},
      {"older-form reverse pair without index value",
       [](Repos& r) { OlderPair(r, "r2", "byName:w"); },
       "reverse-index pair \"r2\" -> \"byName:w\" has no index value"},
      {"index value of a record without row", [](Repos& r) { Index(r, "byName:z", "r7:z", "r7"); },
       "index value \"r7:z\" under \"byName:z\" names record \"r7\", which has no row"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Report report = CheckAfter(c.damage);
    EXPECT_THAT(report.problems, ElementsAre(HasSubstr(c.problem)));
  }
}

// A store that the server program wrote while the reverse index was one pair per (record
// reference, matching key).
TEST(StoreCheckTest, AStoreOfThePairFormPasses) {
  embedded::testing::TempDir dir;
  std::filesystem::copy(ZB_SOURCE_DIR "/server/internal/embedded/testdata/pair-form-store",
                        dir.path(), std::filesystem::copy_options::recursive);
  Report report = Check(dir.path());
  EXPECT_THAT(report.problems, ElementsAre());
  EXPECT_EQ(report.entities, 4);
  EXPECT_EQ(report.records, 6);
  EXPECT_GT(report.reverse_pairs, 0);
}

TEST(StoreCheckTest, AMissingStoreIsAnError) {
  embedded::testing::TempDir dir;
  EXPECT_THROW(Check(dir.path()), platform::errors::Error);
}

}  // namespace
}  // namespace server::cmd::local::storecheck
