/*
 * Checks reference lists from the parsing of a reference up to typed column data, mostly by
 * comparing exact error texts, so a reworded message breaks these tests. Local cases read fixture
 * files under testdata/reflists or a temporary tree; object-storage cases run the real S3Loader
 * and S3ClientAdapter over an in-memory client. The provider tests pass JSON through Lists and
 * CreateRefListProvider, then query the resulting provider. Several tests share the fixture
 * "names", so changing its rows or header affects the loader, fallback and merging tests together.
 */
#include "ozt/config/reflist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "aws-wrapper/s3/s3.h"
#include "ozt/config/reflist_loaders.h"
#include "platform/errors/errors.h"
#include "platform/errors/testing.h"
#include "platform/testing/scoped_env.h"

namespace ozt::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = platform::json::Json;

const platform::context::Context kCtx = platform::context::Context::Background();

using platform::errors::ErrorOf;

// The path is resolved against the working directory, so the tests must be started where
// testdata/reflists can be found.
std::string Dir() { return std::filesystem::absolute("testdata/reflists").string(); }

std::vector<std::string> Strings(const std::vector<Json>& cells) {
  std::vector<std::string> out;
  for (const auto& c : cells) out.push_back(c.get<std::string>());
  return out;
}

// Takes a JSON array shaped like "referenceLists" and decodes its elements in order, so the
// provider tests can state their lists as text.
std::vector<ReferenceListConfig> Lists(const char* json) {
  std::vector<ReferenceListConfig> out;
  for (const auto& l : platform::json::Parse(json, {true})) {
    out.push_back(DecodeReferenceListConfig(l));
  }
  return out;
}

// Sets an environment variable for the life of the object.
using platform::testing::ScopedEnv;

// A reference needs exactly one "@" with text on both sides. Each error quotes the whole
// reference, not just the bad half.
TEST(ParseExternalTest, Forms) {
  ExternalReference ref = ParseExternal("names@latest");
  EXPECT_EQ(ref.filename, "names");
  EXPECT_EQ(ref.version, "latest");
  EXPECT_EQ(ErrorOf([] { ParseExternal("a@b@c"); }),
            "invalid external reference format \"a@b@c\": expected 'filename@version'");
  EXPECT_EQ(ErrorOf([] { ParseExternal("@latest"); }),
            "invalid external reference \"@latest\": filename cannot be empty");
  EXPECT_EQ(ErrorOf([] { ParseExternal("names@"); }),
            "invalid external reference \"names@\": version cannot be empty");
}

TEST(LocalLoaderTest, ReadsVersionDirectory) {
  LocalLoader loader(Dir());
  LoadedReferenceList list = loader.Load(kCtx, "names@latest");
  // ASSERT stops the test here, because the next line indexes the second column and would read
  // past a shorter header.
  ASSERT_EQ(list.meta.header.size(), 2u);
  EXPECT_TRUE(list.meta.header[1].type.Equals(ReferenceListColumnTypeMapping()));
  ASSERT_TRUE(list.rows.has_value());
  EXPECT_EQ(list.rows->size(), 2u);
  // A file without usable rows still loads, with rows absent. Refusing such a list is left to
  // CreateRefListProvider, as LoadingChecks shows.
  EXPECT_FALSE(loader.Load(kCtx, "norows@latest").rows.has_value());
  EXPECT_THAT(ErrorOf([&] { loader.Load(kCtx, "missing@latest"); }),
              StartsWith("failed to read local file latest/missing.json: "));
  EXPECT_THAT(ErrorOf([&] { loader.Load(kCtx, "broken@latest"); }),
              StartsWith("failed to parse local file latest/broken.json: "));
}

