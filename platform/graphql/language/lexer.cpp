/*
 * Splits GraphQL source text into tokens, one for each call of Next, which skips ignored
 * characters, records where the token starts and picks a reader by its first character. The
 * readers work on a local position and move pos_ only once their token is complete. line_ and
 * line_start_ must change together at every line break, because columns are counted from
 * line_start_. Errors of any reader leave through Fail as a RequestError, so no partial token is
 * returned.
 */
#include "platform/graphql/language/lexer.h"

#include <fmt/format.h>

#include <vector>

#include "platform/utf8/utf8.h"

namespace platform::graphql::language {
namespace {

// Plain ASCII ranges, independent of the locale; bytes of multi-byte characters never belong to a
// name.
bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameContinue(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One character of UTF-8 text; a byte that starts no valid sequence is U+FFFD of width 1, as a
// decoder would show it.
struct Rune {
  char32_t code;
  std::size_t width;
  bool valid;
};

// U+FFFD written out in the text is valid and three bytes wide, so only the replacement rune with
// width 1 marks a bad byte. position must not lie beyond the end of s, or substr throws.
Rune RuneAt(std::string_view s, std::size_t position) {
  int width = 1;
  char32_t r = platform::utf8::DecodeRune(s.substr(position), &width);
  bool valid = !(r == platform::utf8::kReplacementRune && width == 1);
  return Rune{r, static_cast<std::size_t>(width), valid};
}

// UTF-16 code units of a character, the unit columns are counted in.
int Units(char32_t code) { return code > 0xFFFF ? 2 : 1; }

// The -1 for other characters matters: ReadEscape recognises a bad digit by its sign.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The block string value: common indentation removed, blank leading and trailing lines dropped.
std::string DedentBlockString(std::string_view raw) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Runs one step past the end so that the last line, which has no terminator, is added too. Empty
  // input yields one empty line.
  for (std::size_t i = 0; i <= raw.size(); ++i) {
    if (i == raw.size() || raw[i] == '\n' || raw[i] == '\r') {
      lines.push_back(raw.substr(start, i - start));
      // Takes "\r\n" as a single break; otherwise an empty line would appear between the two.
      if (i < raw.size() && raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  std::size_t common = std::string_view::npos;
  std::ptrdiff_t first = -1, last = -1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::size_t indent = 0;
    while (indent < lines[i].size() && (lines[i][indent] == ' ' || lines[i][indent] == '\t')) {
      ++indent;
    }
    // Blank lines neither lower the common indentation nor count as first or last, which is how
    // they are dropped at both ends but kept in the middle.
    if (indent == lines[i].size()) continue;
    if (first < 0) first = static_cast<std::ptrdiff_t>(i);
    last = static_cast<std::ptrdiff_t>(i);
    if (i != 0 && indent < common) common = indent;
  }
  if (first < 0) return "";
  std::string out;
  for (std::ptrdiff_t i = first; i <= last; ++i) {
    std::string_view line = lines[static_cast<std::size_t>(i)];
    // common stays npos when no line after the first has text; the first line keeps its leading
    // spaces in any case.
    if (i != 0 && common != std::string_view::npos) {
      // Only a blank line can be shorter than common, and it becomes empty.
      line = line.size() >= common ? line.substr(common) : std::string_view();
    }
    if (i != first) out += '\n';
    out.append(line);
  }
  return out;
}

}  // namespace

// Wording for syntax errors: punctuation appears in quotes, the other kinds by name, as in
// "Expected Name, found <EOF>".
std::string TokenKindDescription(TokenKind kind) {
  switch (kind) {
    case TokenKind::kSof:
      return "<SOF>";
    case TokenKind::kEof:
      return "<EOF>";
    case TokenKind::kBang:
      return "\"!\"";
    case TokenKind::kDollar:
      return "\"$\"";
    case TokenKind::kAmp:
      return "\"&\"";
    case TokenKind::kParenL:
      return "\"(\"";
    case TokenKind::kParenR:
      return "\")\"";
    case TokenKind::kSpread:
      return "\"...\"";
    case TokenKind::kColon:
      return "\":\"";
    case TokenKind::kEquals:
      return "\"=\"";
    case TokenKind::kAt:
      return "\"@\"";
    case TokenKind::kBracketL:
      return "\"[\"";
    case TokenKind::kBracketR:
      return "\"]\"";
    case TokenKind::kBraceL:
      return "\"{\"";
    case TokenKind::kPipe:
      return "\"|\"";
    case TokenKind::kBraceR:
      return "\"}\"";
    case TokenKind::kName:
      return "Name";
    case TokenKind::kInt:
      return "Int";
    case TokenKind::kFloat:
      return "Float";
    case TokenKind::kString:
      return "String";
    case TokenKind::kBlockString:
      return "BlockString";
    case TokenKind::kComment:
      return "Comment";
  }
  return "?";
}

// Adds the text for kinds that carry one, so a name foo reads as Name "foo". The value is inserted
// as it is, without escaping.
std::string TokenDescription(const Token& token) {
  std::string desc = TokenKindDescription(token.kind);
  switch (token.kind) {
    case TokenKind::kName:
    case TokenKind::kInt:
    case TokenKind::kFloat:
    case TokenKind::kString:
    case TokenKind::kBlockString:
      return desc + " \"" + token.value + "\"";
    default:
      return desc;
  }
}

// An invalid byte counts as one unit, being read as U+FFFD of width 1.
int Lexer::UnitsBetween(std::size_t from, std::size_t to) const {
  int units = 0;
  for (std::size_t p = from; p < to && p < source_.size();) {
    Rune r = RuneAt(source_, p);
    units += Units(r.code);
    p += r.width;
  }
  return units;
}

int Lexer::Column(std::size_t position) const {
  // Tokens come in order: count on from the last column asked for on this line.
  if (column_pos_ < line_start_ || column_pos_ > position) {
    // A cached position on an earlier line is useless, and one past the target cannot be counted
    // backwards, so both cases restart at the line start.
    column_pos_ = line_start_;
    column_units_ = 0;
  }
  // Adds only the stretch since the last call, so a long document on a single line is not
  // rescanned for every token.
  column_units_ += UnitsBetween(column_pos_, position);
  column_pos_ = position;
  return column_units_ + 1;
}

Location Lexer::LocationOf(std::size_t position) const {
  // Errors are raised at or after the current line start; recount from the top otherwise.
  if (position >= line_start_) return Location{line_, Column(position)};
  int line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < position && i < source_.size(); ++i) {
    // The "\r" of a "\r\n" pair is passed over here and the line counted at its "\n".
    if (source_[i] == '\n' ||
        (source_[i] == '\r' && (i + 1 >= source_.size() || source_[i + 1] != '\n'))) {
      ++line;
      line_start = i + 1;
    }
  }
  return Location{line, UnitsBetween(line_start, position) + 1};
}

// Characters are taken whole, so the slice can exceed units by one: two units from a backslash
// followed by U+1F600 include the full character, and no UTF-8 sequence is cut.
std::string Lexer::SliceUnits(std::size_t position, int units) const {
  std::size_t end = position;
  for (int taken = 0; taken < units && end < source_.size();) {
    Rune r = RuneAt(source_, end);
    taken += Units(r.code);
    end += r.width;
  }
  return std::string(source_.substr(position, end - position));
}

// Always throws; the token readers rely on this by ending in a call to it without a return.
void Lexer::Fail(std::size_t position, const std::string& message) const {
  GraphQLError error;
  error.message = "Syntax Error: " + message;
  error.locations.push_back(LocationOf(position));
  throw RequestError(std::move(error));
}

std::string Lexer::DescribeCharAt(std::size_t position) const {
  if (position >= source_.size()) return "<EOF>";
  unsigned char c = static_cast<unsigned char>(source_[position]);
  // Printable ASCII is shown in double quotes, the double quote itself in single ones. Everything
  // else is a code point of at least four digits, so a line feed reads U+000A and an invalid byte
  // U+FFFD.
  if (c >= 0x20 && c < 0x7F) {
    return c == '"' ? "'\"'" : fmt::format("\"{}\"", static_cast<char>(c));
  }
  return fmt::format("U+{:04X}", static_cast<uint32_t>(RuneAt(source_, position).code));
}

Token Lexer::Next() {
  const std::size_t n = source_.size();
  while (pos_ < n) {
    char c = source_[pos_];
    // GraphQL treats commas as insignificant, just like blanks.
    if (c == ' ' || c == '\t' || c == ',') {
      ++pos_;
    } else if (c == '\n') {
      ++pos_;
      ++line_;
      line_start_ = pos_;
    } else if (c == '\r') {
      ++pos_;
      if (pos_ < n && source_[pos_] == '\n') ++pos_;
      ++line_;
      line_start_ = pos_;
    } else if (c == '#') {
      while (pos_ < n && source_[pos_] != '\n' && source_[pos_] != '\r') ++pos_;
    } else if (static_cast<unsigned char>(c) == 0xEF && pos_ + 2 < n &&
               static_cast<unsigned char>(source_[pos_ + 1]) == 0xBB &&
               static_cast<unsigned char>(source_[pos_ + 2]) == 0xBF) {
      // Skipped before any token, not just the first. It still counts as one column, so a token
      // right after an opening mark is at column 2.
      pos_ += 3;  // byte-order mark
    } else {
      break;
    }
  }
  Token token;
  token.start = pos_;
  // Fixed before the token is read, since a block string moves line_ and line_start_ on.
  token.loc = Location{line_, Column(pos_)};
  // pos_ stays at the end, so further calls return kEof again.
  if (pos_ >= n) {
    token.kind = TokenKind::kEof;
    token.end = pos_;
    return token;
  }
  const char c = source_[pos_];
  auto punct = [&](TokenKind kind, std::size_t len) {
    token.kind = kind;
    pos_ += len;
    token.end = pos_;
    return token;
  };
  switch (c) {
    case '!':
      return punct(TokenKind::kBang, 1);
    case '$':
      return punct(TokenKind::kDollar, 1);
    case '&':
      return punct(TokenKind::kAmp, 1);
    case '(':
      return punct(TokenKind::kParenL, 1);
    case ')':
      return punct(TokenKind::kParenR, 1);
    case ':':
      return punct(TokenKind::kColon, 1);
    case '=':
      return punct(TokenKind::kEquals, 1);
    case '@':
      return punct(TokenKind::kAt, 1);
    case '[':
      return punct(TokenKind::kBracketL, 1);
    case ']':
      return punct(TokenKind::kBracketR, 1);
    case '{':
      return punct(TokenKind::kBraceL, 1);
    case '|':
      return punct(TokenKind::kPipe, 1);
    case '}':
      return punct(TokenKind::kBraceR, 1);
    case '.':
      if (pos_ + 2 < n + 0 && source_.substr(pos_, 3) == "...") return punct(TokenKind::kSpread, 3);
      break;
    case '"':
      // Must be tested before the plain string, which would read the first two of three quotes as
      // an empty string.
      if (source_.substr(pos_, 3) == "\"\"\"") return ReadBlockString(pos_, token.loc);
      return ReadString(pos_, token.loc);
    default:
      break;
  }
  if (IsDigit(c) || c == '-') return ReadNumber(pos_, token.loc);
  if (IsNameStart(c)) {
    std::size_t end = pos_ + 1;
    while (end < n && IsNameContinue(source_[end])) ++end;
    token.kind = TokenKind::kName;
    token.value = std::string(source_.substr(pos_, end - pos_));
    pos_ = end;
    token.end = end;
    return token;
  }
  if (c == '\'') {
    Fail(pos_, "Unexpected single quote character ('), did you mean to use a double quote (\")?");
  }
  Fail(pos_, "Unexpected character: " + DescribeCharAt(pos_) + ".");
}

// start is at a digit or a minus sign. The grammar is checked but nothing is converted: the token
// keeps the source digits, so size and precision are no concern here.
Token Lexer::ReadNumber(std::size_t start, Location loc) {
  const std::size_t n = source_.size();
  std::size_t p = start;
  bool is_float = false;
  if (source_[p] == '-') ++p;
  auto read_digits = [&]() {
    if (p >= n || !IsDigit(source_[p])) {
      Fail(p, "Invalid number, expected digit but got: " + DescribeCharAt(p) + ".");
    }
    while (p < n && IsDigit(source_[p])) ++p;
  };
  // A leading zero must stand alone: 0, -0 and 0.5 pass, while 01 fails at the 1.
  if (p < n && source_[p] == '0') {
    ++p;
    if (p < n && IsDigit(source_[p])) {
      Fail(p, "Invalid number, unexpected digit after 0: " + DescribeCharAt(p) + ".");
    }
  } else {
    read_digits();
  }
  if (p < n && source_[p] == '.') {
    is_float = true;
    ++p;
    // At least one digit has to follow the point, so "1." fails, as does "1e" below.
    read_digits();
  }
  if (p < n && (source_[p] == 'e' || source_[p] == 'E')) {
    is_float = true;
    ++p;
    if (p < n && (source_[p] == '+' || source_[p] == '-')) ++p;
    read_digits();
  }
  // Without this check "12ab" would split into the Int 12 and the Name ab.
  if (p < n && (source_[p] == '.' || IsNameStart(source_[p]))) {
    Fail(p, "Invalid number, expected digit but got: " + DescribeCharAt(p) + ".");
  }
  Token token;
  token.kind = is_float ? TokenKind::kFloat : TokenKind::kInt;
  token.start = start;
  token.end = p;
  token.loc = loc;
  token.value = std::string(source_.substr(start, p - start));
  pos_ = p;
  return token;
}

// start is at the opening quote. The value is built decoded, while start and end span the raw
// source with both quotes.
Token Lexer::ReadString(std::size_t start, Location loc) {
  const std::size_t n = source_.size();
  std::size_t p = start + 1;
  std::string value;
  while (p < n) {
    unsigned char c = static_cast<unsigned char>(source_[p]);
    if (c == '"') {
      Token token;
      token.kind = TokenKind::kString;
      token.start = start;
      token.end = p + 1;
      token.loc = loc;
      token.value = std::move(value);
      pos_ = p + 1;
      return token;
    }
    if (c == '\\') {
      p += ReadEscape(p, value);
      continue;
    }
    // A plain string may not span lines; the error then points at the line break, or at the end of
    // the text when input runs out.
    if (c == '\n' || c == '\r') break;
    p += AppendSourceCharacter(p, value);
  }
  Fail(p, "Unterminated string.");
}

// Copies one character's bytes unchanged and returns how far to advance. Both string readers use
// it for text that needs no decoding.
std::size_t Lexer::AppendSourceCharacter(std::size_t p, std::string& out) const {
  Rune r = RuneAt(source_, p);
  if (!r.valid) Fail(p, fmt::format("Invalid character within String: {}.", DescribeCharAt(p)));
  out.append(source_.substr(p, r.width));
  return r.width;
}

std::size_t Lexer::ReadEscape(std::size_t p, std::string& out) const {
  const std::size_t n = source_.size();
  // A backslash at the very end yields '\0', which lands in the default case and fails.
  char e = p + 1 < n ? source_[p + 1] : '\0';
  switch (e) {
    case '"':
      out += '"';
      return 2;
    case '\\':
      out += '\\';
      return 2;
    case '/':
      out += '/';
      return 2;
    case 'b':
      out += '\b';
      return 2;
    case 'f':
      out += '\f';
      return 2;
    case 'n':
      out += '\n';
      return 2;
    case 'r':
      out += '\r';
      return 2;
    case 't':
      out += '\t';
      return 2;
    case 'u':
      break;
    default:
      Fail(p, "Invalid character escape sequence: \"" + SliceUnits(p, 2) + "\".");
  }
  auto hex_at = [&](std::size_t q) { return q < n ? HexValue(source_[q]) : -1; };
  if (p + 2 < n && source_[p + 2] == '{') {
    // \u{...}: at most 12 characters, the digits a Unicode scalar value.
    int32_t point = 0;
    int size = 3;
    while (size < 12) {
      std::size_t q = p + static_cast<std::size_t>(size++);
      if (q < n && source_[q] == '}') {
        if (size < 5 || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) break;
        platform::utf8::AppendRune(out, static_cast<char32_t>(point));
        return q + 1 - p;
      }
      // Shifting as unsigned avoids signed overflow. A bad digit is -1, whose set bits make point
      // negative, and so does an eighth digit that reaches the sign bit; either ends the loop.
      point = static_cast<int32_t>(static_cast<uint32_t>(point) << 4) | hex_at(q);
      if (point < 0) break;
    }
    Fail(p, "Invalid Unicode escape sequence: \"" + SliceUnits(p, size) + "\".");
  }
  // Four hex digits as a number, or -1 if one is missing or not hex.
  auto code16 = [&](std::size_t q) {
    int32_t code = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      int h = hex_at(q + i);
      if (h < 0) return -1;
      code = code * 16 + h;
    }
    return code;
  };
  int32_t code = code16(p + 2);
  // Surrogates are left out because alone they are no character.
  if (code >= 0 && (code < 0xD800 || code > 0xDFFF)) {
    platform::utf8::AppendRune(out, static_cast<char32_t>(code));
    return 6;
  }
  // A leading surrogate counts only with an escaped trailing one.
  if (code >= 0xD800 && code <= 0xDBFF && p + 7 < n && source_[p + 6] == '\\' &&
      source_[p + 7] == 'u') {
    int32_t low = code16(p + 8);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      int32_t pair = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      platform::utf8::AppendRune(out, static_cast<char32_t>(pair));
      return 12;
    }
  }
  // Reached for bad digits, a trailing surrogate that comes first and a leading one without its
  // partner.
  Fail(p, "Invalid Unicode escape sequence: \"" + SliceUnits(p, 6) + "\".");
}

