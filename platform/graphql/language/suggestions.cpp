/*
 * Finds the candidates that look most like a misspelt name and words them as a question.
 * SuggestionList keeps the options that Distance puts within a threshold, sorts them by distance
 * and breaks ties with NaturalCompare; DidYouMean turns the list into text that can be appended to
 * an error message. The limit of five applies to the text, not to the list.
 */
#include "platform/graphql/language/suggestions.h"

#include <algorithm>
#include <optional>

#include "platform/text/text.h"

namespace platform::graphql::language {
namespace {

constexpr std::size_t kMaxSuggestions = 5;

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Optimal-string-alignment distance between two names, or nullopt once it exceeds threshold.
std::optional<std::size_t> Distance(std::string_view input, std::string_view option,
                                    std::size_t threshold) {
  if (input == option) return 0;
  std::string a = text::ToLower(option);
  std::string b = text::ToLower(input);
  // Names that differ only in case cost 1, so an exact match at 0 still sorts before them.
  if (a == b) return 1;
  if (a.size() < b.size()) std::swap(a, b);
  if (a.size() - b.size() > threshold) return std::nullopt;
  const std::size_t n = b.size();
  // Three rows are enough: a swap of neighbouring letters looks back two rows, and the modulo
  // reuses the oldest.
  std::vector<std::vector<std::size_t>> rows(3, std::vector<std::size_t>(n + 1));
  for (std::size_t j = 0; j <= n; ++j) rows[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    auto& up = rows[(i - 1) % 3];
    auto& current = rows[i % 3];
    std::size_t smallest = current[0] = i;
    for (std::size_t j = 1; j <= n; ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::size_t cell = std::min({up[j] + 1, current[j - 1] + 1, up[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        cell = std::min(cell, rows[(i - 2) % 3][j - 2] + 1);
      }
      smallest = std::min(smallest, cell);
      current[j] = cell;
    }
    // A swap adds one to a value two rows up and the other steps build on the nearest cells, so
    // once a whole row exceeds the threshold no later cell can come back under it.
    if (smallest > threshold) return std::nullopt;
  }
  std::size_t distance = rows[a.size() % 3][n];
  if (distance > threshold) return std::nullopt;
  return distance;
}

}  // namespace

int NaturalCompare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsAsciiDigit(a[i]) && IsAsciiDigit(b[j])) {
      // A number ends at its first non-digit, or after a leading zero.
      unsigned long long x = 0, y = 0;
      // "f2" sorts before "f10" because 2 is less than 10; "01" is read as 0 and then 1.
      do {
        x = x * 10 + static_cast<unsigned>(a[i] - '0');
        ++i;
      } while (i < a.size() && IsAsciiDigit(a[i]) && x > 0);
      do {
        y = y * 10 + static_cast<unsigned>(b[j] - '0');
        ++j;
      } while (j < b.size() && IsAsciiDigit(b[j]) && y > 0);
      if (x != y) return x < y ? -1 : 1;
    } else {
      if (a[i] != b[j])
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
      ++i;
      ++j;
    }
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

std::vector<std::string> SuggestionList(std::string_view input,
                                        const std::vector<std::string>& options) {
  // The integer division rounds down: three letters give 12 / 10 + 1 = 2, two letters give 8 / 10
  // + 1 = 1.
  const std::size_t threshold = input.size() * 4 / 10 + 1;
  std::vector<std::pair<std::size_t, const std::string*>> found;
  for (const std::string& option : options) {
    if (auto d = Distance(input, option, threshold)) found.emplace_back(*d, &option);
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first < y.first;
    return NaturalCompare(*x.second, *y.second) < 0;
  });
  std::vector<std::string> out;
  out.reserve(found.size());
  for (const auto& f : found) out.push_back(*f.second);
  return out;
}

std::string DidYouMean(const std::vector<std::string>& suggestions, std::string_view sub_message) {
  if (suggestions.empty()) return "";
  std::string out = " Did you mean ";
  if (!sub_message.empty()) {
    out.append(sub_message);
    out += ' ';
  }
  std::vector<std::string> quoted;
  for (std::size_t i = 0; i < suggestions.size() && i < kMaxSuggestions; ++i) {
    quoted.push_back("\"" + suggestions[i] + "\"");
  }
  if (quoted.size() == 1) return out + quoted[0] + "?";
  if (quoted.size() == 2) return out + quoted[0] + " or " + quoted[1] + "?";
  // Three or more names get a comma after each but the last, which follows "or".
  for (std::size_t i = 0; i + 1 < quoted.size(); ++i) out += quoted[i] + ", ";
  return out + "or " + quoted.back() + "?";
}

}  // namespace platform::graphql::language
