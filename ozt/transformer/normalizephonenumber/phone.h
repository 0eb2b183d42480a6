// The phone-number library behind a small facade: only phone.cpp includes its headers. Safe from
// any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ozt::transformer::normalizephonenumber {

struct PhoneNumber {
  std::string national_number;  // the national significant number in decimal, "" when missing
  std::string country_code;     // the country calling code in decimal, "" when missing
  std::string e164;             // "+", country calling code and national number
  std::string mobile;           // e164 when the number plan marks the number a mobile one, else ""
};

// The longest text read as a phone number, the phone-number library's own bound.
inline constexpr size_t kMaxPhoneNumberBytes = 250;

// Parses number with region (an ISO 3166-1 alpha-2 code) as the default region. A number that
// begins with "+" is read by the calling code it carries; any other number only with a region the
// library supports. Nothing when the number does not parse or is longer than kMaxPhoneNumberBytes.
std::optional<PhoneNumber> ParsePhoneNumber(std::string_view number, std::string_view region);

}  // namespace ozt::transformer::normalizephonenumber
