/*
 * Builds the shared set and alias table from the generated rows, each on its first use.
 */
#include "company-legal-form/legalforms.h"

#include "company-legal-form/tables.h"

namespace legalform {

const LegalForms& Default() {
  // The object is never deleted, so references to it stay valid even while other statics are
  // destroyed at exit.
  static const LegalForms* const kForms = [] {
    const auto generated = internal::DefaultForms();
    return new LegalForms(std::vector<std::string>(generated.begin(), generated.end()));
  }();
  return *kForms;
}

const Aliases& DefaultAliases() {
  static const Aliases* const kAliases = [] {
    Aliases::Table table;
    for (const internal::AliasRow& row : internal::DefaultAliasRows()) {
      table[row.country][row.long_form] = row.canonical;
    }
    return new Aliases(std::move(table));
  }();
  return *kAliases;
}

}  // namespace legalform
