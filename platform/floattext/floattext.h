// Shortest decimal text of a double: the fewest digits that read back as the same double, laid
// out plainly or with an exponent as the output dialect wants. The JSON writer and the value text
// form (platform::text::FormatValue) both print through Format; they differ only in their Layout.
#pragma once

#include <string>

namespace platform::floattext {

struct Layout {
  // Plain notation when the decimal exponent of the first digit lies in [min_plain, max_plain]
  // (123456 has exponent 5, 0.001 has -3); d.ddde±X otherwise.
  int min_plain = -4;
  int max_plain = 5;
  // The exponent is padded with zeros to at least this many digits (1e+06 with 2, 1e+6 with 1).
  int min_exponent_digits = 2;
};

// The layout of the value text form: 123456, 1e+06, 0.0001, 1e-05.
inline constexpr Layout kValueLayout{-4, 5, 2};
// The JSON layout: plain from 1e-6 up to below 1e21, exponents without padding (1e-7, 1e+21).
inline constexpr Layout kJsonLayout{-6, 20, 1};

// The text of a finite value; a zero is "0" or "-0". NaN and the infinities have no digits: the
// caller decides what they become.
std::string Format(double value, const Layout& layout);

}  // namespace platform::floattext
