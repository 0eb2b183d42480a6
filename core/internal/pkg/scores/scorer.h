// Scorers: each turns the values it holds into one 64-bit float. The value scorers (text, date,
// numeric) say how well the values of one attribute agree across an entity's records: 1 when
// there are too few values to disagree. They are plain values, filled by one task and then only
// read.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace core::scores {

class Scorer {
 public:
  virtual ~Scorer() = default;
  virtual double Score() const = 0;
};

// Texts scored by their cosine similarity (two-character shingles) to the most frequent text of
// at least two bytes. A similarity that cannot be computed (no shingle on one side) counts as 0.
class TextScorer final : public Scorer {
 public:
  TextScorer() = default;
  explicit TextScorer(std::vector<std::string> values) : values_(std::move(values)) {}
  void Add(std::string value) { values_.push_back(std::move(value)); }
  double Score() const override;

 private:
  std::vector<std::string> values_;
};

// Points in time, compared by their UTC calendar date: 0.8 x the text similarity of the dates to
// the most frequent date plus 0.2 x how close they are (no credit from 730 days apart).
class DateScorer final : public Scorer {
 public:
  using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

  DateScorer() = default;
  explicit DateScorer(std::vector<Instant> values) : values_(std::move(values)) {}
  void Add(Instant value) { values_.push_back(value); }
  double Score() const override;

 private:
  std::vector<Instant> values_;
};

// Numbers: 1 - standard deviation / mean, not clamped (a negative mean can exceed 1, a spread
// larger than the mean falls below 0); for mean 0, 1 without spread and 0 with.
class NumericScorer final : public Scorer {
 public:
  NumericScorer() = default;
  explicit NumericScorer(std::vector<double> values) : values_(std::move(values)) {}
  void Add(double value) { values_.push_back(value); }
  double Score() const override;

 private:
  std::vector<double> values_;
};

}  // namespace core::scores