TEST(LocalLoaderTest, StaysInsideTheBaseDirectory) {
  // base/inner is the loader's base; base/secret.json lies outside it.
  auto base =
      std::filesystem::temp_directory_path() / ("reflist_test_" + std::to_string(::getpid()));
  // The process id keeps concurrent runs apart, but ids are reused, so a tree left by an earlier
  // run is removed first. Otherwise create_symlink would fail on links that already exist.
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base / "inner" / "v");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a loader reads it. The content is a valid list, so a refusal below cannot come
  // from decoding.
  std::ofstream(base / "secret.json") << R"({"meta": {"header": []}, "rows": []})";
  std::ofstream(base / "inner" / "v" / "ok.json") << R"({"meta": {"header": []}, "rows": []})";
  std::filesystem::create_symlink(base / "secret.json", base / "inner" / "v" / "abs.json");
  // A relative link is resolved from its own directory, inner/v, so two steps up reach base and
  // the file outside the loader's base.
  std::filesystem::create_symlink("../../secret.json", base / "inner" / "v" / "rel.json");
  std::filesystem::create_symlink("ok.json", base / "inner" / "v" / "same.json");
  LocalLoader loader((base / "inner").string());

  EXPECT_TRUE(loader.Load(kCtx, "same@v").rows.has_value()) << "links inside the base are fine";
  EXPECT_TRUE(loader.Load(kCtx, "../v/ok@v").rows.has_value()) << "cleaned to v/ok.json";
  EXPECT_THAT(ErrorOf([&] { loader.Load(kCtx, "secret@.."); }),
              StartsWith("failed to read local file ../secret.json: "));
  // The joined path "v/../../secret.json" loses v to the first ".." and keeps the second, so it
  // ends as the same "../secret.json" that the version ".." produced above.
  EXPECT_THAT(ErrorOf([&] { loader.Load(kCtx, "../../secret@v"); }),
              StartsWith("failed to read local file ../secret.json: "));
  // Neither link has ".." in the requested name, so cleaning changes nothing. The refusal has to
  // come from following the link while the file is opened.
  EXPECT_THAT(ErrorOf([&] { loader.Load(kCtx, "abs@v"); }),
              StartsWith("failed to read local file v/abs.json: "));
  EXPECT_THAT(ErrorOf([&] { loader.Load(kCtx, "rel@v"); }),
              StartsWith("failed to read local file v/rel.json: "));
  // An absolute version makes the joined path absolute. It names a file that exists, yet it must
  // be refused and not opened from the file system root.
  EXPECT_THAT(ErrorOf([&] { loader.Load(kCtx, ("secret@" + base.string()).c_str()); }),
              HasSubstr("failed to read local file"));
  // The checks above use EXPECT, which lets the test continue after a failed check and still reach
  // this cleanup.
  std::filesystem::remove_all(base);
}

TEST(CleanPathTest, Forms) {
  EXPECT_EQ(CleanPath("latest/names.json"), "latest/names.json");
  // Step by step: "." is dropped, a is kept, the empty element between the slashes is dropped, b
  // is kept and then cancelled by "..", and c.json is added.
  EXPECT_EQ(CleanPath("./a//b/../c.json"), "a/c.json");
  EXPECT_EQ(CleanPath("../a.json"), "../a.json");
  EXPECT_EQ(CleanPath("a/../../b"), "../b");
  EXPECT_EQ(CleanPath("/x/../../y"), "/y");
  EXPECT_EQ(CleanPath(""), ".");
}

// An in-memory store together with a reader over it. Both share one client, so what a test puts
// into client is what the loader reads.
struct S3Fixture {
  std::shared_ptr<aws_wrapper::s3::MemoryClient> client =
      std::make_shared<aws_wrapper::s3::MemoryClient>();
  std::shared_ptr<const S3ObjectReader> Reader() const {
    return std::make_shared<S3ClientAdapter>(aws_wrapper::s3::NewWithClient(client));
  }
};

// One row with the cell "s3". The local "names" file has two rows, so the row count or this cell
// tells which source answered.
constexpr char kFile[] = R"({"meta": {"header": [{"type": "token"}]}, "rows": [["s3"]]})";

