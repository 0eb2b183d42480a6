// The GraphQL lexer: turns source text into tokens, skipping ignored tokens (white space, line
// terminators, commas, comments, a byte-order mark).
//
// Contract: Next() answers the next token or throws RequestError ("Syntax Error: ...") at the
// location of the offending character. Token values are decoded (strings unescaped, block strings
// dedented). Bytes that are no UTF-8 read as U+FFFD, each on its own; inside a string they are
// refused, so token values are always UTF-8. The source must outlive the lexer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/graphql/language/ast.h"
#include "platform/graphql/language/error.h"

namespace platform::graphql::language {

enum class TokenKind {
  kSof,
  kEof,
  kBang,
  kDollar,
  kAmp,
  kParenL,
  kParenR,
  kSpread,
  kColon,
  kEquals,
  kAt,
  kBracketL,
  kBracketR,
  kBraceL,
  kPipe,
  kBraceR,
  kName,
  kInt,
  kFloat,
  kString,
  kBlockString,
  kComment,
};

struct Token {
  TokenKind kind = TokenKind::kSof;
  std::size_t start = 0;
  std::size_t end = 0;
  Location loc;
  std::string value;  // names, numbers and decoded strings
};

// "Name", "\"{\"", "<EOF>", ... as syntax errors describe a kind of token.
std::string TokenKindDescription(TokenKind kind);
// "Name \"foo\"", "\"{\"", "<EOF>" as syntax errors describe a token.
std::string TokenDescription(const Token& token);

class Lexer {
 public:
  explicit Lexer(std::string_view source) : source_(source) {}

  Token Next();
  [[noreturn]] void Fail(std::size_t position, const std::string& message) const;
  // Lines as the standard counts them; columns in UTF-16 code units, as editors and the clients
  // of the reference implementation count them (a byte that is no UTF-8 counts as one).
  Location LocationOf(std::size_t position) const;

 private:
  Token ReadNumber(std::size_t start, Location loc);
  Token ReadString(std::size_t start, Location loc);
  Token ReadBlockString(std::size_t start, Location loc);
  // Both answer the bytes they read; they throw for characters a string cannot hold.
  std::size_t ReadEscape(std::size_t position, std::string& out) const;
  std::size_t AppendSourceCharacter(std::size_t position, std::string& out) const;
  std::string DescribeCharAt(std::size_t position) const;
  int Column(std::size_t position) const;
  int UnitsBetween(std::size_t from, std::size_t to) const;
  // The source text from position covering `units` UTF-16 code units (whole characters).
  std::string SliceUnits(std::size_t position, int units) const;

  std::string_view source_;
  std::size_t pos_ = 0;
  int line_ = 1;
  std::size_t line_start_ = 0;
  mutable std::size_t column_pos_ = 0;  // the last position whose column was counted
  mutable int column_units_ = 0;        // units from line_start_ to column_pos_
};

}  // namespace platform::graphql::language
