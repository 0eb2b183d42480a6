/*
 * Reads Arabic names by turning them into Latin text and passing that to the English reader, which
 * finds the titles and name parts. Transliterate works in three passes whose order matters: marks
 * are stripped, whole words with a fixed Latin form are replaced, and the letters still in Arabic
 * script are converted one by one. Both tables are built on first use and only read afterwards.
 */
#include <unordered_map>

#include "name-translit/languages.h"
#include "platform/utf8/space.h"
#include "platform/utf8/utf8.h"

namespace namestranslit {
namespace {

constexpr char32_t kAlef = 0x0627;
constexpr char32_t kLam = 0x0644;

// Harakat, tanween, shadda, sukun and tatweel: removed before transliteration.
bool IsAraDiacritic(char32_t r) { return (r >= 0x064B && r <= 0x0652) || r == 0x0640; }

// Letters mapped to an apostrophe affect the later reading: the English patterns accept one only
// between letters, so a word that starts or ends with it fits no name piece.
const std::unordered_map<char32_t, std::string>& AraTransliterationMap() {
  static const auto* const kTable = new std::unordered_map<char32_t, std::string>{
      {0x0627, "a"},  {0x0623, "a"}, {0x0625, "i"}, {0x0622, "a"},  {0x0628, "b"}, {0x062A, "t"},
      {0x062B, "th"}, {0x062C, "j"}, {0x062D, "h"}, {0x062E, "kh"}, {0x062F, "d"}, {0x0630, "dh"},
      {0x0631, "r"},  {0x0632, "z"}, {0x0633, "s"}, {0x0634, "sh"}, {0x0635, "s"}, {0x0636, "d"},
      {0x0637, "t"},  {0x0638, "z"}, {0x0639, "'"}, {0x063A, "gh"}, {0x0641, "f"}, {0x0642, "q"},
      {0x0643, "k"},  {0x0644, "l"}, {0x0645, "m"}, {0x0646, "n"},  {0x0647, "h"}, {0x0648, "w"},
      {0x064A, "y"},  {0x0626, "e"}, {0x0649, "a"}, {0x0629, "a"},  {0x0624, "u"}, {0x0621, "'"},
  };
  return *kTable;
}

// Whole words (without marks) with a fixed Latin form: titles, then given names.
const std::unordered_map<std::string, std::string>& AraCommonNameMap() {
  // Keys are matched against single words split at white space, so a key containing a space or a
  // mark would never be found. The Latin titles must be spellings the English title table knows.
  // One value may hold two words: "prof. dr." is read later as two titles.
  static const auto* const kTable = new std::unordered_map<std::string, std::string>{
      {"السيد", "mr."},
      {"سيد", "mr."},
      {"السيدة", "mrs."},
      {"سيدة", "mrs."},
      {"الآنسة", "miss"},
      {"آنسة", "miss"},
      {"الدكتور", "dr."},
      {"د.", "dr."},
      {"دكتور", "dr."},
      {"دكتورة", "dr."},
      {"الدكتورة", "dr."},
      {"أ.د.", "prof. dr."},
      {"الأستاذ", "prof."},
      {"أستاذ", "prof."},
      {"أ.", "prof."},
      {"الأستاذة", "prof."},
      {"المهندس", "eng."},
      {"مهندس", "eng."},
      {"المهندسة", "eng."},
      {"مهندسة", "eng."},
      {"محمد", "mohammad"},
      {"احمد", "ahmad"},
      {"أحمد", "ahmad"},
      {"نورة", "noura"},
      {"يوسف", "yousef"},
      {"حسين", "hussein"},
      {"حسن", "hassan"},
      {"علي", "ali"},
      {"فاطمة", "fatima"},
      {"زينب", "zainab"},
      {"مريم", "maryam"},
      {"عمر", "omar"},
      {"عثمان", "othman"},
      {"ابراهيم", "ibrahim"},
      {"خالد", "khaled"},
      {"وليد", "waleed"},
      {"سعيد", "saeed"},
      {"طارق", "tareq"},
      {"جمال", "jamal"},
      {"كريم", "kareem"},
      {"رشيد", "rasheed"},
      {"سلمان", "salman"},
      {"عادل", "adel"},
      {"ناصر", "nasser"},
      {"منصور", "mansour"},
      {"صالح", "saleh"},
      {"رامي", "rami"},
      {"سامي", "sami"},
      {"هاني", "hani"},
      {"نبيل", "nabil"},
      {"اسماعيل", "ismail"},
      {"ايمن", "ayman"},
      {"عصام", "essam"},
      {"هشام", "hisham"},
      {"طلال", "talal"},
      {"رياض", "riyad"},
      {"زياد", "ziyad"},
      {"فيصل", "faisal"},
      {"عبدالرحمن", "abdulrahman"},
      {"عبدالعزيز", "abdulaziz"},
      {"عبدالكريم", "abdulkareem"},
      {"عبدالرحيم", "abdulrahim"},
      {"عبدالله", "abdullah"},
      {"خديجة", "khadija"},
      {"عائشة", "aisha"},
      {"سارة", "sarah"},
      {"رانيا", "rania"},
      {"لينا", "lina"},
      {"ليلى", "layla"},
      {"نور", "noor"},
      {"هدى", "huda"},
      {"سلمى", "salma"},
      {"رحمة", "rahma"},
      {"امينة", "amina"},
      {"سميرة", "samira"},
      {"نادية", "nadia"},
      {"منى", "mona"},
      {"ريم", "reem"},
      {"دانية", "dania"},
      {"روان", "rawan"},
      {"محمود", "mahmoud"},
      {"مصطفى", "mustafa"},
      {"ياسمين", "yasmin"},
      // Common family names, whose vowels the script does not write.
      {"حداد", "haddad"},
      {"خوري", "khoury"},
      {"درويش", "darwish"},
      {"ياسين", "yassin"},
      {"حمدان", "hamdan"},
      {"خليل", "khalil"},
      {"نجار", "najjar"},
      {"صباغ", "sabbagh"},
      {"حكيم", "hakim"},
      {"سالم", "salem"},
      {"قاسم", "qasim"},
      {"جابر", "jaber"},
      {"غانم", "ghanem"},
      {"حلبي", "halabi"},
      {"مصري", "masri"},
      {"شامي", "shami"},
      {"بيطار", "bitar"},
      {"نصار", "nassar"},
      {"حمود", "hammoud"},
      {"يونس", "younes"},
      {"داود", "daoud"},
      {"زيدان", "zaidan"},
      {"سليمان", "suleiman"},
      {"موسى", "musa"},
      {"مراد", "murad"},
      {"كنعان", "kanaan"},
      {"حجازي", "hijazi"},
      {"شهاب", "shehab"},
  };
  return *kTable;
}

// The word with alef under or over hamza, or with madda, written as plain alef: writers often leave
// the hamza out, so the list holds the plain spelling ("ابراهيم" for "إبراهيم").
std::string PlainAlef(std::string_view word) {
  std::string out;
  for (char32_t r : platform::utf8::DecodeRunes(word)) {
    platform::utf8::AppendRune(out, (r == 0x0623 || r == 0x0625 || r == 0x0622) ? kAlef : r);
  }
  return out;
}

// Holds an English reader and adds only the transliteration in front of it, so changes to the
// English patterns or titles also change how Arabic names are read.
class ArabicNormalizer : public LanguageNormalizer {
 public:
  explicit ArabicNormalizer(const NormalizerOptions& options)
      : options_(options), default_normalizer_(NewEnglishNormalizer(options)) {}

