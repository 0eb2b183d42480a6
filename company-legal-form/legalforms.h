// Legal forms of companies: a set of known legal forms and a table of their canonical short forms
// by country, with the operations that split a company name into the name proper and its legal
// form.
//
// Both tables hold legal forms in folded form only: the words with diacritics folded
// (phonetics::diacrit::Normalize), cleaned (twelve punctuation characters removed, lower-cased)
// and written together without spaces, so
// "Gesellschaft mit beschränkter Haftung" is "gesellschaftmitbeschrankterhaftung". An entry in any
// other form can never be found. The built-in tables are generated from data/ at build time, are
// filled once on first use and are read-only afterwards; every operation is safe from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace legalform {

// A company name split around a legal form.
struct Split {
  std::string name;        // the words before the legal form, joined by single spaces
  std::string legal_form;  // the legal form's words as written, joined by single spaces; "" if none
  std::string rest;        // the words after the legal form (StripMiddle only)
};

// A set of folded legal forms.
class LegalForms {
 public:
  LegalForms() = default;
  explicit LegalForms(const std::vector<std::string>& forms);

  bool Contains(std::string_view form) const;
  size_t size() const { return forms_.size(); }

  // Splits the longest run of trailing words (never the first word) whose keys together form a
  // known legal form off the end of full_name. Without one, the name is all words and the legal
  // form "". rest is always "".
  Split Strip(std::string_view full_name) const;

  // Where the legal form of Strip starts: the byte offset of its first word in full_name, or
  // nothing when Strip finds none. Reads only the trailing words that Strip tests, from the end, so
  // it costs the same for a long name as for a short one.
  std::optional<size_t> StripStart(std::string_view full_name) const;

  // Finds the legal form that ends furthest to the right, and of those the longest, anywhere after
  // the first word; a legal form written as a single byte is passed over. Gives the words before
  // it, the legal form as written and the words after it; without one, all words, "" and "".
  Split StripMiddle(std::string_view full_name) const;

 private:
  std::unordered_set<std::string> forms_;
  size_t longest_ = 0;  // byte length of the longest form; no longer concatenation can be a form
};

// Canonical forms by country key (two upper-case letters, or "*" for every country): folded long
// form -> canonical form.
class Aliases {
 public:
  using Table = std::map<std::string, std::map<std::string, std::string>>;

  Aliases() = default;
  explicit Aliases(Table table) : table_(std::move(table)) {}

  // The canonical form of legal_form for the country (upper-cased, not trimmed), else from "*",
  // else the legal form cleaned and without spaces (not folded). "" for an empty legal form.
  std::string Find(std::string_view country, std::string_view legal_form) const;

  const Table& table() const { return table_; }

 private:
  Table table_;
};

// The built-in set and alias table.
const LegalForms& Default();
const Aliases& DefaultAliases();

}  // namespace legalform
