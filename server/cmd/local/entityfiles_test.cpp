// The start-up check of the entity files that entity rows name.
#include "server/cmd/local/entityfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "core/pkg/client/storedamage.h"
#include "core/pkg/model/entry.h"
#include "server/internal/embedded/entityrepo.h"
#include "server/internal/embedded/recordrepo.h"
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

// A key ending in .gz yields a compressed file in the cases below, so the text given here is
// always the plain lines.
void Write(client::FSEntityStorageRepo& files, const std::string& key, std::string_view text) {
  auto writer = files.NewWriter(Context::Background(), key);
  writer->Write(text);
  // The file has to be complete on disk before a case cuts it or asks for its size, so the writer
  // is closed here rather than left to its destructor.
  writer->Close();
}

// The file's bytes on disk, cut to n.
void CutTo(client::FSEntityStorageRepo& files, const std::string& key, size_t n) {
  // n counts bytes as they lie on disk, which for a .gz key are compressed bytes, not text. The
  // cases pass an n below the current size; a larger one would lengthen the file with zero bytes
  // instead.
  fs::resize_file(files.PathOf(key), n);
}

// Each case makes one file in a directory of its own, checks it against a row's record count and
// compares the start of the reported text. The damage is made on disk, past the storage's writer,
// wherever a cut or a FIFO is wanted.
TEST(CheckEntityFileTest, FindsDamagedFilesAndAcceptsWholeOnes) {
  const std::string whole = kWhole;
  const size_t second_line_end = whole.find('\n', whole.find('\n') + 1) + 1;
  struct Case {
    const char* name;
    std::string key;
    int64_t record_count;
    std::function<void(client::FSEntityStorageRepo&, const std::string& key)> make;
    std::string damage;  // what follows the file's path in the text; empty: whole
    EntityFileCheckOptions options = {};
  };
  // The second record line with one byte replaced, its line feeds kept.
  auto damaged_line = [&](std::string_view bytes) {
    std::string text = whole;
    text.replace(whole.find("Alpha", second_line_end), bytes.size(), bytes);
    return text;
  };
  // Bounds lowered so that small files show what a long line meets.
  const EntityFileCheckOptions low{.bounds = {.header = 64, .record = 48}};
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
         // The last five bytes are the final "a", the quote, two braces and the line feed. What is
         // left ends in "Alph", which is not a whole JSON value, so the missing line feed is not
         // excused.
         CutTo(f, k, whole.size() - 5);
       },
       "is cut short: its last line is not whole"},
      {"cut after a whole line", "a/e_v1.jsonl", 2,
       [&](auto& f, auto& k) {
         Write(f, k, whole);
         // Every line left is whole here, so only the comparison of record lines with the row's
         // count, 1 against 2, shows the cut.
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
         // A gzip file ends with a four-byte checksum and a four-byte length. The cut takes just
         // the length, so the damage shows only if the stream is read to its very end.
         CutTo(f, k, fs::file_size(f.PathOf(k)) - 4);
       },
       "does not read: "},
      {"a control character inside a record line", "a/e_v1.jsonl", 2,
       [&](auto& f, auto& k) { Write(f, k, damaged_line("\x01")); }, "line 3 does not decode: "},
      {"invalid UTF-8 inside a record line", "a/e_v1.jsonl", 2,
       [&](auto& f, auto& k) { Write(f, k, damaged_line("\xff")); }, "line 3 does not decode: "},
      {"a cut brace", "a/e_v1.jsonl", 2,
       [&](auto& f, auto& k) {
         std::string text = whole;
         text.erase(second_line_end - 2, 1);
         Write(f, k, text);
       },
       "line 2 does not decode: "},
      {"damage inside a line of a compressed file", "a/e_v1.jsonl.gz", 2,
       [&](auto& f, auto& k) { Write(f, k, damaged_line("\x01")); }, "line 3 does not decode: "},
      {"damage inside a line, not decoded", "a/e_v1.jsonl", 2,
       [&](auto& f, auto& k) { Write(f, k, damaged_line("\x01")); }, "",
       EntityFileCheckOptions{.decode_lines = false}},
      {"a record line past its bound", "a/e_v1.jsonl", 2,
       [&](auto& f, auto& k) {
         std::string text = whole;
         text.insert(whole.find("Alpha", second_line_end), std::string(40, 'a'));
         Write(f, k, text);
       },
       "line 3 is longer than 48 bytes, the bound of a record line", low},
      {"one line past the header's bound", "a/e_v1.jsonl", 2,
       [&](auto& f, auto& k) { Write(f, k, "{\"recordIDs\":[\"" + std::string(100, 'r')); },
       "line 1 is longer than 64 bytes, the bound of a header", low},
      {"lines within the bounds", "a/e_v1.jsonl", 2, [&](auto& f, auto& k) { Write(f, k, whole); },
       "", low},
      {"a FIFO", "a/e_v1.jsonl", 2,
       [&](auto& f, auto& k) {
         // Nothing was written under this key, so the directory "a" does not exist yet and mkfifo
         // would fail without it.
         fs::create_directories(fs::path(f.PathOf(k)).parent_path());
         // Opening a FIFO for reading normally blocks until a writer comes, and none does here: a
         // check that opened it that way would hang the test instead of failing it.
         ASSERT_EQ(::mkfifo(f.PathOf(k).c_str(), 0600), 0);
       },
       "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Most cases use the same key, so a shared directory would let one case's file stand in for
    // another's, above all in the "missing" case.
    embedded::testing::TempDir dir;
    client::FSEntityStorageRepo files(dir.path());
    c.make(files, c.key);
    std::optional<EntityFileDamage> found =
        CheckEntityFile(files, "e", c.key, c.record_count, c.options);
    if (c.damage.empty()) {
      // The message is evaluated only when the expectation fails, which is when found holds a
      // value.
      EXPECT_FALSE(found) << found->text;
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->entity_id, "e");
    EXPECT_EQ(found->key, c.key);
    const std::string head = "the store is damaged: entity file " + files.PathOf(c.key) + " ";
    EXPECT_EQ(found->text.substr(0, head.size()), head);
    // Only the beginning is compared, so a case may stop before the reason that a decoder or the
    // system adds, as "does not read: " does.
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
  // A second row for e2 takes the place of the first, as the five files expected below show. It
  // names a file that was never written, while e2/f.jsonl stays on disk unnamed.
  row("e2", "e2/gone.jsonl", 2);
  // The file of e4 is whole but holds two record lines, one fewer than its row now counts.
  row("e4", "e4/f.jsonl", 3);
  row("e6", "", 0);  // no file

  // One thread and several must give the same result, with the damage in row order and not in the
  // order in which threads finish.
  for (size_t threads : {1, 3}) {
    EntityFilesChecked checked = CheckEntityFiles(*store, files, threads);
    // The missing file of e2 is counted among the files too.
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
    // The number in brackets is the total, the damage quoted before it included.
    EXPECT_EQ(refusal.Text(), damage[0].text + " (2 damaged entity files in all)");
  }

  store->Close();
}

