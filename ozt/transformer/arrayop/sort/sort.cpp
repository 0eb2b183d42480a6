/*
 * Compare settles two strings or two numbers by value and leaves other pairs to Rank, which orders
 * the kinds. Integers are widened to 128 bits before they meet each other or a float. NewOperation
 * sorts a copy of the list with Compare, which must stay a consistent ordering, NaN included,
 * because std::stable_sort requires one.
 */
#include "ozt/transformer/arrayop/sort/sort.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ozt::transformer::arrayop::sort {
namespace {

int Rank(const Json& value) {
  if (value.is_number()) return 0;
  if (value.is_string()) return 1;
  if (value.is_null()) return 3;
  return 2;
}

template <typename T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Signed and unsigned 64-bit values both fit, so -1 sorts below the largest uint64_t instead of
// being converted to it.
__int128 IntegerOf(const Json& value) {
  if (value.is_number_unsigned()) return static_cast<__int128>(value.get<uint64_t>());
  return static_cast<__int128>(value.get<int64_t>());
}

int CompareFloats(double a, double b) {
  // Order on the negated flags puts NaN below a number (false < true) and makes two NaNs equal; a
  // plain < would make NaN equal to every number.
  if (std::isnan(a) || std::isnan(b)) return Order(!std::isnan(a), !std::isnan(b));
  return Order(a, b);
}

// An integer against a float, exactly: no rounding of the integer to the nearest float.
int CompareIntegerFloat(__int128 i, double d) {
  if (std::isnan(d)) return 1;
  constexpr double kTwo64 = 18446744073709551616.0;
  // These two bounds also catch the infinities and keep the cast below in range.
  if (d >= kTwo64) return -1;
  if (d <= -kTwo64) return 1;
  const double whole = std::trunc(d);
  const auto w = static_cast<__int128>(whole);  // exact: |whole| < 2^64
  if (i != w) return Order(i, w);
  // For -1 against -1.5, whole is -1 and the fraction -0.5, so the integer is the greater.
  return Order(0.0, d - whole);  // the integer equals the whole part; the fraction decides
}

}  // namespace

int Compare(const Json& a, const Json& b) {
  if (a.is_string() && b.is_string()) {
    const int c = a.get_ref<const std::string&>().compare(b.get_ref<const std::string&>());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (a.is_number_float() && b.is_number_float()) {
    return CompareFloats(a.get<double>(), b.get<double>());
  }
  if (a.is_number_integer() && b.is_number_integer()) return Order(IntegerOf(a), IntegerOf(b));
  if (a.is_number_integer() && b.is_number_float()) {
    return CompareIntegerFloat(IntegerOf(a), b.get<double>());
  }
  if (a.is_number_float() && b.is_number_integer()) {
    return -CompareIntegerFloat(IntegerOf(b), a.get<double>());
  }
  return Order(Rank(a), Rank(b));
}

std::function<Json(const Json& list)> NewOperation(const config::Attributes& attributes) {
  const bool ascending = attributes.BoolWithDefault("asc", true);
  return [ascending](const Json& list) {
    std::vector<Json> elements(list.begin(), list.end());
    std::stable_sort(elements.begin(), elements.end(),
                     [](const Json& a, const Json& b) { return Compare(a, b) < 0; });
    // Reversing after the sort flips ties too: 1.0 before 1 comes out as 1 before 1.0.
    if (!ascending) std::reverse(elements.begin(), elements.end());
    return Json(std::move(elements));
  };
}

}  // namespace ozt::transformer::arrayop::sort
