/*
 * Expands a compact list of code point runs into the hash map in which the diacritic folding looks
 * up letters. The map is built on the first call and then handed out by reference. Concurrent
 * callers need no lock, since the static is initialized once and later calls only read.
 */
#include "phonetics/diacrit/mapping.h"

namespace phonetics::diacrit {
namespace {

// A run of consecutive code points starting at first, mapped in order to the given letters.
struct Run {
  char32_t first;
  // Position decides the code point: {0x0141, "Ll"} maps U+0141 to L and U+0142 to l. A letter
  // added or left out in the middle shifts every later one in the run.
  const char* letters;
};

// A code point without a mapping must end its run, because the string has no way to skip one.
constexpr Run kRuns[] = {
    {0x00C6, "A"},
    {0x00D8, "O"},
    {0x00E6, "a"},
    {0x00F8, "o"},
    {0x0110, "Dd"},
    {0x0126, "Hh"},
    {0x0131, "i"},
    {0x0141, "Ll"},
    {0x0152, "Oo"},
    {0x0166, "Tt"},
    {0x0180, "bBBb"},
    {0x0187, "Cc"},
    {0x018A, "DDd"},
    {0x0191, "FfG"},
    {0x0197, "IKkl"},
    {0x019D, "NnO"},
    {0x01A4, "Pp"},
    {0x01AB, "tTtT"},
    {0x01B2, "VYyZz"},
    {0x01E4, "Gg"},
    {0x0220, "Nd"},
    {0x0224, "Zz"},
    {0x0234, "lnt"},
    {0x023A, "ACcLTszzzBU"},
    {0x0246, "EeJj"},
    {0x024B, "qRrYy"},
    {0x0253, "b"},
    {0x0255, "cdd"},
    {0x0260, "g"},
    {0x0266, "h"},
    {0x0268, "i"},
    {0x026B, "lll"},
    {0x0271, "mnn"},
    {0x027C, "rrr"},
    {0x0282, "s"},
    {0x0288, "tu"},
    {0x028B, "v"},
    {0x0290, "zz"},
    {0x029D, "j"},
    {0x02A0, "q"},
    {0x0391, "ABGDEZHTIKLMNXOPR"},  // U+03A2 is no character
    {0x03A3, "STYFXPO"},
    {0x03B1, "abgdezhtiklmnxoprsstyfxpo"},  // final sigma U+03C2 folds like sigma
    {0x04B2, "Hh"},
    {0x04B6, "CcCcHh"},
    {0x04C3, "KkLlNnNnHhMm"},
    {0x04D0, "AaAaAaEeEeEeZzZzZz"},
    {0x04E6, "OoOo"},
    {0x04EE, "UuUu"},
    {0x04F8, "Yy"},
    {0x0504, "PpZzKkNnGgPpQqWw"},
    {0x0524, "PpHhQq"},
    {0x1D6C, "bdfmnprrstz"},
    {0x1D7D, "p"},
    {0x1D80, "bdfgklmnprs"},
    {0x1D8C, "vxza"},
    {0x1D91, "de"},
    {0x1D96, "i"},
    {0x1D99, "u"},
    {0x1EFE, "Yy"},
    {0x2C60, "LlLPRatHhKkZz"},
    {0x2C6E, "M"},
    {0x2C71, "vWwv"},
    {0x2C78, "e"},
    {0x2C7A, "o"},
    {0x2C7E, "SZ"},
    {0xA740, "KkKkKk"},
    {0xA748, "LlOoOo"},
    {0xA750, "PpPpPpQqQqRr"},
    {0xA75E, "Vv"},
};

std::unordered_map<char32_t, char32_t> Build() {
  std::unordered_map<char32_t, char32_t> table;
  for (const Run& run : kRuns) {
    char32_t cp = run.first;
    for (const char* letter = run.letters; *letter != '\0'; ++letter, ++cp) {
      // An existing entry is kept, so if two runs overlapped, the earlier one in kRuns would win.
      table.emplace(cp, static_cast<char32_t>(*letter));
    }
  }
  return table;
}

}  // namespace

const std::unordered_map<char32_t, char32_t>& UnavailableMapping() {
  // The map is never deleted, so the reference stays valid even while static objects are destroyed
  // at exit.
  static const auto* const kTable = new std::unordered_map<char32_t, char32_t>(Build());
  return *kTable;
}

}  // namespace phonetics::diacrit
