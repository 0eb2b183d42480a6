// The normaliser kinds inside a whole engine: built by the factory from a rule configuration,
// wired to field transformers, resolved, written back and matched.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ozt/engine.h"
#include "ozt/engine_test.h"
#include "platform/errors/errors.h"

namespace ozt {
namespace {

// The path is relative, so the tests must run from the directory that holds testdata. Each call
// parses the file anew, so a test may change its copy freely.
Json Normalizers() {
  std::ifstream in("testdata/normalizers.json");
  return Json::parse(in);
}

TEST(NormalizersTest, ResolveEndToEnd) {
  auto engine = Build(Normalizers());
  RuleSet rule_set = engine->RuleSet(RuleSetIndex, "default");

  JsonInput record("A1", {{"email", "Jane Doe <jane.doe+news@mail.example.test>"},
                          {"phone", "030 12345678"},
                          {"address", {{"country", "Germany"}}},
                          {"company", "Acme Holding GmbH & Co. KG c/o Beta"},
                          {"name", "Mr John Paul Smith"},
                          {"language", "EN"}});
  const resolver::Values values = rule_set.Resolve(Bg(), record).values;
  // The display name and the "+news" tag are both gone from the address.
  EXPECT_EQ(values.at("email"), "jane.doe@mail.example.test");
  EXPECT_EQ(values.at("mailFirst"), "jane");
  // The national number gets its prefix from the record's country: "030 12345678" with Germany
  // loses the leading 0 and gains +49.
  EXPECT_EQ(values.at("phone"), "+493012345678");
  EXPECT_EQ(values.at("countryCode"), "49");
  EXPECT_EQ(values.at("companyName"), "Acme Holding");
  EXPECT_EQ(values.at("legalForm"), "gmbhcokg");
  EXPECT_EQ(values.at("firmOther"), "c/o Beta");
  EXPECT_EQ(values.at("title"), "mr");
  EXPECT_EQ(values.at("firstName"), "john");
  EXPECT_EQ(values.at("lastName"), "smith");

  JsonInput arabic("A2", {{"name", "السيد محمد علي"},
                          {"language", "ar"},
                          {"company", "Widget AG"},
                          {"address", {{"country", "CH"}}}});
  const resolver::Values arabic_values = rule_set.Resolve(Bg(), arabic).values;
  EXPECT_EQ(arabic_values.at("firstName"), "mohammad");
  EXPECT_EQ(arabic_values.at("legalForm"), "sa");
  // The record has no phone, yet the key is present with a null value; at() would throw if it were
  // left out.
  EXPECT_TRUE(arabic_values.at("phone").is_null());

  // Written back into a record that may be modified.
  ModifiableInput modifiable(arabic);
  // The returned index is not needed: the call is made for its side effect, which the next line
  // reads through the wrapped record itself.
  rule_set.Index(Bg(), modifiable);
  EXPECT_EQ(arabic.Data()["normalized"]["legalForm"], "sa");
}

TEST(NormalizersTest, DifferentlyWrittenRecordsMatch) {
  auto engine = Build(Normalizers());
  RuleSet rule_set = engine->RuleSet(RuleSetIndex, "default");
  JsonInput stored("S1", {{"phone", "+49 30 1234-5678"},
                          {"company", "Muster Gesellschaft mit beschränkter Haftung"},
                          {"address", {{"country", "DE"}}},
                          {"name", "Smith, John"}});
  JsonInput incoming("I1", {{"phone", "030/12345678"},
                            {"company", "Muster GmbH"},
                            {"address", {{"country", "deu"}}},
                            {"name", "Dr. John Smith"}});
  const index::Index stored_index = rule_set.Index(Bg(), stored);
  const index::Index incoming_index = rule_set.Index(Bg(), incoming);
  const Hits hits = rule_set.Matches(stored_index, incoming_index);
  ASSERT_EQ(hits.count("S1"), 1u);
  // The whole map is compared, so an extra matcher that hits would fail the test as well. The
  // phones agree only because "DE" and "deu" lead to the same country prefix.
  EXPECT_EQ(hits.at("S1"), (std::map<std::string, matcher::Score>{
                               {"byPhone", 100}, {"byCompany", 100}, {"byName", 100}}));
}

TEST(NormalizersTest, ConstructionErrorsNameTheTransformer) {
  Json document = Normalizers();
  // The positions 6 and 7 used in this test follow the order of transformers in the JSON file;
  // inserting one before them there means changing them here.
  document["transformers"][6]["attributes"] = Json::object();
  try {
    Build(document);
    FAIL() << "no error";
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "normalizeemail (mail): could not create transformer: value for attribute key "
              "removePlus does not exist");
  }
  // Starts from a fresh document, as the emptied attributes above would otherwise make the build
  // throw by themselves.
  document = Normalizers();
  document["transformers"][7]["inputPins"].erase("country");
  EXPECT_THROW(Build(document), platform::errors::Error);
}

}  // namespace
}  // namespace ozt
