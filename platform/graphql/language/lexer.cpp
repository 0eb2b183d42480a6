#include "platform/graphql/language/lexer.h"

#include <fmt/format.h>

#include <vector>

namespace platform::graphql::language {
namespace {

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameContinue(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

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
  for (std::size_t i = 0; i <= raw.size(); ++i) {
    if (i == raw.size() || raw[i] == '\n' || raw[i] == '\r') {
      lines.push_back(raw.substr(start, i - start));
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
    if (indent == lines[i].size()) continue;
    if (first < 0) first = static_cast<std::ptrdiff_t>(i);
    last = static_cast<std::ptrdiff_t>(i);
    if (i != 0 && indent < common) common = indent;
  }
  if (first < 0) return "";
  std::string out;
  for (std::ptrdiff_t i = first; i <= last; ++i) {
    std::string_view line = lines[static_cast<std::size_t>(i)];
    if (i != 0 && common != std::string_view::npos) {
      line = line.size() >= common ? line.substr(common) : std::string_view();
    }
    if (i != first) out += '\n';
    out.append(line);
  }
  return out;
}

}  // namespace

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

Location Lexer::LocationOf(std::size_t position) const {
  // Positions are always at or after the current line start when errors are raised for the
  // current token; recount from the top otherwise.
  int line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < position && i < source_.size(); ++i) {
    if (source_[i] == '\n' ||
        (source_[i] == '\r' && (i + 1 >= source_.size() || source_[i + 1] != '\n'))) {
      ++line;
      line_start = i + 1;
    }
  }
  return Location{line, static_cast<int>(position - line_start) + 1};
}

void Lexer::Fail(std::size_t position, const std::string& message) const {
  GraphQLError error;
  error.message = "Syntax Error: " + message;
  error.locations.push_back(LocationOf(position));
  throw RequestError(std::move(error));
}

std::string Lexer::DescribeCharAt(std::size_t position) const {
  if (position >= source_.size()) return "<EOF>";
  unsigned char c = static_cast<unsigned char>(source_[position]);
  if (c >= 0x20 && c < 0x7F) {
    return c == '"' ? "'\"'" : fmt::format("\"{}\"", static_cast<char>(c));
  }
  uint32_t cp = c;
  if (c >= 0x80) {
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    cp = extra == 3 ? (c & 0x07) : extra == 2 ? (c & 0x0F) : (c & 0x1F);
    for (int i = 1; i <= extra && position + i < source_.size(); ++i) {
      cp = (cp << 6) | (static_cast<unsigned char>(source_[position + i]) & 0x3F);
    }
  }
  return fmt::format("U+{:04X}", cp);
}

Token Lexer::Next() {
  const std::size_t n = source_.size();
  while (pos_ < n) {
    char c = source_[pos_];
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
      pos_ += 3;  // byte-order mark
    } else {
      break;
    }
  }
  Token token;
  token.start = pos_;
  token.loc = Location{line_, static_cast<int>(pos_ - line_start_) + 1};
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
    read_digits();
  }
  if (p < n && (source_[p] == 'e' || source_[p] == 'E')) {
    is_float = true;
    ++p;
    if (p < n && (source_[p] == '+' || source_[p] == '-')) ++p;
    read_digits();
  }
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
    if (c == '\n' || c == '\r') break;
    if (c == '\\') {
      if (p + 1 >= n) break;
      char e = source_[p + 1];
      switch (e) {
        case '"':
          value += '"';
          p += 2;
          continue;
        case '\\':
          value += '\\';
          p += 2;
          continue;
        case '/':
          value += '/';
          p += 2;
          continue;
        case 'b':
          value += '\b';
          p += 2;
          continue;
        case 'f':
          value += '\f';
          p += 2;
          continue;
        case 'n':
          value += '\n';
          p += 2;
          continue;
        case 'r':
          value += '\r';
          p += 2;
          continue;
        case 't':
          value += '\t';
          p += 2;
          continue;
        case 'u': {
          auto bad = [&](std::size_t len) {
            std::size_t end = std::min(n, p + len);
            Fail(p, "Invalid Unicode escape sequence: \"" +
                        std::string(source_.substr(p, end - p)) + "\".");
          };
          uint32_t cp = 0;
          std::size_t len = 0;
          if (p + 2 < n && source_[p + 2] == '{') {
            std::size_t q = p + 3;
            while (q < n && source_[q] != '}' && q - p < 12) {
              int h = HexValue(source_[q]);
              if (h < 0) bad(q - p + 1);
              cp = cp * 16 + static_cast<uint32_t>(h);
              if (cp > 0x10FFFF) bad(q - p + 1);
              ++q;
            }
            if (q >= n || source_[q] != '}' || q == p + 3) bad(q - p + 1);
            if (cp >= 0xD800 && cp <= 0xDFFF) bad(q - p + 1);
            len = q - p + 1;
          } else {
            for (std::size_t i = 0; i < 4; ++i) {
              int h = p + 2 + i < n ? HexValue(source_[p + 2 + i]) : -1;
              if (h < 0) bad(2 + i + 1);
              cp = cp * 16 + static_cast<uint32_t>(h);
            }
            len = 6;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              // A leading surrogate must be followed by an escaped trailing one.
              uint32_t low = 0;
              bool ok = p + 11 < n + 0 && source_[p + 6] == '\\' && source_[p + 7] == 'u';
              for (std::size_t i = 0; ok && i < 4; ++i) {
                int h = HexValue(source_[p + 8 + i]);
                if (h < 0) ok = false;
                low = low * 16 + static_cast<uint32_t>(h);
              }
              if (!ok || low < 0xDC00 || low > 0xDFFF) bad(6);
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              len = 12;
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              bad(6);
            }
          }
          AppendUtf8(value, cp);
          p += len;
          continue;
        }
        default:
          Fail(p,
               "Invalid character escape sequence: \"" + std::string(source_.substr(p, 2)) + "\".");
      }
    }
    if (c < 0x20 && c != '\t') {
      Fail(p, fmt::format("Invalid character within String: U+{:04X}.", c));
    }
    value += static_cast<char>(c);
    ++p;
  }
  Fail(p, "Unterminated string.");
}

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
      ++line_;
      line_start_ = p;
      continue;
    }
    if (c < 0x20 && c != '\t') {
      Fail(p, fmt::format("Invalid character within String: U+{:04X}.", c));
    }
    raw += static_cast<char>(c);
    ++p;
  }
  Fail(p, "Unterminated string.");
}

}  // namespace platform::graphql::language