  void Normalize(std::string_view full_name, std::vector<Title>& titles,
                 std::vector<NamePart>& parts) const override {
    default_normalizer_->Normalize(Transliterate(full_name), titles, parts);
  }

  // Marks removed, common words replaced by their Latin forms, then letter by letter.
  static std::string Transliterate(std::string_view text) {
    // Marks go first because the word table holds unmarked spellings: "مُحَمَّد" has to become
    // "محمد" before it can be found as "mohammad".
    std::string unmarked;
    for (char32_t r : platform::utf8::DecodeRunes(text)) {
      if (!IsAraDiacritic(r)) platform::utf8::AppendRune(unmarked, r);
    }
    std::string replaced;
    for (std::string_view word : platform::utf8::Fields(unmarked)) {
      // Words are joined by one space whatever white space stood between them.
      if (!replaced.empty()) replaced += ' ';
      // The exact spelling is tried first because some keys, such as "أ.د.", are themselves
      // written with hamza and would be missed in plain form.
      auto common = AraCommonNameMap().find(std::string(word));
      if (common == AraCommonNameMap().end()) {
        // The second try finds "إبراهيم" under "ابراهيم" and gives "ibrahim". If this fails too,
        // the word is kept as written, hamza included, for the letter pass.
        common = AraCommonNameMap().find(PlainAlef(word));
      }
      if (common != AraCommonNameMap().end()) {
        replaced += common->second;
      } else {
        replaced += word;
      }
    }
    // This pass also runs over the words already replaced; their Latin letters are not in the
    // table and go through unchanged.
    const std::u32string runes = platform::utf8::DecodeRunes(replaced);
    const auto& letters = AraTransliterationMap();
    std::string out;
    for (size_t i = 0; i < runes.size(); ++i) {
      // Plain alef followed by lam becomes "al-", also inside a word: "الحسن" gives "al-hsn". The
      // extra increment skips the lam, which would otherwise add a second "l". Alef with hamza
      // does not count here, as only kAlef is compared.
      if (runes[i] == kAlef && i + 1 < runes.size() && runes[i + 1] == kLam) {
        out += "al-";
        ++i;
        continue;
      }
      auto letter = letters.find(runes[i]);
      if (letter != letters.end()) {
        out += letter->second;
      } else {
        // Spaces and periods come through here, and the English reader needs both to split words
        // and to recognise titles such as "dr.".
        platform::utf8::AppendRune(out, runes[i]);
      }
    }
    return out;
  }

 private:
  NormalizerOptions options_;
  std::shared_ptr<const LanguageNormalizer> default_normalizer_;  // reads the transliteration
};

}  // namespace

std::shared_ptr<const LanguageNormalizer> NewArabicNormalizer(const NormalizerOptions& options) {
  return std::make_shared<ArabicNormalizer>(options);
}

}  // namespace namestranslit
