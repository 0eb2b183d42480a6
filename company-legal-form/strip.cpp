#include <algorithm>

#include "company-legal-form/clean.h"
#include "company-legal-form/legalforms.h"
#include "platform/utf8/space.h"
#include "platform/utf8/utf8.h"

namespace legalform {
namespace {

std::string Join(const std::vector<std::string_view>& words, size_t begin, size_t end) {
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    if (i > begin) out += ' ';
    out += words[i];
  }
  return out;
}

// The keys of the words, each computed on first use: the splits mostly look at a few words at the
// end of a long name.
class Keys {
 public:
  explicit Keys(const std::vector<std::string_view>& words)
      : words_(words), keys_(words.size()), done_(words.size(), 0) {}

  const std::string& operator[](size_t i) {
    if (!done_[i]) {
      keys_[i] = internal::WordKey(words_[i]);
      done_[i] = 1;
    }
    return keys_[i];
  }

 private:
  const std::vector<std::string_view>& words_;
  std::vector<std::string> keys_;
  std::vector<char> done_;  // 1 where keys_ holds the key
};

// The byte length of the white-space character that ends at end, or 0. A white-space character is
// valid UTF-8 and starts at the first byte before end that is no continuation byte, so it is found
// exactly where reading the text from its start finds it.
size_t SpaceEndingAt(std::string_view text, size_t end) {
  for (size_t length = 1; length <= 4 && length <= end; ++length) {
    const size_t start = end - length;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) continue;
    int width = 1;
    const char32_t r = platform::utf8::DecodeRune(text.substr(start), &width);
    return static_cast<size_t>(width) == length && platform::utf8::IsSpace(r) ? length : 0;
  }
  return 0;
}

// The word that ends at or before *pos, found from the end as Fields finds it; *pos becomes its
// start. Nothing when only white space precedes *pos.
std::optional<std::string_view> PreviousWord(std::string_view text, size_t* pos) {
  size_t end = *pos;
  while (end > 0) {
    const size_t space = SpaceEndingAt(text, end);
    if (space == 0) break;
    end -= space;
  }
  if (end == 0) return std::nullopt;
  size_t start = end;
  while (start > 0 && SpaceEndingAt(text, start) == 0) --start;
  *pos = start;
  return text.substr(start, end - start);
}

}  // namespace

LegalForms::LegalForms(const std::vector<std::string>& forms) : forms_(forms.begin(), forms.end()) {
  for (const auto& form : forms_) longest_ = std::max(longest_, form.size());
}

bool LegalForms::Contains(std::string_view form) const {
  return forms_.count(std::string(form)) != 0;
}

// The candidates k[i..n-1] grow as i falls, so the scan stops at the first one longer than any
// form: a long name costs one pass over its words, not one concatenation per word.
Split LegalForms::Strip(std::string_view full_name) const {
  const std::vector<std::string_view> words = platform::utf8::Fields(full_name);
  const size_t n = words.size();
  Keys keys(words);
  size_t hit = 0;  // 0: none (the first word is never part of the legal form)
  std::string candidate;
  for (size_t i = n; i-- > 1;) {
    if (candidate.size() + keys[i].size() > longest_) break;
    candidate.insert(0, keys[i]);
    if (Contains(candidate)) hit = i;
  }
  if (hit == 0) return {Join(words, 0, n), "", ""};
  return {Join(words, 0, hit), Join(words, hit, n), ""};
}

std::optional<size_t> LegalForms::StripStart(std::string_view full_name) const {
  std::optional<size_t> hit;
  std::string candidate;
  size_t pos = full_name.size();
  std::optional<std::string_view> word = PreviousWord(full_name, &pos);
  while (word) {
    const size_t word_start = pos;
    std::optional<std::string_view> before = PreviousWord(full_name, &pos);
    if (!before) break;  // the first word is never tested
    const std::string key = internal::WordKey(*word);
    if (candidate.size() + key.size() > longest_) break;
    candidate.insert(0, key);
    if (Contains(candidate)) hit = word_start;
    word = before;
  }
  return hit;
}

// For every end e the runs k[s..e] are tested from s = e downwards. A word with an empty key (such
// as "&") does not change the concatenation, so a run of such words is passed in one step and, when
// the concatenation is a form, counts with its first word; the scan of an end stops as soon as the
// concatenation is longer than any form. The result is the same as testing every s, at a cost of
// at most (longest form + 1) tests per end.
Split LegalForms::StripMiddle(std::string_view full_name) const {
  const std::vector<std::string_view> words = platform::utf8::Fields(full_name);
  const size_t n = words.size();
  Keys keys(words);
  // run_start[i]: the smallest j >= 1 such that keys j..i-1 are all empty (i itself when key i-1
  // is not empty or i is 1).
  std::vector<size_t> run_start(n + 1, 1);
  for (size_t i = 2; i <= n; ++i) run_start[i] = keys[i - 1].empty() ? run_start[i - 1] : i;

  for (size_t e = n; e-- > 1;) {
    size_t best = 0;
    std::string candidate;
    size_t s = e + 1;  // the run tested is s..e after prepending key s
    while (s > 1) {
      --s;
      if (candidate.size() + keys[s].size() > longest_) break;
      candidate.insert(0, keys[s]);
      const size_t first = run_start[s];  // keys first..s-1 are empty: same concatenation
      if (Contains(candidate)) best = first;
      s = first;
    }
    if (best == 0) continue;
    std::string legal_form = Join(words, best, e + 1);
    if (legal_form.size() <= 1) continue;
    return {Join(words, 0, best), std::move(legal_form), Join(words, e + 1, n)};
  }
  return {Join(words, 0, n), "", ""};
}

}  // namespace legalform
