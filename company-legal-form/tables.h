// The built-in tables, generated at build time by data/generate.cpp from the written forms in data/
// (already folded, without duplicates). Package-internal.
#pragma once

#include <span>

namespace legalform::internal {

struct AliasRow {
  const char* country;    // two upper-case letters, or "*"
  const char* long_form;  // folded
  const char* canonical;
};

std::span<const char* const> DefaultForms();
std::span<const AliasRow> DefaultAliasRows();

}  // namespace legalform::internal
