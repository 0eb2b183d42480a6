/*
 * Tests the list readers on short literal texts and checks the embedded presets as data.
 * CanonicalOf, FullFormsOf and CommonOf feed a string through the stream readers, and ErrorOf
 * yields the message of a load that throws. Some preset tests open the files by relative path, so
 * the program must run in the directory that holds "presets".
 */
#include "names/names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "names/embedded_files.h"
#include "platform/errors/errors.h"
#include "platform/errors/testing.h"

namespace names {
namespace {

using platform::errors::ErrorOf;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Canonical CanonicalOf(const std::string& text) {
  std::istringstream in(text);
  return NewCanonical(in);
}

FullForms FullFormsOf(const std::string& text) {
  std::istringstream in(text);
  return NewFullForms(in);
}

Common CommonOf(const std::string& text) {
  std::istringstream in(text);
  return NewCommon(in);
}

TEST(CanonicalTest, NicknamePreset) {
  Canonical nicknames = NewCanonicalPreset("NICKNAMES");
  struct Case {
    const char* name;
    const char* canonical;
  };
  const Case cases[] = {
      {"abby", "abigail"},  {"zeph", "zephaniah"},
      {"bill", "william"},  {"abigail", "abigail"},  // canonical, not an alternative
      {"ABBY", "ABBY"},     {"Abby", "Abby"},        // case-sensitive
      {"nobody", "nobody"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(nicknames.Of(c.name), c.canonical) << c.name;
}

TEST(CanonicalTest, Reading) {
  // One text holds a CRLF line, an LF line and an unterminated last line. "b" stands in the first
  // two, and the spaces before e and f belong to their fields.
  Canonical names = CanonicalOf("a,b,c\r\nd,b, e\n f,g");
  EXPECT_EQ(names.Of("b"), "d");  // a later line overrides
  EXPECT_EQ(names.Of("c"), "a");
  EXPECT_EQ(names.Of(" e"), "d");  // fields verbatim
  EXPECT_EQ(names.Of("e"), "e");
  EXPECT_EQ(names.Of("g"), " f");  // no carriage return left, last line without line feed
  // Two commas in a row make an empty alternative, which is looked up like any other.
  EXPECT_EQ(CanonicalOf("a,,b").Of(""), "a");

  struct Case {
    const char* text;
    const char* error;
  };
  // A line without a comma counts as one entry, even when it is empty. The message shows the line
  // without its carriage return.
  const Case cases[] = {
      {"a,b\nbob\nc,d\n", "invalid number of entries: 1 (line: bob)"},
      {"a,b\n\nc,d\n", "invalid number of entries: 1 (line: )"},
      {"solo\r\n", "invalid number of entries: 1 (line: solo)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { CanonicalOf(c.text); }), c.error);
  // The line has 70002 bytes, past the limit that the message names.
  EXPECT_EQ(ErrorOf([] { CanonicalOf("a," + std::string(70000, 'x')); }),
            "could not read canonical list: line longer than 65536 bytes");
}

TEST(FullFormsTest, Reading) {
  // The third line adds only "kristen" to "chris", because "christina" is already there from the
  // first.
  FullForms full =
      FullFormsOf("chris,christina,christopher\r\nsam,samuel\nchris,kristen,christina");
  EXPECT_THAT(full.Of("chris"), ElementsAre("christina", "christopher", "kristen"));  // each once
  EXPECT_THAT(full.Of("sam"), ElementsAre("samuel"));
  // The mapping runs one way: a full name is not itself a key.
  EXPECT_THAT(full.Of("christina"), IsEmpty());
  EXPECT_TRUE(FullFormsOf("").Empty());
  EXPECT_EQ(ErrorOf([] { FullFormsOf("a,b\nbob\n"); }), "invalid number of entries: 1 (line: bob)");

  FullForms preset = NewFullFormsPreset("NICKNAME_FULL_FORMS");
  EXPECT_THAT(preset.Of("chris"), ::testing::IsSupersetOf({"christina", "christopher"}));
  EXPECT_THAT(preset.Of("william"), IsEmpty());
}

TEST(CommonTest, Reading) {
  // Covers a skipped blank line, a quoted comma, a doubled quote, a line break inside quotes and a
  // last record without a line feed.
  Common common = CommonOf("smith,0.5\n\n\"o\"\"neil, jr\",0.25\r\n\"multi\nline\",1e-3");
  EXPECT_THAT(common.Names(), ElementsAre("smith", "o\"neil, jr", "multi\nline"));
  // The floats are compared for equality, so "1e-3" must be rounded to the same float as the
  // literal.
  EXPECT_THAT(common.Freqs(), ElementsAre(0.5f, 0.25f, 0.001f));
  EXPECT_THAT(CommonOf("").Names(), IsEmpty());

  struct Case {
    const char* text;
    const char* error;
  };
  // A wrong count in the first record is NewCommon's error, in a later one the reader's. Columns
  // count from 1: the b after the closing quote is character 4, and an unclosed quote is reported
  // one past the line feed.
  const Case cases[] = {
      {"a,0.1,x\n", "invalid number of columns: 3"},
      {"a\n", "invalid number of columns: 1"},
      {"a,0.1\nb,0.2,x\n", "record on line 2: wrong number of fields"},
      {"a,0.1\nb,zero\n", "invalid number \"zero\": invalid syntax"},
      {"a, 0.1\n", "invalid number \" 0.1\": invalid syntax"},
      {"a,1e99\n", "invalid number \"1e99\": value out of range"},
      {"a\"b,0.1\n", "parse error on line 1, column 2: bare \" in non-quoted field"},
      {"\"a\"b,0.1\n", "parse error on line 1, column 4: extraneous or missing \" in quoted field"},
      {"\"a,0.1\n", "parse error on line 1, column 8: extraneous or missing \" in quoted field"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { CommonOf(c.text); }), c.error) << c.text;
}

TEST(CommonTest, Top) {
  Common first = NewCommonPreset("US_FIRST_NAME");
  EXPECT_THAT(first.Top(2), ElementsAre("michael", "james"));
  EXPECT_THAT(first.Top(0), IsEmpty());
  EXPECT_THAT(first.Top(-3), IsEmpty());
  EXPECT_EQ(first.Top(6000).size(), 5000u);
  EXPECT_EQ(first.Top(5000), first.Names());
}

TEST(PresetTest, ListsAreWellFormed) {
  struct Case {
    const char* preset;
    size_t records;
    const char* first;
  };
  const Case cases[] = {
      {"US_CITY", 1000, "new york"},
      {"US_FIRST_NAME", 5000, "michael"},
      {"US_LAST_NAME", 1000, "smith"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    Common common = NewCommonPreset(c.preset);
    // Stops the test on a wrong size, so front() below is not reached with an empty list.
    ASSERT_EQ(common.Names().size(), c.records);
    EXPECT_EQ(common.Names().front(), c.first);
    // Ascending when read backwards means descending in list order, with equal neighbours allowed.
    EXPECT_TRUE(std::is_sorted(common.Freqs().rbegin(), common.Freqs().rend()));
    for (const std::string& name : common.Names()) {
      // The common-name filter looks up lower-case forms, so a listed name with a capital could
      // never match there.
      EXPECT_FALSE(std::any_of(name.begin(), name.end(), [](char ch) {
        return ch >= 'A' && ch <= 'Z';
      })) << name;
    }
  }
  // Some city names repeat, so the top 1000 hold fewer distinct names.
  std::vector<std::string> cities = NewCommonPreset("US_CITY").Top(1000);
  EXPECT_LT(std::set<std::string>(cities.begin(), cities.end()).size(), 1000u);
}

// Two names are nicknames of each other when they share a canonical form, which holds only when
// no canonical form is itself an alternative of another one and no alternative has two.
TEST(PresetTest, NicknamesFormOneCanonicalFormPerName) {
  std::ifstream in("presets/canonical/NICKNAMES.txt");
  std::set<std::string> canonical;
  std::set<std::string> alternatives;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string field;
    std::getline(fields, field, ',');
    // The first field is the canonical form; the insert fails when two lines start with the same
    // one.
    EXPECT_TRUE(canonical.insert(field).second) << field;
    while (std::getline(fields, field, ',')) {
      EXPECT_TRUE(alternatives.insert(field).second) << field << " has two canonical forms";
      // Only a to z may occur, so a stray space, carriage return or empty-looking blank in an
      // alternative fails here.
      EXPECT_TRUE(std::all_of(field.begin(), field.end(), [](char ch) {
        return ch >= 'a' && ch <= 'z';
      })) << field;
    }
  }
  // If the file could not be opened, the loop above ran no checks; this catches it.
  ASSERT_FALSE(alternatives.empty());
  std::vector<std::string> both;
  // set_intersection needs sorted ranges, which std::set provides.
  std::set_intersection(canonical.begin(), canonical.end(), alternatives.begin(),
                        alternatives.end(), std::back_inserter(both));
  EXPECT_THAT(both, ::testing::IsEmpty());
}

// A further full name gives a short form a canonical form it lacks, so none repeats the name's
// own form or one given before it.
TEST(PresetTest, FullFormsAddCanonicalForms) {
  Canonical nicknames = NewCanonicalPreset("NICKNAMES");
  std::ifstream in("presets/canonical/NICKNAME_FULL_FORMS.txt");
  size_t lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    std::istringstream fields(line);
    std::string name;
    std::getline(fields, name, ',');
    // Starts with the name's own form, or the name itself when it is no alternative. A full name
    // that leads to a form already in the set then fails the insert below.
    std::set<std::string> forms{nicknames.Of(name)};
    for (std::string full; std::getline(fields, full, ',');) {
      EXPECT_TRUE(forms.insert(nicknames.Of(full)).second) << line;
      EXPECT_TRUE(std::all_of(full.begin(), full.end(), [](char ch) {
        return ch >= 'a' && ch <= 'z';
      })) << full;
    }
    // One element is the starting form, so each line must add at least one more.
    EXPECT_GT(forms.size(), 1u) << line;
  }
  EXPECT_GT(lines, 0u);
}

TEST(PresetTest, EmbeddedBytesEqualTheFiles) {
  // These are the three common lists and the two canonical files loaded above; embedding another
  // file changes this number.
  ASSERT_EQ(internal::EmbeddedFiles().size(), 5u);
  for (const internal::EmbeddedFile& file : internal::EmbeddedFiles()) {
    // Binary mode keeps line endings as stored, so the comparison is byte for byte.
    std::ifstream in(std::string(file.path), std::ios::binary);
    ASSERT_TRUE(in) << file.path;
    std::string on_disk{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(file.data, on_disk) << file.path;
  }
}

TEST(PresetTest, LookupByPath) {
  EXPECT_EQ(NewCanonicalPreset("x/../NICKNAMES").Of("abby"), "abigail");  // path cleaned first
  // Each loader fixes the directory and the extension, so a common list is not found as a
  // canonical one.
  EXPECT_EQ(ErrorOf([] { NewCanonicalPreset("US_CITY"); }),
            "open presets/canonical/US_CITY.txt: file does not exist");
  EXPECT_EQ(ErrorOf([] { NewCommonPreset("NICKNAMES"); }),
            "open presets/common/NICKNAMES.csv: file does not exist");
  // The two ".." elements cancel "presets/common", which leaves a path starting with "names/" that
  // matches no embedded file.
  EXPECT_EQ(ErrorOf([] { NewCommonPreset("../../names/presets/common/US_CITY"); }),
            "open names/presets/common/US_CITY.csv: file does not exist");
  EXPECT_EQ(ErrorOf([] { NewCommonPreset(""); }), "open presets/common/.csv: file does not exist");
}

}  // namespace
}  // namespace names
