/*
 * Turns syntax nodes back into GraphQL text by joining strings from the inside out. Print for a
 * document writes the head of an operation or fragment and leaves the braces to Print for its
 * selection set, which calls PrintSelection for the entries and is called back by it for nested
 * sets. The helpers for arguments and directives return an empty string when there is nothing to
 * print, and the callers add a separating space where one is needed.
 */
#include "platform/graphql/language/printer.h"

#include <fmt/format.h>

namespace platform::graphql::language {
namespace {

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Each newline gets two spaces after it, those of nested sets too, so a field two levels deep is
// indented by two nested calls and no depth has to be passed along.
std::string Indent(const std::string& block) {
  std::string out = "  ";
  for (char c : block) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

std::string PrintArgs(const std::vector<Argument>& args) {
  if (args.empty()) return "";
  std::vector<std::string> parts;
  for (const Argument& a : args) parts.push_back(a.name.value + ": " + Print(a.value));
  return "(" + Join(parts, ", ") + ")";
}

std::string PrintDirectives(const std::vector<Directive>& dirs) {
  std::vector<std::string> parts;
  for (const Directive& d : dirs) parts.push_back("@" + d.name.value + PrintArgs(d.arguments));
  return Join(parts, " ");
}

std::string PrintSelection(const Selection& sel) {
  std::string out;
  std::string dirs = PrintDirectives(sel.directives);
  switch (sel.kind) {
    case Selection::Kind::kField:
      if (sel.alias) out = sel.alias->value + ": ";
      out += sel.name.value + PrintArgs(sel.arguments);
      if (!dirs.empty()) out += " " + dirs;
      if (!sel.selection_set.empty()) out += " " + Print(sel.selection_set);
      return out;
    case Selection::Kind::kFragmentSpread:
      out = "..." + sel.name.value;
      if (!dirs.empty()) out += " " + dirs;
      return out;
    case Selection::Kind::kInlineFragment:
      out = "...";
      if (sel.type_condition) out += " on " + sel.type_condition->value;
      if (!dirs.empty()) out += " " + dirs;
      return out + " " + Print(sel.selection_set);
  }
  return out;
}

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t'; }

// UTF-16 code units of UTF-8 text, the length the layout rules of block strings measure.
std::size_t Utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    // Continuation bytes have the bits 10xxxxxx and add nothing. A lead byte from 0xF0 up starts a
    // four-byte sequence, which UTF-16 writes as two units: "é" counts one, "😀" two.
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// A block string as the reference implementation prints it: on its own lines when it spans
// several, is long, or its first or last character would otherwise read ambiguously.
std::string PrintBlockString(std::string_view value) {
  std::string escaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A triple quote inside the text would end the block string, so it is written with a backslash
    // before it. The loop then jumps over all three quotes: four in a row become one escaped
    // triple and one plain quote.
    if (value.substr(i, 3) == "\"\"\"") {
      escaped += "\\\"\"\"";
      i += 2;
    } else {
      escaped += value[i];
    }
  }
  std::vector<std::string_view> lines;
  std::string_view rest = escaped;
  for (std::size_t i = 0;;) {
    std::size_t j = rest.find_first_of("\r\n", i);
    if (j == std::string_view::npos) {
      lines.push_back(rest.substr(i));
      break;
    }
    lines.push_back(rest.substr(i, j - i));
    i = (rest[j] == '\r' && j + 1 < rest.size() && rest[j + 1] == '\n') ? j + 2 : j + 1;
  }
  const bool single_line = lines.size() == 1;
  bool force_leading_newline = lines.size() > 1;
  // A parser leaves the first line out when it works out the common indentation. If the later
  // lines are all blank or indented, their indentation would be stripped, so the text has to begin
  // on a line of its own: for "a\n  b" the line "a" then brings the common indentation to zero.
  for (std::size_t i = 1; i < lines.size() && force_leading_newline; ++i) {
    force_leading_newline = lines[i].empty() || IsWhiteSpace(lines[i][0]);
  }
  const bool trailing_triple_quotes =
      escaped.size() >= 4 && escaped.substr(escaped.size() - 4) == "\\\"\"\"";
  // A quote right before the closing delimiter would be read as part of it, and a backslash there
  // would escape it, so both need a line break in between. A text ending in an escaped triple
  // quote gets that break through multiple_lines instead.
  const bool trailing_quote = !value.empty() && value.back() == '"' && !trailing_triple_quotes;
  const bool trailing_slash = !value.empty() && value.back() == '\\';
  const bool force_trailing_newline = trailing_quote || trailing_slash;
  const bool multiple_lines = !single_line || Utf16Length(value) > 70 || force_trailing_newline ||
                              force_leading_newline || trailing_triple_quotes;
  // A single line that starts with a space or tab must stay next to the opening quotes, because on
  // a line of its own that whitespace would be stripped as indentation.
  const bool skip_leading_newline = single_line && !value.empty() && IsWhiteSpace(value[0]);
  std::string out = "\"\"\"";
  if ((multiple_lines && !skip_leading_newline) || force_leading_newline) out += '\n';
  out += escaped;
  if (multiple_lines || force_trailing_newline) out += '\n';
  return out + "\"\"\"";
}

}  // namespace

std::string PrintString(std::string_view text, QuoteStyle style) {
  std::string out = "\"";
  // Read as unsigned so that UTF-8 bytes from 0x80 up do not count as less than 0x20; they are
  // copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (style == QuoteStyle::kJavaScript && c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else if (style == QuoteStyle::kGraphQL && (c < 0x20 || c == 0x7F)) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Numbers keep the text they were written with, so 1.5e3 is not turned into 1500, and variables
// are stored without their "$".
std::string Print(const Value& value) {
  switch (value.kind) {
    case ValueKind::kVariable:
      return "$" + value.text;
    case ValueKind::kInt:
    case ValueKind::kFloat:
    case ValueKind::kEnum:
      return value.text;
    case ValueKind::kString:
      return value.block ? PrintBlockString(value.text) : PrintString(value.text);
    case ValueKind::kBoolean:
      return value.boolean ? "true" : "false";
    case ValueKind::kNull:
      return "null";
    case ValueKind::kList: {
      std::vector<std::string> parts;
      for (const Value& v : value.list) parts.push_back(Print(v));
      return "[" + Join(parts, ", ") + "]";
    }
    case ValueKind::kObject: {
      std::vector<std::string> parts;
      for (const ObjectField& f : value.fields)
        parts.push_back(f.name.value + ": " + Print(f.value));
      return "{" + Join(parts, ", ") + "}";
    }
  }
  return "";
}

std::string Print(const SelectionSet& selection_set) {
  if (selection_set.empty()) return "";
  std::vector<std::string> parts;
  for (const Selection& s : selection_set.selections) parts.push_back(PrintSelection(s));
  return "{\n" + Indent(Join(parts, "\n")) + "\n}";
}

std::string Print(const Document& document) {
  std::vector<std::string> defs;
  for (const Definition& def : document.definitions) {
    if (const auto* op = std::get_if<OperationDefinition>(&def)) {
      // Only a plain query can use the short form: "query { a }" is printed without the word
      // "query", while a name, a variable, a directive or another operation type needs the full
      // head.
      bool anonymous = !op->name && op->variables.empty() && op->directives.empty() &&
                       op->operation == OperationType::kQuery;
      if (anonymous) {
        defs.push_back(Print(op->selection_set));
        continue;
      }
      std::string out = OperationTypeName(op->operation);
      if (op->name) out += " " + op->name->value;
      if (!op->variables.empty()) {
        std::vector<std::string> vars;
        for (const VariableDefinition& v : op->variables) {
          std::string s = "$" + v.variable.value + ": " + TypeString(*v.type);
          if (v.default_value) s += " = " + Print(*v.default_value);
          std::string d = PrintDirectives(v.directives);
          if (!d.empty()) s += " " + d;
          vars.push_back(std::move(s));
        }
        out += "(" + Join(vars, ", ") + ")";
      }
      std::string d = PrintDirectives(op->directives);
      if (!d.empty()) out += " " + d;
      defs.push_back(out + " " + Print(op->selection_set));
    } else if (const auto* frag = std::get_if<FragmentDefinition>(&def)) {
      std::string out = "fragment " + frag->name.value + " on " + frag->type_condition.value;
      std::string d = PrintDirectives(frag->directives);
      if (!d.empty()) out += " " + d;
      defs.push_back(out + " " + Print(frag->selection_set));
    }
    // Type-system definitions are printed from the built schema (print_schema.h).
  }
  return Join(defs, "\n\n");
}

}  // namespace platform::graphql::language
