#include "ozt/transformer/stringop/replace/replace.h"

#include <unicode/uchar.h>

#include <vector>

#include "platform/errors/errors.h"
#include "platform/utf8/utf8.h"

namespace ozt::transformer::stringop::replace {
namespace {

size_t CharWidth(std::string_view s) {
  int width = 0;
  platform::utf8::DecodeRune(s, &width);
  return static_cast<size_t>(width);
}

// The group a template reference names: its number, or -1 with the name.
struct Reference {
  int number = -1;
  std::string_view name;
  size_t length = 0;  // Bytes of the template that the reference takes, after the '$'.
};

// Reads a reference at the start of tmpl (just after a '$'); false when there is none.
bool ReadReference(std::string_view tmpl, Reference& ref) {
  const bool brace = !tmpl.empty() && tmpl.front() == '{';
  const size_t start = brace ? 1 : 0;
  size_t i = start;
  while (i < tmpl.size()) {
    int width = 0;
    const auto r = static_cast<UChar32>(platform::utf8::DecodeRune(tmpl.substr(i), &width));
    if (!u_isalpha(r) && !u_isdigit(r) && r != '_') break;
    i += static_cast<size_t>(width);
  }
  if (i == start) return false;
  ref.name = tmpl.substr(start, i - start);
  if (brace) {
    if (i >= tmpl.size() || tmpl[i] != '}') return false;
    ++i;
  }
  ref.length = i;
  // A number in plain decimal digits without a leading zero; anything else is a name.
  ref.number = 0;
  for (char c : ref.name) {
    if (c < '0' || c > '9' || ref.number >= 100000000) {
      ref.number = -1;
      break;
    }
    ref.number = ref.number * 10 + (c - '0');
  }
  if (ref.name.size() > 1 && ref.name.front() == '0') ref.number = -1;
  return true;
}

void Expand(const RE2& re, std::string_view tmpl, const std::vector<re2::StringPiece>& groups,
            std::string& out) {
  while (!tmpl.empty()) {
    const size_t dollar = tmpl.find('$');
    if (dollar == std::string_view::npos) break;
    out.append(tmpl.substr(0, dollar));
    tmpl.remove_prefix(dollar + 1);
    if (!tmpl.empty() && tmpl.front() == '$') {
      out += '$';
      tmpl.remove_prefix(1);
      continue;
    }
    Reference ref;
    if (!ReadReference(tmpl, ref)) {
      out += '$';  // not a reference: the dollar sign is plain text
      continue;
    }
    int group = ref.number;
    if (group < 0) {
      const auto& names = re.NamedCapturingGroups();
      auto it = names.find(std::string(ref.name));
      if (it != names.end()) group = it->second;
    }
    if (group >= 0 && static_cast<size_t>(group) < groups.size() &&
        groups[static_cast<size_t>(group)].data() != nullptr) {
      out.append(groups[static_cast<size_t>(group)].data(),
                 groups[static_cast<size_t>(group)].size());
    }
    tmpl.remove_prefix(ref.length);
  }
  out.append(tmpl);
}

RE2::Options PatternOptions() {
  RE2::Options options;  // UTF-8, leftmost-first
  options.set_log_errors(false);
  return options;
}

}  // namespace

std::string ReplaceText(std::string_view s, std::string_view search, std::string_view with) {
  std::string out;
  if (search.empty()) {
    out.reserve(s.size() + (s.size() + 1) * with.size());
    while (!s.empty()) {
      const size_t width = CharWidth(s);
      out += with;
      out.append(s.substr(0, width));
      s.remove_prefix(width);
    }
    out += with;
    return out;
  }
  size_t pos = 0;
  while (true) {
    const size_t found = s.find(search, pos);
    if (found == std::string_view::npos) break;
    out.append(s.substr(pos, found - pos));
    out += with;
    pos = found + search.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::string ReplaceRegex(const RE2& re, std::string_view s, std::string_view with) {
  const re2::StringPiece text(s.data(), s.size());
  std::vector<re2::StringPiece> groups(static_cast<size_t>(re.NumberOfCapturingGroups()) + 1);
  std::string out;
  size_t last_match_end = 0;
  size_t search_pos = 0;
  while (search_pos <= s.size()) {
    if (!re.Match(text, search_pos, s.size(), RE2::UNANCHORED, groups.data(),
                  static_cast<int>(groups.size()))) {
      break;
    }
    const size_t start = static_cast<size_t>(groups[0].data() - text.data());
    const size_t end = start + groups[0].size();
    out.append(s.substr(last_match_end, start - last_match_end));
    // No replacement for an empty match right after another match, which would replace twice
    // where a pattern matches both empty and non-empty text.
    if (end > last_match_end || start == 0) Expand(re, with, groups, out);
    last_match_end = end;
    // Move on by at least one character.
    const size_t width = search_pos < s.size() ? CharWidth(s.substr(search_pos)) : 1;
    if (search_pos + width > end) {
      search_pos += width;
    } else if (search_pos + 1 > end) {
      ++search_pos;
    } else {
      search_pos = end;
    }
  }
  out.append(s.substr(last_match_end));
  return out;
}

std::function<std::string(std::string_view)> NewOperation(const config::Attributes& attributes) {
  std::string search = attributes.String("search");
  std::string with = attributes.String("replaceWith");
  if (!attributes.Bool("useRegex")) {
    return [search, with](std::string_view s) { return ReplaceText(s, search, with); };
  }
  auto re = std::make_shared<const RE2>(search, PatternOptions());
  if (!re->ok()) throw platform::errors::Error(re->error());
  return [re, with](std::string_view s) { return ReplaceRegex(*re, s, with); };
}

}  // namespace ozt::transformer::stringop::replace
