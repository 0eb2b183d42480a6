// The start-up check of the entity files that entity rows name.
#include "server/cmd/local/entityfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/pkg/client/storedamage.h"
#include "core/pkg/model/entry.h"
#include "server/internal/embedded/entityrepo.h"
#include "server/internal/embedded/temp_dir_test.h"

namespace server::cmd::local {
namespace {

namespace client = core::client;
namespace embedded = server::internal::embedded;
namespace fs = std::filesystem;
using platform::context::Context;

// A header line and two record lines, as the program writes them.
constexpr char kWhole[] =
    "{\"recordIDs\":[\"r1:1\",\"r2:1\"]}\n"
    "{\"id\":\"r1\",\"data\":{\"lastName\":\"Alpha\"}}\n"
    "{\"id\":\"r2\",\"data\":{\"lastName\":\"Alpha\"}}\n";

void Write(client::FSEntityStorageRepo& files, const std::string& key, std::string_view text) {
  auto writer = files.NewWriter(Context::Background(), key);
  writer->Write(text);
  writer->Close();
}

// The file's bytes on disk, cut to n.
void CutTo(client::FSEntityStorageRepo& files, const std::string& key, size_t n) {
  fs::resize_file(files.PathOf(key), n);
}

TEST(CheckEntityFileTest, FindsFilesMissingEmptyOrCutShortAndAcceptsWholeOnes) {
  const std::string whole = kWhole;
  const size_t second_line_end = whole.find('\n', whole.find('\n') + 1) + 1;
  struct Case {
    const char* name;
    std::string key;
    int64_t record_count;
    std::function<void(client::FSEntityStorageRepo&, const std::string& key)> make;
    std::string damage;  // what follows the file's path in the text; empty: whole
  };
  const Case cases[] = {
      {"whole", "a/e_v1.jsonl", 2, [&](auto& f, auto& k) { Write(f, k, whole); }, ""},
      {"more lines than records", "a/e_v1.jsonl", 1, [&](auto& f, auto& k) { Write(f, k, whole); },
       ""},
      {"last line whole without a line feed", "a/e_v1.jsonl", 2,
       [&](auto& f, auto& k) { Write(f, k, whole.substr(0, whole.size() - 1)); }, ""},
      {"whole, compressed", "a/e_v1.jsonl.gz", 2, [&](auto& f, auto& k) { Write(f, k, whole); },
       ""},
      {"missing", "a/e_v1.jsonl", 2, [](auto&, auto&) {}, "is missing"},
      {"empty", "a/e_v1.jsonl", 2, [](auto& f, auto& k) { Write(f, k, ""); }, "is empty"},
      {"cut inside a line", "a/e_v1.jsonl", 2,
       [&](auto& f, auto& k) {
         Write(f, k, whole);
         CutTo(f, k, whole.size() - 5);
       },
       "is cut short: its last line is not whole"},
      {"cut after a whole line", "a/e_v1.jsonl", 2,
       [&](auto& f, auto& k) {
         Write(f, k, whole);
         CutTo(f, k, second_line_end);
       },
       "is cut short: it holds 1 record lines and its entity's row counts 2 records"},
      {"only the header", "a/e_v1.jsonl", 2,
       [&](auto& f, auto& k) {
         Write(f, k, whole);
         CutTo(f, k, whole.find('\n') + 1);
       },
       "is cut short: it holds 0 record lines and its entity's row counts 2 records"},
      {"compressed, cut short", "a/e_v1.jsonl.gz", 2,
       [&](auto& f, auto& k) {
         Write(f, k, whole);
         CutTo(f, k, fs::file_size(f.PathOf(k)) - 4);
       },
       "does not read: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    embedded::testing::TempDir dir;
    client::FSEntityStorageRepo files(dir.path());
    c.make(files, c.key);
    std::optional<EntityFileDamage> found = CheckEntityFile(files, "e", c.key, c.record_count);
    if (c.damage.empty()) {
      EXPECT_FALSE(found) << found->text;
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->entity_id, "e");
    EXPECT_EQ(found->key, c.key);
    const std::string head = "the store is damaged: entity file " + files.PathOf(c.key) + " ";
    EXPECT_EQ(found->text.substr(0, head.size()), head);
    EXPECT_EQ(found->text.substr(head.size(), c.damage.size()), c.damage) << found->text;
  }
}

TEST(CheckEntityFilesTest, ChecksTheFileOfEveryRow) {
  embedded::testing::TempDir dir;
  std::shared_ptr<embedded::Store> store = embedded::Open(dir.path());
  client::FSEntityStorageRepo files(dir.path() + "/entities");
  auto entities = embedded::NewEntityRepo(store);
  auto row = [&](const std::string& id, const std::string& key, int64_t count) {
    entities->Create(Context::Background(),
                     core::model::EntityEntry{.ID = id, .S3Key = key, .RecordCount = count});
  };
  for (const char* id : {"e1", "e2", "e3", "e4", "e5"}) {
    Write(files, std::string(id) + "/f.jsonl", kWhole);
    row(id, std::string(id) + "/f.jsonl", 2);
  }
  row("e2", "e2/gone.jsonl", 2);
  row("e4", "e4/f.jsonl", 3);
  row("e6", "", 0);  // no file

  for (size_t threads : {1, 3}) {
    EntityFilesChecked checked = CheckEntityFiles(*store, files, threads);
    EXPECT_EQ(checked.files, 5u);  // e6 names no file
    const std::vector<EntityFileDamage>& damage = checked.damage;
    ASSERT_EQ(damage.size(), 2u);
    EXPECT_EQ(damage[0].entity_id, "e2");
    EXPECT_NE(damage[0].text.find("is missing"), std::string::npos) << damage[0].text;
    EXPECT_EQ(damage[1].entity_id, "e4");
    EXPECT_NE(damage[1].text.find("its entity's row counts 3 records"), std::string::npos)
        << damage[1].text;

    platform::errors::Error refusal = EntityFilesRefusal(damage);
    EXPECT_TRUE(client::IsStoreDamaged(refusal));
    EXPECT_EQ(refusal.Text(), damage[0].text + " (2 damaged entity files in all)");
  }

  store->Close();
}

}  // namespace
}  // namespace server::cmd::local