TEST(S3LoaderTest, KeysFromPath) {
  struct Case {
    const char* path;
    const char* bucket;
    const char* key;
  };
  // Each object is stored under the expected key alone, so a successful Load proves how the key
  // was built. The last case fixes that a trailing slash in the path is kept and yields a double
  // slash.
  const Case cases[] = {
      {"mybucket/lists", "mybucket", "lists/latest/names.json"},
      {"/mybucket", "mybucket", "latest/names.json"},
      {"mybucket/lists/", "mybucket", "lists//latest/names.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A fresh store for each case keeps an object from an earlier case from satisfying a wrongly
    // built key.
    S3Fixture s3;
    s3.client->Put(c.bucket, c.key, kFile);
    auto loader = NewS3Loader(kCtx, c.path, s3.Reader());
    LoadedReferenceList list = loader->Load(kCtx, "names@latest");
    ASSERT_TRUE(list.rows.has_value());
    EXPECT_EQ((*list.rows)[0][0], "s3");
  }
}

TEST(S3LoaderTest, Errors) {
  S3Fixture s3;
  EXPECT_EQ(ErrorOf([&] { NewS3Loader(kCtx, "/", s3.Reader()); }),
            "invalid REFLIST_S3_PATH: path cannot be empty");
  EXPECT_EQ(ErrorOf([&] { NewS3Loader(kCtx, "//lists", s3.Reader()); }),
            "invalid REFLIST_S3_PATH: bucket name cannot be empty");
  // The path "b" has no prefix, so the key starts directly with the version. A lone "{" is found
  // and read but is not valid JSON, which separates the parse error from the read error above.
  s3.client->Put("b", "v/bad.json", "{");
  auto loader = NewS3Loader(kCtx, "b", s3.Reader());
  EXPECT_THAT(ErrorOf([&] { loader->Load(kCtx, "missing@v"); }),
              StartsWith("failed to read S3 object s3://b/v/missing.json: NoSuchKey"));
  EXPECT_THAT(ErrorOf([&] { loader->Load(kCtx, "bad@v"); }),
              StartsWith("failed to parse S3 object s3://b/v/bad.json: "));
  // A cloud configuration that cannot be loaded fails the loader clearly.
  setenv("AWS_ENDPOINT_URL", "ftp://lists.example", 1);
  // No reader is passed here, so NewS3Loader builds its own client from the default configuration,
  // which picks up the variable set above. The failure comes at construction, before any Load.
  EXPECT_EQ(ErrorOf([&] { NewS3Loader(kCtx, "b"); }),
            "failed to create S3 client: invalid endpoint: expected an http or https address "
            "with a host");
  unsetenv("AWS_ENDPOINT_URL");
}

TEST(FallbackLoaderTest, LocalFirstThenObjectStorage) {
  S3Fixture s3;
  s3.client->Put("b", "latest/names.json", kFile);
  s3.client->Put("b", "latest/broken.json", kFile);
  FallbackLoader loader(
      {std::make_shared<LocalLoader>(Dir()), NewS3Loader(kCtx, "b", s3.Reader())});
  EXPECT_EQ(loader.Load(kCtx, "names@latest").rows->size(), 2u) << "the local file wins";
  // The same local file makes LocalLoader fail to parse in ReadsVersionDirectory, so the fallback
  // covers files that exist but cannot be decoded, not just missing ones.
  EXPECT_EQ((*loader.Load(kCtx, "broken@latest").rows)[0][0], "s3")
      << "a local decoding failure is dropped when the object loads";
  std::string error = ErrorOf([&] { loader.Load(kCtx, "none@latest"); });
  EXPECT_THAT(error, StartsWith("failed to load reference list \"none@latest\": failed to read "
                                "local file latest/none.json: "));
  // The newline is part of the expected text: it separates the two loaders' errors, the local one
  // first because it was tried first.
  EXPECT_THAT(error, HasSubstr("\nfailed to read S3 object s3://b/latest/none.json: "));
}

// Each block sets both variables, so its result does not depend on the surrounding environment or
// on the block before it.
TEST(NewRefListLoaderTest, Environment) {
  {
    ScopedEnv local("REFLIST_LOCAL_PATH", nullptr);
    ScopedEnv s3("REFLIST_S3_PATH", "");
    EXPECT_EQ(NewRefListLoader(kCtx), nullptr);
  }
  {
    ScopedEnv local("REFLIST_LOCAL_PATH", Dir().c_str());
    ScopedEnv s3("REFLIST_S3_PATH", nullptr);
    auto loader = NewRefListLoader(kCtx);
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->Load(kCtx, "names@latest").rows->size(), 2u);
  }
  {
    ScopedEnv local("REFLIST_LOCAL_PATH", Dir().c_str());
    ScopedEnv s3("REFLIST_S3_PATH", "/");
    // A usable local directory does not hide a malformed storage path. The error comes when the
    // loader is chosen, not at the first Load.
    EXPECT_EQ(ErrorOf([] { NewRefListLoader(kCtx); }),
              "invalid REFLIST_S3_PATH: path cannot be empty");
  }
}

