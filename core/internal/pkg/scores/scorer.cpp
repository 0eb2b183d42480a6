/*
 * Scores how well a set of values agrees. Texts and dates are counted per distinct value, the most
 * frequent one becomes the reference, and the others are averaged by their similarity to it; dates
 * are first turned into eight-digit texts and also compared by distance in days. Numbers use their
 * spread around the mean instead.
 */
#include "core/internal/pkg/scores/scorer.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "edlib/edlib.h"

namespace core::scores {

namespace {

// A similarity that cannot be computed (0 / 0 for a text without shingles) counts as no
// agreement, never as a NaN that would poison the whole score.
double Similarity(const std::string& a, const std::string& b, edlib::Algorithm algorithm) {
  const double similarity = edlib::StringsSimilarity(a, b, algorithm);
  return std::isnan(similarity) ? 0 : similarity;
}

// The most frequent key among those accepted (any of equally frequent ones), or empty when none
// is accepted.
template <typename Accept>
std::string Mode(const std::map<std::string, int64_t>& counts, Accept accept) {
  // The map runs in ascending key order and only a higher count replaces the best, so a tie goes
  // to the smallest text: of "abc" and "abd", once each, "abc" wins.
  std::string mode;
  int64_t best = 0;
  for (const auto& [value, count] : counts) {
    if (accept(value) && count > best) {
      mode = value;
      best = count;
    }
  }
  return mode;
}

std::map<std::string, int64_t> Count(const std::vector<std::string>& values) {
  std::map<std::string, int64_t> counts;
  for (const std::string& value : values) ++counts[value];
  return counts;
}

using Days = std::chrono::sys_days;

// The calendar date in UTC as eight digits, YYYYMMDD.
std::string DateText(DateScorer::Instant t) {
  // Rounds down and not towards zero, so that an instant before 1970 also lands on its own day.
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:04}{:02}{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// An eight-digit date text read back as midnight UTC, in Unix seconds.
int64_t DateSeconds(const std::string& text) {
  const int year = std::stoi(text.substr(0, text.size() - 4));
  const unsigned month = static_cast<unsigned>(std::stoi(text.substr(text.size() - 4, 2)));
  const unsigned day = static_cast<unsigned>(std::stoi(text.substr(text.size() - 2)));
  const Days date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kMaxDateDistanceDays = 730;

}  // namespace

double TextScorer::Score() const {
  if (values_.size() < 2) return 1;
  const std::map<std::string, int64_t> counts = Count(values_);
  const std::string mode = Mode(counts, [](const std::string& v) { return v.size() >= 2; });
  double sum = 0;
  int64_t n = 0;
  for (auto [value, count] : counts) {
    // One occurrence of the mode is the reference and is not compared with itself. The count is a
    // copy, so the map stays as it is. For "abcd" twice and "abce" once, n is 2 and the score is
    // (1 + 2/3) / 2.
    if (value == mode) --count;
    n += count;
    // Shorter texts are counted in n but add nothing: "a" twice has no mode and scores 0 / 2 = 0.
    if (value.size() >= 2)
      sum += static_cast<double>(count) * Similarity(mode, value, edlib::Algorithm::kCosine);
  }
  return n == 0 ? 1 : sum / static_cast<double>(n);
}

double DateScorer::Score() const {
  if (values_.size() < 2) return 1;
  std::vector<std::string> texts;
  texts.reserve(values_.size());
  for (const Instant& value : values_) texts.push_back(DateText(value));
  const std::map<std::string, int64_t> counts = Count(texts);
  const std::string mode = Mode(counts, [](const std::string&) { return true; });
  const int64_t mode_seconds = DateSeconds(mode);
  double similarity_sum = 0;
  int64_t distance_sum = 0;
  int64_t n = 0;
  for (auto [text, count] : counts) {
    if (text == mode) --count;
    n += count;
    distance_sum += std::llabs(mode_seconds - DateSeconds(text)) / kSecondsPerDay * count;
    similarity_sum +=
        static_cast<double>(count) * Similarity(mode, text, edlib::Algorithm::kDamerauLevenshtein);
  }
  // With at least two values and one taken off for the mode, n is at least 1. The division drops
  // fractions: distances of 0 and 1 day average to 0 and keep full closeness.
  const int64_t d = distance_sum / n;
  const double closeness = 1 - std::min(static_cast<double>(d) / kMaxDateDistanceDays, 1.0);
  return 0.8 * (similarity_sum / static_cast<double>(n)) + 0.2 * closeness;
}

double NumericScorer::Score() const {
  if (values_.empty()) return 1;
  const auto count = static_cast<double>(values_.size());
  double sum = 0;
  for (double value : values_) sum += value;
  const double mean = sum / count;
  double squares = 0;
  for (double value : values_) squares += (value - mean) * (value - mean);
  // This divides by the full count, not by one less: 5 and 15 have mean 10 and deviation 5, so
  // they score 0.5.
  const double deviation = std::sqrt(squares / count);
  if (mean != 0) return 1 - deviation / mean;
  return deviation == 0 ? 1 : 0;
}

}  // namespace core::scores
