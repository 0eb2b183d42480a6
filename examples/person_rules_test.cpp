// The example person configuration, loaded as the server loads it: records written in the ways
// real data differs resolve to the same values, the same person under different spellings links,
// and different persons do not.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ozt/engine.h"

namespace ozt {
namespace {

platform::context::Context Bg() { return platform::context::Context::Background(); }

class PersonRulesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::ifstream in("person-rules.json");
    ASSERT_TRUE(in) << "person-rules.json not found";
    engine_ = NewEngine(Bg(), in).release();
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }

  static RuleSet Of(RuleSetType type) { return engine_->RuleSet(type, "default"); }

  // The rules that link the incoming record to the stored one: the stored record indexed as the
  // index repository holds it, the incoming one as the link search indexes it.
  static std::set<std::string> LinkRules(const Json& stored, const Json& incoming) {
    return Hits(RuleSetLink, stored, incoming);
  }

  static std::set<std::string> Hits(RuleSetType type, const Json& stored, const Json& incoming) {
    JsonInput stored_input("S", stored);
    JsonInput incoming_input("I", incoming);
    const index::Index stored_index = Of(RuleSetIndex).Index(Bg(), stored_input);
    const index::Index incoming_index = Of(type).Index(Bg(), incoming_input);
    const ozt::Hits hits = Of(type).Matches(stored_index, incoming_index);
    std::set<std::string> rules;
    if (auto it = hits.find("S"); it != hits.end()) {
      for (const auto& [rule, score] : it->second) rules.insert(rule);
    }
    return rules;
  }

  // Whether an entity holding `stored` stays a candidate for `incoming`: both records' consistency
  // indexes must yield a hit.
  static bool Consistent(const Json& stored, const Json& incoming) {
    JsonInput stored_input("S", stored);
    JsonInput incoming_input("I", incoming);
    const RuleSet rule_set = Of(RuleSetConsistency);
    return !rule_set
                .Matches(rule_set.Index(Bg(), stored_input), rule_set.Index(Bg(), incoming_input))
                .empty();
  }

  static Json Resolve(const Json& data) {
    JsonInput input("R", data);
    const resolver::Values values = Of(RuleSetLink).Resolve(Bg(), input).values;
    Json out = Json::object();
    for (const auto& [id, value] : values) out[id] = value;
    return out;
  }

  static Engine* engine_;
};

Engine* PersonRulesTest::engine_ = nullptr;

// A record as the server makes it from a submission.
Json Record(Json fields) {
  Json data = {{"id", "r"}, {"source", "crm"}, {"address", Json::object()}};
  data.update(fields);
  return data;
}

const Json kAnna = Record({{"firstName", "Anna"},
                           {"lastName", "Müller"},
                           {"dateOfBirth", "1985-05-17"},
                           {"email", "anna.mueller@example.com"},
                           {"phone", "+49 30 1234567"},
                           {"address",
                            {{"street", "Hauptstraße 5"},
                             {"postalCode", "10115"},
                             {"city", "Berlin"},
                             {"country", "DE"},
                             {"lat", "52.5321"},
                             {"lng", "13.3849"}}}});

// Where Anna lives after a move, without coordinates.
const Json kAnnaMovedAddress = {{"street", "Lindenstr. 1"},
                                {"postalCode", "14467"},
                                {"city", "Potsdam"},
                                {"lat", nullptr},
                                {"lng", nullptr}};