// Collects the raw text first and removes indentation at the end, since the common indentation is
// known only when all lines are read.
Token Lexer::ReadBlockString(std::size_t start, Location loc) {
  const std::size_t n = source_.size();
  std::size_t p = start + 3;
  std::string raw;
  while (p < n) {
    unsigned char c = static_cast<unsigned char>(source_[p]);
    if (c == '"' && source_.substr(p, 3) == "\"\"\"") {
      Token token;
      token.kind = TokenKind::kBlockString;
      token.start = start;
      token.end = p + 3;
      token.loc = loc;
      token.value = DedentBlockString(raw);
      pos_ = p + 3;
      return token;
    }
    // The one escape a block string has. Other backslashes are ordinary text, so \n stays two
    // characters.
    if (c == '\\' && source_.substr(p, 4) == "\\\"\"\"") {
      raw += "\"\"\"";
      p += 4;
      continue;
    }
    if (c == '\n' || c == '\r') {
      raw += static_cast<char>(c);
      if (c == '\r' && p + 1 < n && source_[p + 1] == '\n') {
        raw += '\n';
        ++p;
      }
      ++p;
      // Keeps line tracking right for errors inside the string and for tokens after it; the "\r\n"
      // pair counts once.
      ++line_;
      line_start_ = p;
      continue;
    }
    p += AppendSourceCharacter(p, raw);
  }
  Fail(p, "Unterminated string.");
}

}  // namespace platform::graphql::language
