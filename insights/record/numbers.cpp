/*
 * Computes sum, mean, extremes, median and standard deviation over the values at a path. Each
 * statistic first collects its input through Numbers, which drops nulls and throws on anything
 * that is no finite number, and then returns nullopt if nothing is left. The arithmetic after that
 * can still overflow, so each result at risk is checked: Sum throws, while the mean, median and
 * deviation are worked out again in a form that stays in range.
 */
#include <algorithm>
#include <cmath>

#include "insights/record/stats.h"
#include "platform/errors/errors.h"

namespace insights::record {

namespace errors = platform::errors;

namespace {

// The numbers at the path in visit order; a value that reads as NaN or an infinity fails, so no
// statistic starts from a non-finite number.
std::vector<double> Numbers(const RecordRefs& records, std::string_view path) {
  std::vector<double> out;
  VisitShared(records, path, [&](const Json& value, size_t) {
    const std::optional<double> number = ValidateNumber(value, path);
    // Nulls are left out, not counted as zero: 4, null and 2 average to 3, not 2.
    if (!number) return;
    if (!std::isfinite(*number)) {
      throw errors::Errorf("value {} at path {} is not a finite number", ValueToString(value, true),
                           path);
    }
    out.push_back(*number);
  });
  return out;
}

// May return an infinity; callers have to check the result.
double PlainSum(const std::vector<double>& numbers) {
  double sum = 0;
  for (double v : numbers) sum += v;
  return sum;
}

double LargestMagnitude(const std::vector<double>& numbers) {
  double largest = 0;
  for (double v : numbers) largest = std::max(largest, std::fabs(v));
  return largest;
}

// The mean of finite numbers (at least one). The plain sum over the count, unless that sum
// overflows: then the numbers are scaled into [-1, 1] first, where the mean cannot overflow.
double Mean(const std::vector<double>& numbers) {
  const double n = static_cast<double>(numbers.size());
  const double plain = PlainSum(numbers) / n;
  if (std::isfinite(plain)) return plain;
  // Not zero here, since only large numbers can overflow the sum. For 1.5e308 twice, the scaled
  // sum is 1 + 1, its mean is 1, and scaling back gives 1.5e308.
  const double scale = LargestMagnitude(numbers);
  double sum = 0;
  for (double v : numbers) sum += v / scale;
  return sum / n * scale;
}

}  // namespace

std::optional<double> Sum(const RecordRefs& records, std::string_view path) {
  const std::vector<double> numbers = Numbers(records, path);
  // No numbers gives nullopt, which keeps "nothing to add" apart from a sum of 0.
  if (numbers.empty()) return std::nullopt;
  const double sum = PlainSum(numbers);
  if (!std::isfinite(sum)) {
    throw errors::Errorf("sum of the values at path {} is beyond the range of a 64-bit float",
                         path);
  }
  return sum;
}

std::optional<double> Average(const RecordRefs& records, std::string_view path) {
  const std::vector<double> numbers = Numbers(records, path);
  // Mean divides by the count and needs at least one number.
  if (numbers.empty()) return std::nullopt;
  return Mean(numbers);
}

std::optional<double> Min(const RecordRefs& records, std::string_view path) {
  const std::vector<double> numbers = Numbers(records, path);
  if (numbers.empty()) return std::nullopt;
  // Starting from a real element needs no made-up first value; the empty list has already
  // returned.
  double least = numbers.front();
  for (double v : numbers) least = v < least ? v : least;
  return least;
}

std::optional<double> Max(const RecordRefs& records, std::string_view path) {
  const std::vector<double> numbers = Numbers(records, path);
  if (numbers.empty()) return std::nullopt;
  double largest = numbers.front();
  for (double v : numbers) largest = v > largest ? v : largest;
  return largest;
}

std::optional<double> Median(const RecordRefs& records, std::string_view path) {
  std::vector<double> numbers = Numbers(records, path);
  if (numbers.empty()) return std::nullopt;
  const size_t mid = numbers.size() / 2;
  // A full sort is not needed: this puts the upper middle number at mid with nothing larger before
  // it.
  std::nth_element(numbers.begin(), numbers.begin() + mid, numbers.end());
  const double upper = numbers[mid];
  if (numbers.size() % 2 == 1) return upper;
  // For an even count the lower middle is the largest number before mid. With 4, 1, 3, 2, mid is
  // 2, upper is 3, lower is 2 and the median is 2.5.
  const double lower = *std::max_element(numbers.begin(), numbers.begin() + mid);
  const double median = (lower + upper) * 0.5;
  // lower + upper can overflow though their mean cannot, so each is halved first in that case.
  // Elsewhere this would round off the last bit of the tiniest numbers.
  return std::isfinite(median) ? median : lower * 0.5 + upper * 0.5;
}

std::optional<double> StandardDeviation(const RecordRefs& records, std::string_view path) {
  const std::vector<double> numbers = Numbers(records, path);
  if (numbers.empty()) return std::nullopt;
  // Divides by n, not n - 1: 2 and 4 have mean 3 and squares 1 + 1, giving a deviation of 1. A
  // single number gives 0.
  const double n = static_cast<double>(numbers.size());
  const double mean = Mean(numbers);
  double squares = 0;
  for (double v : numbers) squares += (v - mean) * (v - mean);
  const double plain = std::sqrt(squares / n);
  if (std::isfinite(plain)) return plain;
  // Distances or their squares overflowed: the same in numbers scaled into [-1, 1].
  const double scale = LargestMagnitude(numbers);
  // Scaled distances are at most 2, so their squares cannot overflow. For 1e200 and -1e200 the
  // scaled deviation is 1, and multiplying by scale gives 1e200.
  double scaled_mean = 0;
  for (double v : numbers) scaled_mean += v / scale;
  scaled_mean /= n;
  double scaled_squares = 0;
  for (double v : numbers) {
    const double d = v / scale - scaled_mean;
    scaled_squares += d * d;
  }
  return std::sqrt(scaled_squares / n) * scale;
}

}  // namespace insights::record