TEST_F(PersonRulesTest, ResolvesValuesWrittenDifferently) {
  struct Case {
    std::string name;
    Json record;
    std::map<std::string, Json> expected;
  };
  const std::vector<Case> cases = {
      {"plain",
       kAnna,
       {{"firstName", "anna"},
        {"lastName", "muller"},
        {"dateOfBirth", "1985-05-17"},
        {"email", "anna.mueller@example.com"},
        {"phone", "+49301234567"},
        {"postalCode", "10115"},
        {"nameWords", "anna muller"},
        {"phoneKey", "01234567"}}},
      {"title and suffix dropped",
       Record({{"firstName", "Dr. John"}, {"lastName", "Smith Jr"}}),
       {{"firstName", "john"}, {"lastName", "smith"}}},
      {"arabic script transliterated",
       Record({{"firstName", "محمد"}, {"lastName", "علي"}}),
       {{"firstName", "mohammad"}, {"lastName", "ali"}}},
      // The transliteration writes a word-initial ain as an apostrophe, which no name reads.
      {"arabic name beginning with ain",
       Record({{"firstName", "هدى"}, {"lastName", "عباس"}}),
       {{"firstName", "huda"}, {"lastName", "abas"}}},
      {"day.month.year", Record({{"dateOfBirth", "17.05.1985"}}), {{"dateOfBirth", "1985-05-17"}}},
      {"month/day/year", Record({{"dateOfBirth", "5/17/1985"}}), {{"dateOfBirth", "1985-05-17"}}},
      {"year/month/day", Record({{"dateOfBirth", "1985/5/7"}}), {{"dateOfBirth", "1985-05-07"}}},
      {"compact", Record({{"dateOfBirth", "19850517"}}), {{"dateOfBirth", "1985-05-17"}}},
      {"month name", Record({{"dateOfBirth", "17 May 1985"}}), {{"dateOfBirth", "1985-05-17"}}},
      {"impossible date", Record({{"dateOfBirth", "1985-02-30"}}), {{"dateOfBirth", nullptr}}},
      {"unreadable date",
       Record({{"dateOfBirth", "sometime in 1985"}}),
       {{"dateOfBirth", nullptr}}},
      {"e-mail with name, case and tag",
       Record({{"email", "Anna Müller <Anna.Mueller+news@Example.COM>"}}),
       {{"email", "anna.mueller@example.com"}}},
      // A provider that ignores dots in the local part, under either of its domains.
      {"dots at a provider that ignores them",
       Record({{"email", "Anna.Mu.eller+news@googlemail.com"}}),
       {{"email", "annamueller@gmail.com"}, {"emailLocal", "annamueller"}}},
      {"dots kept elsewhere",
       Record({{"email", "anna.mueller@web.de"}}),
       {{"email", "anna.mueller@web.de"}}},
      {"postal code after the country's letter",
       Record({{"address", {{"postalCode", "D-10115"}}}}),
       {{"postalCode", "10115"}}},
      {"ZIP+4", Record({{"address", {{"postalCode", "10115-4321"}}}}), {{"postalCode", "10115"}}},
      {"postal code with letters of its own",
       Record({{"address", {{"postalCode", "M4B 1B3"}}}}),
       {{"postalCode", "m4b1b3"}}},
      {"district in brackets",
       Record({{"address", {{"city", "Berlin (Mitte)"}}}}),
       {{"city", "berlin"}}},
      {"arrondissement", Record({{"address", {{"city", "Paris 15e"}}}}), {{"city", "paris"}}},
      {"particles before a last name",
       Record({{"firstName", "Jan"}, {"lastName", "van der Berg"}}),
       {{"lastName", "berg"}}},
      {"a particle alone is the name", Record({{"lastName", "De"}}), {{"lastName", "de"}}},
      // 1 January stands for an unknown day: the year alone is no date to compare.
      {"1 January", Record({{"dateOfBirth", "01.01.1985"}}), {{"dateOfBirth", nullptr}}},
      {"national phone with country name",
       Record({{"phone", "(030) 123-4567"}, {"address", {{"country", "Germany"}}}}),
       {{"phone", "+49301234567"}}},
      // No country to read the number in: no E.164 form, but its last eight digits still compare.
      {"national phone without country",
       Record({{"phone", "030 1234567"}}),
       {{"phone", nullptr}, {"phoneKey", "01234567"}}},
      {"too few digits for a phone key",
       Record({{"phone", "12-34 56"}}),
       {{"phone", nullptr}, {"phoneKey", nullptr}}},
      {"initial of a first name, or of the e-mail's local part without one",
       Record({{"firstName", "Émile"}, {"email", "xavier@example.com"}}),
       {{"firstInitial", "e"}, {"initialGuess", "e"}}},
      {"no first name: the initial guessed from the e-mail",
       Record({{"lastName", "Müller"}, {"email", "amueller@example.com"}}),
       {{"firstInitial", nullptr}, {"initialGuess", "a"}}},
      {"day and month in order without the year",
       Record({{"dateOfBirth", "1985-07-05"}}),
       {{"dateOfBirthDays", "05-07"}, {"dateOfBirthDayMonth", "1985-05-07"}}},
      {"national phone with the country in its own language",
       Record({{"phone", "030/1234567"}, {"address", {{"country", "Deutschland"}}}}),
       {{"phone", "+49301234567"}, {"landline", "+49301234567"}, {"mobile", nullptr}}},
      {"mobile number",
       Record({{"phone", "0151 2345 6789"}, {"address", {{"country", "DE"}}}}),
       {{"mobile", "+4915123456789"}, {"landline", nullptr}}},
      // A number the plan does not know is a mobile one by its country's mobile prefix.
      {"mobile number the plan does not know",
       Record({{"phone", "308 609 3352"}, {"address", {{"country", "IT"}}}}),
       {{"mobile", "+393086093352"}, {"landline", nullptr}}},
      {"home phone in a city whose code looks like a mobile prefix elsewhere",
       Record({{"phone", "58 123 45 67"}, {"address", {{"country", "PL"}}}}),
       {{"mobile", nullptr}, {"landline", "+48581234567"}}},
      {"phone with 00 and a three-letter country code",
       Record({{"phone", "0048 512345678"}, {"address", {{"country", "POL"}}}}),
       {{"phone", "+48512345678"}}},
      {"cyrillic script in Latin letters",
       Record({{"firstName", "Ольга"}, {"lastName", "Щербакова"}}),
       {{"firstName", "olga"}, {"lastName", "shcherbakova"}}},
      {"greek script in Latin letters",
       Record({{"firstName", "Γεώργιος"}, {"lastName", "Παπαδοπούλου"}}),
       {{"firstName", "georgios"}, {"lastName", "papadopoulou"}}},
      {"no first name: the first word of an e-mail address written first.last",
       Record({{"lastName", "Müller"}, {"email", "Anna.Mueller+news@example.com"}}),
       {{"firstName", "anna"}}},
      {"no first name from an e-mail address written otherwise",
       Record({{"lastName", "Müller"}, {"email", "amueller@example.com"}}),
       {{"firstName", nullptr}}},
      {"the first name written beats the e-mail address",
       Record({{"firstName", "Anne"}, {"email", "anna.mueller@example.com"}}),
       {{"firstName", "anne"}}},
      // A scanner's slips are folded by the name comparers, not in the value.
      {"scanner slips kept as written",
       Record({{"firstName", "Wi1liam"}, {"lastName", "Clernent"}}),
       {{"firstName", "wi1liam"}, {"lastName", "clernent"}}},
      {"double names kept whole",
       Record({{"firstName", "Juan Carlos"}, {"lastName", "Toro Gil"}}),
       {{"firstName", "juan carlos"},
        {"lastName", "toro gil"},
        {"nameWords", "juan carlos toro gil"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json values = Resolve(c.record);
    for (const auto& [id, value] : c.expected) EXPECT_EQ(values.value(id, Json()), value) << id;
  }
}

Json With(const Json& base, const Json& changes) {
  Json data = base;
  data.merge_patch(changes);
  return data;
}

// A merge patch of an address that removes all of its members.
Json NoAddress() {
  return {{"street", nullptr},
          {"postalCode", nullptr},
          {"city", nullptr},
          {"lat", nullptr},
          {"lng", nullptr}};
}

TEST_F(PersonRulesTest, SamePersonUnderDifferentSpellingsLinks) {
  struct Case {
    std::string name;
    Json incoming;
    std::string rule;  // One rule expected among the hits.
  };
  const Json no_contact = {{"email", nullptr}, {"phone", nullptr}, {"address", nullptr}};
  // Only the phone and the last name left of the first record: moved, no first name or e-mail.
  const Json moved_no_first =
      With(kAnna, {{"firstName", nullptr}, {"email", nullptr}, {"address", kAnnaMovedAddress}});
  const std::vector<Case> cases = {
      {"identical", kAnna, "nameDob"},
      {"another date format", With(kAnna, {{"dateOfBirth", "17.05.1985"}}), "nameDob"},
      {"diacritics transcribed", With(With(kAnna, no_contact), {{"lastName", "Mueller"}}),
       "nameDob"},
      {"typo in the first name", With(With(kAnna, no_contact), {{"firstName", "Anan"}}),
       "firstTypoDob"},
      {"typo that changes the sound of the last name",
       With(With(kAnna, no_contact), {{"lastName", "Nüller"}}), "lastTypoDob"},
      {"first and last name exchanged",
       With(With(kAnna, no_contact), {{"firstName", "Müller"}, {"lastName", "Anna"}}),
       "swappedNameDobIncoming"},
      {"phone without a country to read it in",
       With(kAnna, {{"dateOfBirth", nullptr},
                    {"email", nullptr},
                    {"address", nullptr},
                    {"phone", "030 123 45 67"}}),
       "phoneFirst"},
      {"e-mail reformatted, no date of birth",
       With(kAnna, {{"dateOfBirth", nullptr},
                    {"phone", nullptr},
                    {"address", nullptr},
                    {"email", "ANNA.MUELLER+crm@example.com"}}),
       "emailFirst"},
      {"phone reformatted, no date of birth",
       With(kAnna, {{"dateOfBirth", nullptr},
                    {"email", nullptr},
                    {"address", {{"postalCode", nullptr}, {"lat", nullptr}, {"lng", nullptr}}},
                    {"phone", "030 123 45 67"}}),
       "phoneFirst"},
      {"e-mail with a typo in the first name",
       With(kAnna, {{"dateOfBirth", nullptr}, {"phone", nullptr}, {"firstName", "Amna"}}),
       "emailInitial"},
      {"mistyped e-mail domain",
       With(kAnna,
            {{"dateOfBirth", nullptr}, {"phone", nullptr}, {"email", "anna.mueller@exmaple.com"}}),
       "emailDomainSlip"},
      {"mistyped e-mail local part",
       With(kAnna,
            {{"dateOfBirth", nullptr}, {"phone", nullptr}, {"email", "anna.muelelr@example.com"}}),
       "emailLocalSlipInitial"},
      {"phone with two digits exchanged",
       With(kAnna, {{"dateOfBirth", nullptr}, {"email", nullptr}, {"phone", "+49 30 1243567"}}),
       "namePhoneNear"},
      {"same address written differently, no date of birth",
       With(kAnna, {{"dateOfBirth", nullptr},
                    {"email", nullptr},
                    {"phone", nullptr},
                    {"address",
                     {{"street", "Hauptstr. 5"},
                      {"lat", "52.5322"},
                      {"lng", "13.3850"},
                      {"postalCode", nullptr}}}}),
       "lastTypoCity"},
      {"exchanged names at one city",
       With(kAnna, {{"firstName", "Müller"},
                    {"lastName", "Anna"},
                    {"dateOfBirth", nullptr},
                    {"email", nullptr},
                    {"phone", nullptr},
                    {"address", {{"city", "BERLIN"}}}}),
       "swappedNameCity"},
      {"a slip in the birth date, nothing else in common",
       With(With(kAnna, no_contact), {{"dateOfBirth", "1985-05-18"}}), "nameDob"},
      {"a slip in the postal code, nothing else in common",
       With(kAnna, {{"dateOfBirth", nullptr},
                    {"email", nullptr},
                    {"phone", nullptr},
                    {"address", {{"postalCode", "10151"}, {"lat", nullptr}, {"lng", nullptr}}}}),
       "namePostalCode"},
      {"no first name, same birth date and phone",
       With(kAnna, {{"firstName", nullptr}, {"email", nullptr}, {"address", nullptr}}),
       "lastYearPhone"},
      // The home phone one digit off in another city: a first name within a typo tells the person
      // from a twin or a relative who moved (below).
      {"a typo in the first name, the phone a digit off, moved",
       With(moved_no_first, {{"firstName", "Anan"}, {"phone", "+49 30 1234568"}}), "lastPhone"},
      {"no first name, 1 January of the birth year, same phone, moved",
       With(moved_no_first, {{"dateOfBirth", "01.01.1985"}}), "lastYearPhone"},
      {"no first name, the day of birth one off, same phone, moved",
       With(moved_no_first, {{"dateOfBirth", "1985-05-16"}}), "lastYearPhone"},
      {"no first name, same phone and postal code",
       With(kAnna, {{"firstName", nullptr}, {"email", nullptr}, {"dateOfBirth", nullptr}}),
       "lastPhone"},
      // A support desk keeps a city where another record keeps the postal code: the place does
      // not differ.
      {"no first name, same phone, a city beside a postal code",
       Record({{"lastName", "Müller"},
               {"phone", "030 1234567"},
               {"address", {{"city", "Berlin"}, {"country", "DE"}}}}),
       "lastPhone"},
      {"initial, a digit of the phone wrong, same city",
       Record({{"firstName", "A."},
               {"lastName", "Mueller"},
               {"phone", "030 1234576"},
               {"address", {{"city", "Berlin"}, {"country", "DE"}}}}),
       "lastPhone"},
      {"names exchanged, one an initial, same e-mail",
       Record({{"firstName", "Müller"}, {"lastName", "A."}, {"email", "anna.mueller@example.com"}}),
       "emailSwappedName"},
      {"no first name, same birth date and postal code",
       With(kAnna, {{"firstName", nullptr}, {"email", nullptr}, {"phone", nullptr}}),
       "lastDobPostalCode"},
      {"no first name, same birth date and postal code, an e-mail of the same initial",
       With(kAnna, {{"firstName", nullptr}, {"email", "amueller@example.com"}, {"phone", nullptr}}),
       "lastDobPostalCode"},
      {"the last name written as the first, no last name, same e-mail",
       Record({{"firstName", "Mueller"}, {"email", "anna.mueller@example.com"}}),
       "emailSwappedOneName"},
      {"another last name after marriage",
       With(kAnna, {{"lastName", "Schmidt"}, {"email", nullptr}, {"phone", nullptr}}),
       "firstStreetPostalCode"},
      {"initial and e-mail", Record({{"firstName", "A."}, {"email", "anna.mueller@example.com"}}),
       "emailInitial"},
      {"initial and a mistyped e-mail local part",
       Record({{"firstName", "A"}, {"lastName", "Mueller"}, {"email", "anan.mueller@example.com"}}),
       "emailLocalSlipInitial"},
      {"initial and birth date",
       Record({{"firstName", "A."}, {"lastName", "MÜLLER"}, {"dateOfBirth", "17.05.1985"}}),
       "firstTypoDob"},
      {"initial at one postal code",
       Record({{"firstName", "a"},
               {"lastName", "Müller"},
               {"address", {{"street", "Hauptstr. 5"}, {"postalCode", "10115"}}}}),
       "firstTypoPostalCode"},
      {"initial in one city",
       Record({{"firstName", "A"},
               {"lastName", "Mueller"},
               {"address", {{"street", "Hauptstr. 5"}, {"city", "Berlin"}}}}),
       "firstTypoCity"},
      {"initial in one city, a slip in the postal code",
       Record(
           {{"firstName", "A"},
            {"lastName", "Mueller"},
            {"address", {{"street", "Hauptstr. 5"}, {"city", "Berlin"}, {"postalCode", "10116"}}}}),
       "firstTypoCity"},
      {"another last name at the same street, written abbreviated",
       With(kAnna, {{"lastName", "Schmidt"},
                    {"dateOfBirth", nullptr},
                    {"email", nullptr},
                    {"phone", nullptr},
                    {"address", {{"street", "HAUPTSTR. 5"}, {"postalCode", "10115"}}}}),
       "firstStreetPostalCode"},
      // A support desk keeps a name, a phone and a postal code or a city, no street: a phone that
      // does not differ stands in for it.
      {"name and postal code, no street, the same phone",
       Record({{"firstName", "Anna"},
               {"lastName", "Müller"},
               {"phone", "030 1234567"},
               {"address", {{"postalCode", "10115"}, {"country", "DE"}}}}),
       "namePostalCodePhoneKinds"},
      {"name and postal code, no street, no phone",
       Record(
           {{"firstName", "Anna"}, {"lastName", "Müller"}, {"address", {{"postalCode", "10115"}}}}),
       "namePostalCodePhoneKinds"},
      // A person has a mobile and a home phone: one record with each differs in no phone.
      {"name and postal code, no street, a mobile beside the home phone",
       Record({{"firstName", "Anna"},
               {"lastName", "Müller"},
               {"phone", "0151 2345 6789"},
               {"address", {{"postalCode", "10115"}, {"country", "DE"}}}}),
       "namePostalCodePhoneKinds"},
      // A home phone whose plan does not tell a mobile (as in the US) links an initial where the
      // last name and the place agree.
      {"initial, home phone and city",
       Record({{"firstName", "A."},
               {"lastName", "Mueller"},
               {"phone", "030 1234567"},
               {"address", {{"city", "Berlin"}, {"country", "DE"}}}}),
       "lastPhone"},
      {"initial, home phone and postal code",
       Record({{"firstName", "A"},
               {"lastName", "Müller"},
               {"phone", "030 1234567"},
               {"address", {{"postalCode", "10115"}, {"country", "DE"}}}}),
       "lastPhone"},
      {"a flat written after the house number",
       With(kAnna, {{"lastName", "Schmidt"},
                    {"dateOfBirth", nullptr},
                    {"email", nullptr},
                    {"phone", nullptr},
                    {"address", {{"street", "Hauptstr. 5, Whg. 12"}, {"postalCode", "10115"}}}}),
       "firstStreetPostalCode"},
      // Both names mistyped: the postal code and the street name (written another way) find the
      // stored record.
      {"both names mistyped at one postal code and street",
       Record({{"firstName", "Anan"},
               {"lastName", "Mülelr"},
               {"address", {{"street", "HAUPTSTR. 7"}, {"postalCode", "10115"}}}}),
       "bothTyposPostalCode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::set<std::string> rules = LinkRules(kAnna, c.incoming);
    EXPECT_TRUE(rules.count(c.rule)) << ::testing::PrintToString(rules);
    EXPECT_TRUE(Consistent(kAnna, c.incoming));
  }
  // Another Latin spelling of a name in another script sounds alike but is two edits away: the
  // phone links it.
  // A record without a first name reads the initial from its e-mail address: the owner's records
  // meet it, those of a partner of another initial at the same address do not.
  const Json amueller = With(kAnna, {{"email", "amueller@example.com"}});
  const Json no_first = Record({{"lastName", "Mueller"}, {"email", "AMueller@example.com"}});
  EXPECT_TRUE(LinkRules(amueller, no_first).count("emailLastInitial"))
      << ::testing::PrintToString(LinkRules(amueller, no_first));
  EXPECT_TRUE(LinkRules(With(amueller, {{"firstName", "Jonas"}}), no_first).empty())
      << ::testing::PrintToString(LinkRules(With(amueller, {{"firstName", "Jonas"}}), no_first));
  // A mobile number with the postal code links a record without a first name under another last
  // name (a married name), but not a record of another first name.
  const Json anna_mobile = With(kAnna, {{"phone", "0151 2345 6789"}});
  const Json married = Record({{"lastName", "Schmidt"},
                               {"phone", "0151 23456789"},
                               {"address", {{"postalCode", "10115"}, {"country", "DE"}}}});
  EXPECT_TRUE(LinkRules(anna_mobile, married).count("mobilePostalCode"))
      << ::testing::PrintToString(LinkRules(anna_mobile, married));
  EXPECT_TRUE(Consistent(anna_mobile, married));
  EXPECT_TRUE(LinkRules(anna_mobile, With(married, {{"firstName", "Petra"}})).empty())
      << ::testing::PrintToString(LinkRules(anna_mobile, With(married, {{"firstName", "Petra"}})));
  // A twin's record without a first name at the same address, born on the same day: an e-mail
  // address of another initial tells it from the other twin.
  const Json twin_no_first =
      With(kAnna, {{"firstName", nullptr}, {"email", "mmueller@example.com"}, {"phone", nullptr}});
  EXPECT_FALSE(LinkRules(kAnna, twin_no_first).count("lastDobPostalCode"))
      << ::testing::PrintToString(LinkRules(kAnna, twin_no_first));
  // The first name written as the last, without a first name, links by the e-mail address; a
  // household partner whose first name is the owner's last name does not.
  EXPECT_TRUE(LinkRules(amueller, Record({{"lastName", "Anna"}, {"email", "amueller@example.com"}}))
                  .count("emailSwappedOneName"));
  const Json partner =
      Record({{"firstName", "Mueller"}, {"lastName", "Jonas"}, {"email", "amueller@example.com"}});
  EXPECT_FALSE(LinkRules(amueller, partner).count("emailSwappedOneName"));
  // Two first names without last names at one address share no name.
  EXPECT_FALSE(LinkRules(Record({{"firstName", "Anna"}, {"email", "amueller@example.com"}}),
                         Record({{"firstName", "Peter"}, {"email", "amueller@example.com"}}))
                   .count("emailSwappedOneName"));
  // Both names mistyped, the first name two edits off (from five letters, its initial kept): the
  // postal code and the street link them.
  const Json leopold = With(kAnna, {{"firstName", "Leopold"}});
  const Json leoool = Record({{"firstName", "Leoool"},
                              {"lastName", "Mülelr"},
                              {"address", {{"street", "HAUPTSTR. 7"}, {"postalCode", "10115"}}}});
  EXPECT_TRUE(LinkRules(leopold, leoool).count("bothTyposPostalCode"))
      << ::testing::PrintToString(LinkRules(leopold, leoool));
  // A scanner's slips folded: cl read as d and i as l, three edits as written.
  const Json claudia = With(kAnna, {{"firstName", "Claudia"}});
  const Json daudla = Record({{"firstName", "DAUDLA"}, {"email", "anna.mueller@example.com"}});
  EXPECT_TRUE(LinkRules(claudia, daudla).count("emailInitial"))
      << ::testing::PrintToString(LinkRules(claudia, daudla));

  const Json william =
      Record({{"firstName", "William"}, {"lastName", "Smith"}, {"dateOfBirth", "1971-09-30"}});
  const Json bill =
      Record({{"firstName", "Bill"}, {"lastName", "Smith"}, {"dateOfBirth", "09/30/1971"}});
  EXPECT_TRUE(LinkRules(william, bill).count("nameDob"));
  EXPECT_TRUE(LinkRules(bill, william).count("nameDob"));
  // A short form of several names links each of them; the full names stay apart.
  const Json christina = With(william, {{"firstName", "Christina"}});
  const Json christopher = With(william, {{"firstName", "Christopher"}});
  const Json chris = With(william, {{"firstName", "Chris"}});
  EXPECT_TRUE(LinkRules(christina, chris).count("nameDob"));
  EXPECT_TRUE(LinkRules(chris, christopher).count("nameDob"));
  EXPECT_TRUE(LinkRules(christina, christopher).empty())
      << ::testing::PrintToString(LinkRules(christina, christopher));

  // A scanner's slips in both names; a typo beside "rn", which folding "rn" would make three
  // edits.
  const Json scanned = With(william, {{"firstName", "Wi1liam"}, {"lastName", "Srnith"}});
  EXPECT_TRUE(LinkRules(william, scanned).count("nameDob"))
      << ::testing::PrintToString(LinkRules(william, scanned));
  EXPECT_TRUE(LinkRules(scanned, bill).count("nameDob"));
  const Json katherine = With(william, {{"firstName", "Katherine"}});
  const Json katherne = With(william, {{"firstName", "Katherne"}});
  EXPECT_TRUE(LinkRules(katherine, katherne).count("firstTypoDob"))
      << ::testing::PrintToString(LinkRules(katherine, katherne));

  // Double first and last names exchanged: each field is read whole, not re-split as one name.
  const Json juan = Record(
      {{"firstName", "Juan Carlos"}, {"lastName", "Toro Gil"}, {"dateOfBirth", "1989-06-02"}});
  const Json exchanged = Record(
      {{"firstName", "Toro Gil"}, {"lastName", "Juan Carlos"}, {"dateOfBirth", "2 Jun 1989"}});
  EXPECT_TRUE(LinkRules(juan, exchanged).count("swappedNameDobIncoming"));
  EXPECT_TRUE(LinkRules(exchanged, juan).count("swappedNameDobIncoming"));

  // A mobile number is a person's own: it links with any word of the name within a typo, so the
  // last name alone links an initial or a missing first name. (An initial with the home phone
  // links no one, below.)
  const Json mobile = With(kAnna, {{"phone", "0151 2345 6789"}});
  const Json only_mobile =
      With(mobile, {{"email", nullptr}, {"dateOfBirth", nullptr}, {"address", NoAddress()}});
  EXPECT_TRUE(LinkRules(mobile, With(only_mobile, {{"firstName", "A."}})).count("mobileName"));
  EXPECT_TRUE(LinkRules(mobile, With(only_mobile, {{"firstName", nullptr}})).count("mobileName"));
  EXPECT_TRUE(LinkRules(mobile, With(only_mobile, {{"firstName", "Müller"}, {"lastName", "Ana"}}))
                  .count("mobileName"));

  const Json transliterated =
      Record({{"firstName", "محمد"}, {"lastName", "علي"}, {"dateOfBirth", "1990-01-02"}});
  const Json latin =
      Record({{"firstName", "Mohammed"}, {"lastName", "Ali"}, {"dateOfBirth", "02.01.1990"}});
  EXPECT_FALSE(LinkRules(transliterated, latin).empty());
  EXPECT_FALSE(LinkRules(latin, transliterated).empty());
}

TEST_F(PersonRulesTest, DifferentPersonsDoNotLink) {
  struct Case {
    std::string name;
    Json incoming;
  };
  const std::vector<Case> cases = {
      // Twins: same last name, birth date, address and home phone.
      {"twin sister", With(kAnna, {{"firstName", "Laura"}, {"email", "laura.m@example.com"}})},
      {"twin brother with a one-letter longer name",
       With(kAnna, {{"firstName", "Jonas"}, {"email", nullptr}})},
      {"namesake born on another day elsewhere", With(kAnna, {{"dateOfBirth", "1962-11-03"},
                                                              {"email", "a.mueller@example.org"},
                                                              {"phone", "+49 89 7654321"},
                                                              {"address",
                                                               {{"postalCode", "80331"},
                                                                {"city", "München"},
                                                                {"lat", "48.1374"},
                                                                {"lng", "11.5755"}}}})},
      // A twin who moved keeps the home phone; an initial is either twin's.
      {"initial, the same home phone, another city", With(kAnna, {{"firstName", "A."},
                                                                  {"dateOfBirth", nullptr},
                                                                  {"email", nullptr},
                                                                  {"address", kAnnaMovedAddress}})},
      {"stranger",
       Record({{"firstName", "Peter"}, {"lastName", "Schmidt"}, {"dateOfBirth", "1985-05-17"}})},
      // A local part one edit away with a first name only is a namesake's address as often as a
      // slip.
      {"first name and a local part one edit away, no last name",
       Record({{"firstName", "Anna"}, {"email", "anna.muelelr@example.com"}})},
      {"initial and an e-mail local part two edits away",
       Record({{"firstName", "A"}, {"email", "anja.mueler@example.com"}})},
      // A household's shared address: the partner's record has another first name, or only the
      // same initial.
      {"partner with the household's e-mail", Record({{"firstName", "Jonas"},
                                                      {"lastName", "Müller"},
                                                      {"email", "anna.mueller@example.com"}})},
      {"partner of the same initial with the household's e-mail",
       Record({{"firstName", "Andreas"}, {"email", "anna.mueller@example.com"}})},
      // Namesakes at one provider: local parts apart by a separator only, or short ones (first
      // name and an initial) one letter apart.
      {"namesake with another separator",
       Record({{"firstName", "Anna"}, {"email", "anna_mueller@example.com"}})},
      {"first name and another last initial",
       With(Record({{"firstName", "Anna"}, {"email", "annas@example.com"}}), {})},
      // A letter more or less at either end of a local part is another name as often as a slip
      // (`dshcherbakov` and `dshcherbakova`, `hatzidaki` and `chatzidaki`).
      {"initial and a local part one letter longer at its end",
       Record(
           {{"firstName", "A"}, {"lastName", "Mueller"}, {"email", "anna.muellera@example.com"}})},
      {"initial and a local part one letter longer at its start",
       Record(
           {{"firstName", "A"}, {"lastName", "Mueller"}, {"email", "hanna.mueller@example.com"}})},
      // Relatives and namesakes of one initial write from addresses one edit apart (`alissa.weyel`
      // and `aliss.weyel`): the first names tell them apart.
      {"another first name of the same initial and a local part one edit away",
       Record({{"firstName", "Adrian"},
               {"lastName", "Müller"},
               {"email", "ann.mueller@example.com"}})},
      // Name and postal code alone, as a support desk keeps them, are shared by namesakes in
      // a town (and by a parent and a child of one name): without a street on one record, a
      // phone of its own tells them apart.
      {"name and postal code only", Record({{"firstName", "Anna"},
                                            {"lastName", "Müller"},
                                            {"phone", "+49 30 7654321"},
                                            {"address", {{"postalCode", "10115"}}}})},
      // A local part one edit away is a namesake's address where the two live on other streets.
      {"initial and a mistyped local part on another street",
       Record({{"firstName", "A"},
               {"lastName", "Mueller"},
               {"email", "anan.mueller@example.com"},
               {"address",
                {{"street", "Lindenweg 3"}, {"postalCode", "10117"}, {"city", "Berlin"}}}})},
      {"another last name sharing a particle",
       With(kAnna, {{"lastName", "van Dijk"},
                    {"dateOfBirth", nullptr},
                    {"email", nullptr},
                    {"phone", nullptr},
                    {"address", {{"postalCode", nullptr}, {"lat", nullptr}, {"lng", nullptr}}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(LinkRules(kAnna, c.incoming).empty())
        << ::testing::PrintToString(LinkRules(kAnna, c.incoming));
  }

  // Two mobiles are two persons' own: namesakes at one postal code, each with her mobile.
  const Json with_mobile = With(kAnna, {{"phone", "0170 9876543"}});
  const Json namesake_mobile = Record({{"firstName", "Anna"},
                                       {"lastName", "Müller"},
                                       {"phone", "0151 2345 6789"},
                                       {"address", {{"postalCode", "10115"}, {"country", "DE"}}}});
  EXPECT_TRUE(LinkRules(with_mobile, namesake_mobile).empty())
      << ::testing::PrintToString(LinkRules(with_mobile, namesake_mobile));

  // Twins with a double last name share two name words, phone, address and birth date, but no
  // first name.
  const Json double_name = With(kAnna, {{"lastName", "Müller-Lüdenscheidt"}});
  const Json twin = With(double_name, {{"firstName", "Laura"}, {"email", "laura.m@example.com"}});
  EXPECT_TRUE(LinkRules(double_name, twin).empty())
      << ::testing::PrintToString(LinkRules(double_name, twin));

  // A relative's record without a first name shares last name, home phone and address, but not
  // the e-mail. Twins whose names begin alike stay apart; an initial of that letter meets either
  // by last name and birth date, or by last name and home phone where the place does not differ
  // (a record without an address), but not from another town.
  const Json no_first = With(
      kAnna,
      {{"firstName", nullptr}, {"dateOfBirth", nullptr}, {"email", "jonas.mueller@example.com"}});
  EXPECT_TRUE(LinkRules(kAnna, no_first).empty())
      << ::testing::PrintToString(LinkRules(kAnna, no_first));
  const Json alma = With(kAnna, {{"firstName", "Alma"}, {"email", nullptr}});
  EXPECT_TRUE(LinkRules(kAnna, alma).empty()) << ::testing::PrintToString(LinkRules(kAnna, alma));
  const Json initial = With(kAnna, {{"firstName", "A."}, {"email", nullptr}});
  const Json initial_phone_only =
      With(initial, {{"dateOfBirth", nullptr}, {"address", NoAddress()}});
  EXPECT_TRUE(LinkRules(alma, initial_phone_only).count("lastPhone"));
  const Json initial_elsewhere =
      With(initial_phone_only, {{"address", {{"postalCode", "20095"}, {"city", "Hamburg"}}}});
  EXPECT_TRUE(LinkRules(alma, initial_elsewhere).empty())
      << ::testing::PrintToString(LinkRules(alma, initial_elsewhere));
  EXPECT_TRUE(LinkRules(alma, initial).count("firstTypoDob"));

  // A namesake born on another day at the same address links by name and address, but an entity
  // holding one of them is no candidate for the other.
  const Json mother =
      With(kAnna, {{"dateOfBirth", "1958-02-11"}, {"email", nullptr}, {"phone", nullptr}});
  EXPECT_TRUE(LinkRules(kAnna, mother).count("namePostalCode"));
  EXPECT_FALSE(Consistent(kAnna, mother));
  // Household partners of one last name sharing one e-mail address, their first names two edits
  // apart but of other initials, or sharing the home phone.
  const Json maria = With(kAnna, {{"firstName", "Maria"}});
  const Json karim = Record({{"firstName", "Karim"},
                             {"lastName", "Müller"},
                             {"email", "anna.mueller@example.com"},
                             {"phone", "030 1234567"}});
  EXPECT_TRUE(LinkRules(maria, karim).empty()) << ::testing::PrintToString(LinkRules(maria, karim));
  // A namesake born a slip apart links by name and birth date only where no e-mail differs.
  const Json close_birth = With(kAnna, {{"dateOfBirth", "1985-05-18"},
                                        {"email", "anna.mueller85@example.com"},
                                        {"phone", nullptr},
                                        {"address", NoAddress()}});
  EXPECT_TRUE(LinkRules(kAnna, close_birth).empty())
      << ::testing::PrintToString(LinkRules(kAnna, close_birth));
  // Two persons of one name transliterated apart write addresses one letter apart; that is no slip.
  const Json mariia = Record({{"firstName", "Mariia"}, {"email", "mariia.zaitseva@example.com"}});
  const Json mariya = Record({{"firstName", "Mariya"}, {"email", "mariya.zaitseva@example.com"}});
  EXPECT_TRUE(LinkRules(mariia, mariya).empty())
      << ::testing::PrintToString(LinkRules(mariia, mariya));
  // Short local parts one letter apart are namesakes' addresses rather than a slip.
  const Json annam = Record({{"firstName", "Anna"}, {"email", "annam@example.com"}});
  EXPECT_TRUE(
      LinkRules(annam, Record({{"firstName", "Anna"}, {"email", "annas@example.com"}})).empty());
  // A namesake in the same town on another street links by name and city no more.
  const Json other_street = With(
      kAnna,
      {{"dateOfBirth", nullptr},
       {"email", nullptr},
       {"phone", nullptr},
       {"address",
        {{"street", "Lindenweg 3"}, {"postalCode", "10117"}, {"lat", nullptr}, {"lng", nullptr}}}});
  EXPECT_TRUE(LinkRules(kAnna, other_street).empty())
      << ::testing::PrintToString(LinkRules(kAnna, other_street));
  // A namesake elsewhere in the same city (another postal code) does not link by the city.
  const Json same_city =
      With(kAnna,
           {{"dateOfBirth", "1962-11-03"},
            {"email", nullptr},
            {"phone", nullptr},
            {"address",
             {{"postalCode", "10407"}, {"street", "Ring 1"}, {"lat", nullptr}, {"lng", nullptr}}}});
  EXPECT_TRUE(LinkRules(kAnna, same_city).empty())
      << ::testing::PrintToString(LinkRules(kAnna, same_city));
  EXPECT_FALSE(Consistent(kAnna, same_city));
  // Without a birth date either could be meant, so the entity stays a candidate.
  EXPECT_TRUE(Consistent(kAnna, With(mother, {{"dateOfBirth", nullptr}})));
}

// A slip in the birth date keeps an entity a candidate on its own: the record still has to link by
// a rule of its own evidence. So do two edits, as two different slips of one date are, where a
// contact or the place agrees; three, or another year and day, are another person.
TEST_F(PersonRulesTest, BirthDateSlipIsConsistent) {
  struct Case {
    std::string name;
    Json incoming;
    bool consistent;
  };
  const Json no_contact = {{"email", nullptr}, {"phone", nullptr}};
  const Json no_place = {{"email", nullptr}, {"phone", nullptr}, {"address", nullptr}};
  const Json undated = With(With(kAnna, no_contact), {{"dateOfBirth", nullptr}});
  const std::vector<Case> cases = {
      {"one digit, same e-mail and phone", With(kAnna, {{"dateOfBirth", "1985-05-11"}}), true},
      {"year off by ten", With(kAnna, {{"dateOfBirth", "17.05.1975"}, {"email", nullptr}}), true},
      {"year off by one", With(kAnna, {{"dateOfBirth", "1986-05-17"}, {"phone", nullptr}}), true},
      {"one digit, an initial", With(kAnna, {{"dateOfBirth", "1985-05-11"}, {"firstName", "A."}}),
       true},
      {"another year, same day and month", With(kAnna, {{"dateOfBirth", "1979-05-17"}}), true},
      {"one digit, nothing else agrees",
       With(With(kAnna, no_place), {{"dateOfBirth", "1985-05-11"}, {"firstName", "Laura"}}), true},
      {"another year and day", With(kAnna, {{"dateOfBirth", "1979-05-18"}}), false},
      {"two digits, same e-mail, phone and name", With(kAnna, {{"dateOfBirth", "1985-03-11"}}),
       true},
      {"two slips of one date: one digit and the year",
       With(With(kAnna, no_contact), {{"dateOfBirth", "1995-05-11"}}), true},
      {"two digits, nothing else agrees",
       With(With(kAnna, no_place), {{"dateOfBirth", "1985-03-11"}, {"firstName", "Laura"}}), false},
      {"three digits, same e-mail, phone and name", With(kAnna, {{"dateOfBirth", "1985-03-22"}}),
       false},
      {"another year and day, same e-mail only",
       With(kAnna, {{"dateOfBirth", "1976-05-18"}, {"phone", nullptr}, {"firstName", "Laura"}}),
       false},
      {"another day and month, same name only",
       With(With(kAnna, no_contact), {{"dateOfBirth", "1985-06-28"}}), false},
      // 1 January stands for a day not known; its year still tells a parent from a child.
      {"1 January of the same year", With(With(kAnna, no_contact), {{"dateOfBirth", "1985-01-01"}}),
       true},
      {"1 January of a year a slip away",
       With(With(kAnna, no_contact), {{"dateOfBirth", "01.01.1986"}}), true},
      {"1 January of another year", With(With(kAnna, no_contact), {{"dateOfBirth", "1960-01-01"}}),
       false},
      // A parent and a child born on one day and month: another year agrees within eleven years.
      {"same day and month a generation later", With(kAnna, {{"dateOfBirth", "2011-05-17"}}),
       false},
      {"two edits a generation apart at one address",
       With(With(kAnna, {{"email", nullptr}}), {{"dateOfBirth", "1955-05-18"}}), false},
      // Without a birth date, an address of the first name and a four-digit year gives the year:
      // twenty years or more from the birth date's keep a parent and a child apart, within ten
      // agree (a year off by ten).
      {"no birth date, the year of birth in the e-mail",
       With(undated, {{"email", "anna1985@example.com"}}), true},
      {"no birth date, a year ten years off in the e-mail",
       With(undated, {{"email", "Anna.1975@example.com"}}), true},
      {"no birth date, a year a generation later in the e-mail",
       With(undated, {{"email", "anna2009@example.com"}}), false},
      {"no birth date, another name's year in the e-mail (a household's address)",
       With(undated, {{"email", "peter1950@example.com"}}), true},
      {"no birth date, a number of two digits in the e-mail",
       With(undated, {{"email", "anna.mueller09@example.com"}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Consistent(kAnna, c.incoming), c.consistent);
    EXPECT_EQ(Consistent(c.incoming, kAnna), c.consistent);
  }
  // Day and month exchanged with the same name links; with another first name and nothing else,
  // it stays consistent but no rule links it.
  const Json march = With(kAnna, {{"dateOfBirth", "1985-03-07"}});
  EXPECT_TRUE(Consistent(march, With(march, {{"dateOfBirth", "07.03.1985"}})));
  EXPECT_TRUE(Consistent(march, With(march, {{"dateOfBirth", "1986-07-03"}})));  // and a year
  EXPECT_FALSE(Consistent(march, With(march, {{"dateOfBirth", "1986-07-04"}})));
  const Json exchanged =
      With(march, {{"dateOfBirth", "1985-07-03"}, {"phone", nullptr}, {"email", nullptr}});
  EXPECT_TRUE(Consistent(march, exchanged));
  EXPECT_TRUE(LinkRules(march, exchanged).count("nameDobExchanged"));
  // The day one off across a tens digit is two edits: it agrees where the place does.
  const Json twentieth = With(kAnna, {{"dateOfBirth", "1985-05-20"}});
  EXPECT_TRUE(Consistent(
      twentieth,
      With(twentieth, {{"dateOfBirth", "1985-05-19"}, {"email", nullptr}, {"phone", nullptr}})));
  // A person has one mobile number: another one more than two edits away is another person's.
  const Json mobile = With(kAnna, {{"phone", "0151 2345 6789"}});
  EXPECT_FALSE(Consistent(mobile, With(mobile, {{"phone", "0171 9876 5432"}})));
  EXPECT_TRUE(Consistent(mobile, With(mobile, {{"phone", "0151 2345 6798"}})));
  EXPECT_TRUE(Consistent(mobile, With(mobile, {{"phone", "030 7654321"}})));  // a home phone
  // The year of an address agrees with every record of that address, even with a slipped birth
  // date a generation from it.
  const Json year_address = With(kAnna, {{"email", "anna1985@example.com"}, {"phone", nullptr}});
  const Json slipped = With(year_address, {{"dateOfBirth", "1958-05-17"}});
  const Json year_undated = With(year_address, {{"dateOfBirth", nullptr}});
  EXPECT_TRUE(Consistent(slipped, year_undated));
  EXPECT_FALSE(Consistent(slipped, With(year_undated, {{"email", "anna.1985@example.org"}})));
  const Json laura = With(exchanged, {{"firstName", "Laura"}, {"address", nullptr}});
  EXPECT_TRUE(Consistent(march, laura));
  EXPECT_TRUE(LinkRules(march, laura).empty()) << ::testing::PrintToString(LinkRules(march, laura));
}

TEST_F(PersonRulesTest, DuplicatesAndSearch) {
  // The same data in other spellings is a duplicate; a new phone number is not.
  const Json respelled =
      With(kAnna, {{"dateOfBirth", "17.05.1985"},
                   {"phone", "030 1234567"},
                   {"email", "Anna.Mueller@example.com"},
                   {"address", {{"street", "HAUPTSTR. 5"}, {"city", "BERLIN"}}}});
  EXPECT_EQ(Hits(RuleSetDeduplicate, kAnna, respelled), std::set<std::string>{"sameData"});
  EXPECT_TRUE(Hits(RuleSetDeduplicate, kAnna, With(kAnna, {{"phone", "+49 30 7654321"}})).empty());
  // Another house on the same street is another household.
  EXPECT_TRUE(
      Hits(RuleSetDeduplicate, kAnna, With(kAnna, {{"address", {{"street", "Hauptstraße 7"}}}}))
          .empty());
  // Without an address no country reads the phone; its digits still tell two numbers apart.
  const Json name_and_phone =
      Record({{"firstName", "Ivan"}, {"lastName", "Volkov"}, {"phone", "8983 033 22 65"}});
  EXPECT_EQ(Hits(RuleSetDeduplicate, name_and_phone,
                 With(name_and_phone, {{"phone", "8 983 033-22-65"}})),
            std::set<std::string>{"sameData"});
  EXPECT_TRUE(
      Hits(RuleSetDeduplicate, name_and_phone, With(name_and_phone, {{"phone", "8984 270 87 43"}}))
          .empty());

  const Json by_name = {
      {"source", ""}, {"firstName", "ANNA"}, {"lastName", "muller"}, {"address", Json::object()}};
  EXPECT_EQ(Hits(RuleSetSearch, kAnna, by_name), std::set<std::string>{"name"});
  const Json by_email = {
      {"source", ""}, {"email", "anna.mueller@example.com"}, {"address", Json::object()}};
  EXPECT_EQ(Hits(RuleSetSearch, kAnna, by_email), std::set<std::string>{"emailOnly"});
  const Json by_name_and_birth = {{"source", ""},
                                  {"firstName", "Anna"},
                                  {"lastName", "Müller"},
                                  {"dateOfBirth", "05/17/1985"},
                                  {"address", Json::object()}};
  EXPECT_EQ(Hits(RuleSetSearch, kAnna, by_name_and_birth),
            (std::set<std::string>{"name", "nameDob"}));
}

}  // namespace
}  // namespace ozt
