#include "ozt/transformer/field/jq_dependency.h"

#include <re2/re2.h>

#include <algorithm>

namespace ozt::transformer::field {
namespace {

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }

// Reads which members of its input a query reads, by a walk over its tokens that keeps, for each
// group (parentheses, brackets, an object's entry, a part of `if`, a string interpolation, the
// whole text), whether the place at hand still sees the group's input. Every method gives false
// when the query may read all its input there (or the text is not understood); the walk then
// stops.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool Read() { return Group(Close::kTop, true) && pos_ == text_.size(); }
  std::vector<std::string> TakeMembers() { return std::move(members_); }

 private:
  enum class Close { kTop, kParen, kBracket, kBrace, kIf, kInterpolation };

  char Peek(size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }

  void SkipSpace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        return;
      }
    }
  }

  // A name, with module prefixes (`a::b`); empty when none starts here.
  std::string_view Ident() {
    const size_t start = pos_;
    if (!IsIdentStart(Peek())) return {};
    while (true) {
      while (IsIdentChar(Peek())) ++pos_;
      if (Peek() == ':' && Peek(1) == ':' && IsIdentStart(Peek(2))) {
        pos_ += 2;
        continue;
      }
      return text_.substr(start, pos_ - start);
    }
  }

  void Number() {
    while (IsDigit(Peek())) ++pos_;
    if (Peek() == '.') {
      ++pos_;
      while (IsDigit(Peek())) ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      while (IsDigit(Peek())) ++pos_;
    }
  }

  void AddMember(std::string_view name) {
    if (std::find(members_.begin(), members_.end(), name) == members_.end()) {
      members_.emplace_back(name);
    }
  }

  // A string literal starting at its quote; interpolations see the string's input (`sees`). With
  // name, the literal's text when it has neither escapes nor interpolations, else empty.
  bool String(bool sees, std::string* name) {
    ++pos_;  // the opening quote
    const size_t start = pos_;
    bool plain = true;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        if (name != nullptr) *name = plain ? std::string(text_.substr(start, pos_ - start)) : "";
        ++pos_;
        return true;
      }
      if (c == '\\') {
        plain = false;
        if (Peek(1) == '(') {
          pos_ += 2;
          if (!Group(Close::kInterpolation, sees)) return false;
          continue;
        }
        pos_ += 2;
        continue;
      }
      ++pos_;
    }
    return false;
  }

  // The pattern after `as`, up to and including the `|` that ends it. A `(` (an expression key,
  // or the body of `reduce`/`foreach`) is left in place.
  bool Pattern(bool sees) {
    while (true) {
      SkipSpace();
      const char c = Peek();
      if (c == '|' && Peek(1) != '=') {
        ++pos_;
        return true;
      }
      if (c == '(') return !sees;
      if (c == '$') {
        ++pos_;
        if (Ident().empty()) return false;
      } else if (IsIdentStart(c)) {
        Ident();
      } else if (c == '"') {
        if (!String(sees, nullptr)) return false;
      } else if (c == '[' || c == ']' || c == '{' || c == '}' || c == ',' || c == ':') {
        ++pos_;
      } else {
        return false;
      }
    }
  }

  // The key of an object entry, and its `:`; a key alone (`{name}`, `{"name"}`) reads the member.
  bool Key(bool sees) {
    const char c = Peek();
    if (IsIdentStart(c)) {
      const std::string_view word = Ident();
      SkipSpace();
      if (Peek() == ':') {
        ++pos_;
      } else if (sees) {
        AddMember(word);
      }
      return true;
    }
    if (c == '$') {
      ++pos_;
      if (Ident().empty()) return false;
      SkipSpace();
      if (Peek() == ':') ++pos_;
      return true;
    }
    if (c == '"') {
      std::string name;
      if (!String(sees, &name)) return false;
      SkipSpace();
      if (Peek() == ':') {
        ++pos_;
        return true;
      }
      if (!sees) return true;
      if (name.empty()) return false;
      AddMember(name);
      return true;
    }
    if (c == '(') {
      ++pos_;
      if (!Group(Close::kParen, sees)) return false;
      SkipSpace();
      if (Peek() != ':') return false;
      ++pos_;
      return true;
    }
    return false;
  }

  // The tokens of one group, up to and including its closing token. `base`: whether the group
  // sees the input of the query.
  bool Group(Close close, bool base) {
    bool sees = base;  // whether the place at hand sees the query's input
    bool key = close == Close::kBrace;
    while (true) {
      SkipSpace();
      if (pos_ >= text_.size()) return close == Close::kTop;
      const char c = text_[pos_];
      if (c == ')') {
        ++pos_;
        return close == Close::kParen || close == Close::kInterpolation;
      }
      if (c == ']') {
        ++pos_;
        return close == Close::kBracket;
      }
      if (c == '}') {
        ++pos_;
        return close == Close::kBrace;
      }
      if (key) {
        key = false;
        if (!Key(sees)) return false;
        continue;
      }
      if (c == '"') {
        if (!String(sees, nullptr)) return false;
        continue;
      }
      if (c == '.') {
        ++pos_;
        const char next = Peek();
        if (IsIdentStart(next)) {
          const std::string_view name = Ident();
          if (sees) AddMember(name);
        } else if (next == '"') {
          std::string name;
          if (!String(sees, &name)) return false;
          if (sees) {
            if (name.empty()) return false;
            AddMember(name);
          }
        } else if (IsDigit(next)) {
          Number();
        } else if (sees) {
          return false;  // `.`, `..`, `.[...]`: the input itself
        }
        continue;
      }
      if (IsDigit(c)) {
        Number();
        continue;
      }
      if (c == '$') {
        ++pos_;
        if (Ident().empty()) return false;
        continue;
      }
      if (IsIdentStart(c)) {
        const std::string_view word = Ident();
        if (word == "if") {
          if (!Group(Close::kIf, sees)) return false;
        } else if (word == "then" || word == "elif" || word == "else") {
          if (close != Close::kIf) return false;
          sees = base;
        } else if (word == "end") {
          return close == Close::kIf;
        } else if (word == "as") {
          if (!Pattern(sees)) return false;
        } else if (word == "and" || word == "or" || word == "true" || word == "false" ||
                   word == "null" || word == "empty") {
          // Operators and constants.
        } else if (sees) {
          // A function applied to the input, or `def`, `reduce`, `foreach`, `try`, `label`...
          return false;
        }
        continue;
      }
      ++pos_;
      switch (c) {
        case '(':
          if (!Group(Close::kParen, sees)) return false;
          break;
        case '[':
          if (!Group(Close::kBracket, sees)) return false;
          break;
        case '{':
          if (!Group(Close::kBrace, sees)) return false;
          break;
        case '|':
          if (Peek() == '=') {
            if (sees) return false;  // an update of the input
            ++pos_;
          } else {
            sees = false;  // what follows sees what comes before
          }
          break;
        case ',':
          if (close == Close::kBrace) {
            sees = base;
            key = true;
          }
          break;
        case ';':
          sees = base;
          break;
        case '=':
          if (Peek() == '=') {
            ++pos_;
          } else if (sees) {
            return false;
          }
          break;
        case '!':
          if (Peek() != '=') return false;
          ++pos_;
          break;
        case '<':
        case '>':
          if (Peek() == '=') ++pos_;
          break;
        case '/':
          if (Peek() == '/') ++pos_;
          [[fallthrough]];
        case '+':
        case '-':
        case '*':
        case '%':
          if (Peek() == '=') {
            if (sees) return false;
            ++pos_;
          }
          break;
        case '@':
          if (sees || Ident().empty()) return false;  // a format applied to the input
          break;
        case '?':
        case ':':
          break;
        default:
          return false;  // not understood
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::vector<std::string> members_;
};

}  // namespace

JqDependency ReadJqDependency(std::string_view query) {
  // Words that make a result depend on more than the input, or write a message.
  static const RE2* const kOutside = new RE2(
      R"((^|[^A-Za-z0-9_])(now|env|ENV|input[A-Za-z_]*|localtime|strflocaltime|strftime|strptime|)"
      R"(debug|stderr|halt|halt_error|__loc__|get_[A-Za-z_]*|modulemeta)([^A-Za-z0-9_]|$))");
  JqDependency dependency;
  if (RE2::PartialMatch(query, *kOutside)) return dependency;
  Reader reader(query);
  if (reader.Read()) {
    dependency.kind = JqDependency::Kind::kMembers;
    dependency.members = reader.TakeMembers();
  } else {
    dependency.kind = JqDependency::Kind::kInput;
  }
  return dependency;
}

}  // namespace ozt::transformer::field