// Two files swapped: each holds records that the rows place, at the versions it holds, in the
// other entity. A file holding an older version of a record placed elsewhere (its removal still
// queued) is its entity's own.
TEST(CheckEntityFilesTest, FindsAFileHoldingAnotherEntitysRecords) {
  embedded::testing::TempDir dir;
  std::shared_ptr<embedded::Store> store = embedded::Open(dir.path());
  client::FSEntityStorageRepo files(dir.path() + "/entities");
  auto entities = embedded::NewEntityRepo(store);
  auto records = embedded::NewRecordRepo(store);
  const Context ctx = Context::Background();
  auto file = [](const std::string& a, const std::string& b, int version) {
    const std::string meta = ",\"meta\":{\"version\":" + std::to_string(version) + "}}\n";
    // The header names no records, which does no harm because it is counted but not decoded. Both
    // record lines carry the same version.
    return "{\"recordIDs\":[]}\n{\"id\":\"" + a + "\"" + meta + "{\"id\":\"" + b + "\"" + meta;
  };
  // sa's file holds sb's records and the other way round; old holds the older version of o1.
  Write(files, "sa.jsonl", file("b1", "b2", 0));
  Write(files, "sb.jsonl", file("a1", "a2", 0));
  Write(files, "old.jsonl", file("o1", "o2", 0));
  for (const char* id : {"sa", "sb", "old"}) {
    entities->Create(ctx, core::model::EntityEntry{
                              .ID = id, .S3Key = std::string(id) + ".jsonl", .RecordCount = 2});
  }
  // The rows place b1 and b2 in sb at version 0, just as sa's file holds them, and a1 and a2 the
  // other way round. For o1 the row says version 1 while the file holds 0, so that one record
  // clears old.jsonl although o2 matches fully.
  for (const auto& [id, location, version] :
       std::vector<std::tuple<std::string, std::string, int64_t>>{{"a1", "sa", 0},
                                                                  {"a2", "sa", 0},
                                                                  {"b1", "sb", 0},
                                                                  {"b2", "sb", 0},
                                                                  {"o1", "elsewhere", 1},
                                                                  {"o2", "elsewhere", 0}}) {
    records->Create(ctx,
                    core::model::RecordEntry{.ID = id, .Version = version, .Location = location});
  }

  // No placement is given, so the check reads the record rows from the store itself.
  EntityFilesChecked checked = CheckEntityFiles(*store, files, 2);
  ASSERT_EQ(checked.damage.size(), 2u);
  EXPECT_EQ(checked.damage[0].text,
            "the store is damaged: entity file " + files.PathOf("sa.jsonl") +
                " holds the records of entity sb (their rows place record b1 and every other one "
                "there), not those of entity sa, whose row names it");
  EXPECT_EQ(checked.damage[1].entity_id, "sb");
  // Without decoding the lines the swap is not seen.
  EXPECT_TRUE(CheckEntityFiles(*store, files, 1, {.decode_lines = false}).damage.empty());
  store->Close();
}

}  // namespace
}  // namespace server::cmd::local
