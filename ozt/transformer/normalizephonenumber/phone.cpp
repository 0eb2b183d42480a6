#include "ozt/transformer/normalizephonenumber/phone.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

namespace ozt::transformer::normalizephonenumber {

std::optional<PhoneNumber> ParsePhoneNumber(std::string_view number, std::string_view region) {
  using i18n::phonenumbers::PhoneNumberUtil;
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  // The library reads no longer number (its own bound), and on a long text its first regular
  // expressions cost the square of the length before it says so.
  if (number.size() > kMaxPhoneNumberBytes) return std::nullopt;
  i18n::phonenumbers::PhoneNumber parsed;
  if (util.Parse(std::string(number), std::string(region), &parsed) !=
      PhoneNumberUtil::NO_PARSING_ERROR) {
    return std::nullopt;
  }
  PhoneNumber result;
  if (parsed.has_national_number())
    result.national_number = std::to_string(parsed.national_number());
  if (parsed.has_country_code()) result.country_code = std::to_string(parsed.country_code());
  util.Format(parsed, PhoneNumberUtil::E164, &result.e164);
  // Plans that share number ranges between both kinds (the US) say FIXED_LINE_OR_MOBILE: no mobile.
  if (util.GetNumberType(parsed) == PhoneNumberUtil::MOBILE) result.mobile = result.e164;
  return result;
}

}  // namespace ozt::transformer::normalizephonenumber
