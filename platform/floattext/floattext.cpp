#include "platform/floattext/floattext.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace platform::floattext {

std::string Format(double value, const Layout& layout) {
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  // std::to_chars gives the shortest round-trip digits; the scientific form shows them with their
  // exponent, and the layout is done by hand (the library's fixed form of a large number prints
  // its exact binary value, 123456789012345683968, rather than the digits padded with zeros).
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

  std::string out = std::signbit(value) ? "-" : "";
  if (exp < layout.min_plain || exp > layout.max_plain) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    std::string magnitude = std::to_string(exp < 0 ? -exp : exp);
    if (static_cast<int>(magnitude.size()) < layout.min_exponent_digits) {
      out.append(static_cast<size_t>(layout.min_exponent_digits) - magnitude.size(), '0');
    }
    out += magnitude;
    return out;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  size_t int_len = static_cast<size_t>(exp) + 1;
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
  } else {
    out.append(digits, 0, int_len);
    out += '.';
    out.append(digits, int_len);
  }
  return out;
}

}  // namespace platform::floattext
