/*
 * Turns CSV text of names and frequencies into a Common and hands out its leading names. NewCommon
 * pulls records from a CsvReader until the text ends, converts each second field and fills two
 * vectors in step.
 */
#include <charconv>
#include <istream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "names/csv_reader.h"
#include "names/names.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace names {
namespace {

// A decimal number rounded to the nearest 32-bit float.
float ParseFloat32(std::string_view text) {
  std::string_view digits = text;
  // from_chars accepts no leading plus, so one is dropped here; "+-1" keeps its plus and is
  // refused as invalid syntax.
  if (digits.starts_with('+') && !digits.substr(1).starts_with('-')) digits.remove_prefix(1);
  float value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    throw platform::errors::Errorf("invalid number {}: value out of range",
                                   platform::text::Quote(text));
  }
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    throw platform::errors::Errorf("invalid number {}: invalid syntax",
                                   platform::text::Quote(text));
  }
  return value;
}

}  // namespace

std::vector<std::string> Common::Top(int64_t n) const {
  if (n <= 0) return {};
  // Comparing as unsigned 64-bit values clamps n to the list size before it is narrowed to size_t.
  size_t count = static_cast<uint64_t>(n) < names_.size() ? static_cast<size_t>(n) : names_.size();
  return std::vector<std::string>(names_.begin(), names_.begin() + count);
}

Common NewCommon(std::istream& reader) {
  internal::CsvReader csv(reader);
  std::vector<std::string> names;
  std::vector<float> freqs;
  while (auto record = csv.Read()) {
    // Only the first record can fail here, since the reader holds later ones to the same field
    // count.
    if (record->size() != 2) {
      throw platform::errors::Errorf("invalid number of columns: {}", record->size());
    }
    freqs.push_back(ParseFloat32((*record)[1]));
    names.push_back(std::move((*record)[0]));
  }
  return Common(std::move(names), std::move(freqs));
}

}  // namespace names