TEST(RefListProviderTest, LoadingChecks) {
  auto local = std::make_shared<LocalLoader>(Dir());
  auto provider = CreateRefListProvider(kCtx, {}, nullptr);
  // No lists and no loader are accepted at creation; the unknown id is noticed when the provider
  // is called.
  EXPECT_EQ(ErrorOf([&] {
              provider("x", ReferenceListColumnTypeToken(), ReferenceListColumnTypeToken());
            }),
            "invalid reference list x");
  EXPECT_EQ(ErrorOf([&] {
              CreateRefListProvider(kCtx, Lists(R"([{"id": "l", "external": "names@latest"}])"),
                                    nullptr);
            }),
            "reference list l has external ref but no loader configured");
  // An empty inline "rows" array counts as no rows, so with no external file either the list has
  // no source.
  EXPECT_EQ(
      ErrorOf([&] { CreateRefListProvider(kCtx, Lists(R"([{"id": "l", "rows": []}])"), local); }),
      "reference list l has neither external nor rows");
  EXPECT_EQ(ErrorOf([&] {
              CreateRefListProvider(kCtx, Lists(R"([{"id": "l", "external": "norows@latest"}])"),
                                    local);
            }),
            "reference list l has neither external nor rows");
  EXPECT_EQ(ErrorOf([&] {
              CreateRefListProvider(kCtx, Lists(R"([{"id": "l", "rows": [["a"]]}])"), local);
            }),
            "reference list l has inline rows but no header in meta");
  EXPECT_THAT(ErrorOf([&] {
                CreateRefListProvider(kCtx, Lists(R"([{"id": "l", "external": "gone@latest"}])"),
                                      local);
              }),
              StartsWith("failed to load reference list l from gone@latest: failed to read local "
                         "file latest/gone.json: "));
  // The inline header also lacks the external mapping column, yet the count is what gets reported:
  // the number of columns is compared before their types.
  EXPECT_EQ(ErrorOf([&] {
              CreateRefListProvider(kCtx, Lists(R"([{"id": "l", "external": "names@latest",
                             "meta": {"header": [{"type": "token"}]}, "rows": [["a"]]}])"),
                                    local);
            }),
            "reference list l: headers have different number of columns: external has 2, inline "
            "has 1");
  // The counts now agree at two, but both inline columns are tokens, so the external mapping
  // column has no counterpart.
  EXPECT_EQ(ErrorOf([&] {
              CreateRefListProvider(kCtx, Lists(R"([{"id": "l", "external": "names@latest",
                             "meta": {"header": [{"type": "token"}, {"type": "token"}]},
                             "rows": [["a", "b"]]}])"),
                                    local);
            }),
            "reference list l: external header has column type not found in inline header");
  // Column type names are matched by exact letters, so the capital T is enough to refuse the name.
  EXPECT_EQ(ErrorOf([] {
              DecodeReferenceListMeta(platform::json::Parse(R"({"header": [{"type": "Token"}]})"));
            }),
            "invalid reference list column type: Token");
}

