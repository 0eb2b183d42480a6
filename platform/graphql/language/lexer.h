// The GraphQL lexer: turns source text into tokens, skipping ignored tokens (white space, line
// terminators, commas, comments, a byte-order mark).
//
// Contract: Next() answers the next token or throws RequestError ("Syntax Error: ...") at the
// location of the offending character. Token values are decoded (strings unescaped, block strings
// dedented). The source must outlive the lexer.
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
  Location LocationOf(std::size_t position) const;

 private:
  Token ReadNumber(std::size_t start, Location loc);
  Token ReadString(std::size_t start, Location loc);
  Token ReadBlockString(std::size_t start, Location loc);
  std::string DescribeCharAt(std::size_t position) const;

  std::string_view source_;
  std::size_t pos_ = 0;
  int line_ = 1;
  std::size_t line_start_ = 0;
};

}  // namespace platform::graphql::language
