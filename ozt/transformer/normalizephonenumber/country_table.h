// The ISO 3166-1 country list, generated at build time from the iso-codes package.
// Package-internal.
#pragma once

#include <span>

namespace ozt::transformer::normalizephonenumber::internal {

struct CountryRow {
  const char* alpha2;
  const char* alpha3;
  const char* numeric;
  const char* name;
  const char* official_name;  // "" when the list gives none
  const char* common_name;    // "" when the list gives none
};

std::span<const CountryRow> CountryRows();

}  // namespace ozt::transformer::normalizephonenumber::internal