TEST(RefListProviderTest, ColumnsAndMerging) {
  auto local = std::make_shared<LocalLoader>(Dir());
  // The inline header puts mapping first, while the "names" file has it second. Correct results
  // below therefore need columns to be matched by type, not by position.
  auto provider = CreateRefListProvider(kCtx, Lists(R"([
      {"id": "merged", "external": "names@latest",
       "meta": {"header": [{"type": "mapping"}, {"type": "token"}]},
       "rows": [["z", "b"], ["w", "c"]]},
      {"id": "empty", "external": "empty@latest"},
      {"id": "weights", "external": "weights@v2"},
      {"id": "inline", "meta": {"header": [{"type": "token"}]}, "rows": [["q"]]}
  ])"),
                                        local);
  const auto& token = ReferenceListColumnTypeToken();
  const auto& mapping = ReferenceListColumnTypeMapping();
  const auto& weight = ReferenceListColumnTypeTokenFrequencyWeight();

  // Two inline and two external rows give three values: the inline rows b and c come first, then
  // the external row with key a. The other external row shares its key with an inline row and is
  // replaced.
  EXPECT_THAT(GetReferenceListColumnData(provider, "merged", token, token).values,
              ElementsAre("b", "c", "a"));
  TypedColumn<std::string> mapped = GetReferenceListColumnData(provider, "merged", mapping, token);
  // Still keyed by token, so the values line up with b, c and a above. Merging by the requested
  // column instead could keep a row that the token key replaces.
  EXPECT_THAT(mapped.values, ElementsAre("z", "w", "x"));
  EXPECT_EQ(mapped.attributes.String("note"), "x") << "attributes of the external column";

  // An external file may hold no rows at all and still supply its columns and attributes, unlike
  // the file whose rows are absent, which is refused.
  TypedColumn<double> weights = GetReferenceListColumnData(provider, "empty", weight, token);
  EXPECT_TRUE(weights.values.empty());
  EXPECT_EQ(weights.attributes.Int("max"), 10);
  EXPECT_TRUE(GetReferenceListColumnData(provider, "empty", token, token).values.empty());

  // The bad cell did not stop CreateRefListProvider: cells are converted when a typed column is
  // requested. Lines count from 1, so this is the second cell.
  EXPECT_EQ(ErrorOf([&] { GetReferenceListColumnData(provider, "weights", weight, token); }),
            "invalid value on line 2, expected a valid float");
  EXPECT_EQ(ErrorOf([&] { GetReferenceListColumnData(provider, "inline", mapping, token); }),
            "column type not found in header");
  // The provider is called directly here, which returns the raw JSON cells without the conversion
  // done by GetReferenceListColumnData.
  EXPECT_THAT(Strings(provider("inline", token, token).cells), ElementsAre("q"));
  // A list with an external file names the external header in this error, while the inline-only
  // list above gets the shorter text.
  EXPECT_EQ(ErrorOf([&] { GetReferenceListColumnData(provider, "merged", weight, token); }),
            "requested column type not found in external header");
}

TEST(ColumnTypeTest, MarshalText) {
  EXPECT_EQ(ReferenceListColumnType::UnmarshalText("tokenfrequencyweight").MarshalText(),
            "tokenfrequencyweight");
  // A default-constructed value refers to no registered type, so it has no name to give and
  // throws.
  EXPECT_EQ(ErrorOf([] { ReferenceListColumnType().MarshalText(); }),
            "invalid reference list column type");
}

}  // namespace
}  // namespace ozt::config
