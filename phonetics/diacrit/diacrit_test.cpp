#include "phonetics/diacrit/diacrit.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "phonetics/diacrit/mapping.h"

namespace phonetics::diacrit {
namespace {

TEST(DiacritTest, Normalize) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"Stra\xC3\x9F"
       "e",
       "Strasse"},
      {"STRA\xC3\x9F"
       "E",
       "STRAssE"},                   // ß becomes lower-case ss everywhere
      {"\xC3\x86r\xC3\xB8", "Aro"},  // Æ is one letter A
      {"\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "Lodz"},                  // stroke by the table, accents by NFD
      {"\xD3\x90", "A"},         // Cyrillic U+04D0 to Latin A
      {"\xCE\xB1", "a"},         // unaccented Greek alpha
      {"\xCE\xAC", "\xCE\xB1"},  // accented alpha only loses its accent
      {"\xD0\x91\xD0\xBE\xD1\x80\xD0\xB8\xD1\x81", "\xD0\x91\xD0\xBE\xD1\x80\xD0\xB8\xD1\x81"},
      {"", ""},
      {"Cre\xCC\x81me Br\xC3\xBBl\xC3\xA9"
       "e",
       "Creme Brulee"},            // combining and precomposed
      {"\xCF\x82\xCF\x83", "ss"},  // final sigma like sigma
      {"\xC9\x81", "z"},           // the one capital that maps to a small letter
      {"\xC7\xBE", "\xC3\x98"},    // Ǿ decomposes to Ø, which the table is not applied to again
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // an invalid byte becomes U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Normalize(c.in), c.want) << c.in;
  }
}

TEST(DiacritTest, TableMapsLettersToAsciiLetters) {
  const auto& table = UnavailableMapping();
  EXPECT_EQ(table.size(), 298u);
  EXPECT_EQ(table.count(0x03A2), 0u);
  EXPECT_EQ(static_cast<uint32_t>(table.at(0x03C9)), uint32_t{'o'});
  EXPECT_EQ(static_cast<uint32_t>(table.at(0xA75F)), uint32_t{'v'});
  EXPECT_EQ(static_cast<uint32_t>(table.at(0x0183)), uint32_t{'b'});
  for (const auto& [from, to] : table) {
    EXPECT_TRUE((to >= U'A' && to <= U'Z') || (to >= U'a' && to <= U'z'))
        << std::hex << static_cast<uint32_t>(from);
  }
}

TEST(DiacritTest, ConcurrentCallsShareThePool) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        if (Normalize("M\xC3\xBCller-\xC5\x81\xC3\xB3"
                      "d\xC5\xBA") != "Muller-Lodz")
          ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace phonetics::diacrit
