// A pull reader of JSON tokens for hand-written readers of stored data and requests.
//
// Text is read token by token through nlohmann's lexer, with the grammar checked here, so that
// passing over a large value keeps nothing of it; only the first JSON value is read and what
// follows it is ignored. A broken text yields the tokens before the fault followed by an invalid
// token whose read fails with the reason. Nesting deeper than kMaxDepth is such a fault ("exceeded
// max depth"), so that no reader built on this one recurses past the bound. Every failure throws
// platform::errors::Error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/json/json.h"

namespace platform::json {

enum class TokenKind : uint8_t {
  kNull,
  kFalse,
  kTrue,
  kString,
  kNumber,
  kObjectStart,
  kObjectEnd,
  kArrayStart,
  kArrayEnd,
  kInvalid,
};

// "null", "false", "true", "string", "number", "{", "}", "[", "]" or "invalid".
std::string_view TokenKindName(TokenKind kind);

class PullReader {
 public:
  // Reads the first JSON value of text, which must outlive the reader.
  explicit PullReader(std::string_view text);
  explicit PullReader(const char* text) : PullReader(std::string_view(text)) {}
  // A temporary text would be gone before it is read.
  PullReader(std::string&& text) = delete;
  // Reads an already parsed value (for members held back and replayed later):
  // PullReader(PullReader::kParsed, value).
  struct Parsed {};
  static constexpr Parsed kParsed{};
  PullReader(Parsed, const Json& value);
  ~PullReader();
  PullReader(const PullReader&) = delete;
  PullReader& operator=(const PullReader&) = delete;

  // Kind of the next token; an object member name counts as a string. kInvalid at a fault or past
  // the end of the value.
  TokenKind PeekKind() const;

  // Consumes an object start, else fails with "expected object start, but encountered {}".
  void ReadObjectStart();
  // Consumes an array start, else fails with "expected array start, but encountered {}".
  void ReadArrayStart();
  // As ReadObjectStart and ReadArrayStart, except that input that cannot be read fails with the
  // same message naming the token kind "invalid" (the graph member readers report it so) instead
  // of the reason.
  void ExpectObjectStart();
  void ExpectArrayStart();
  // Inside an object: the next member's name, or nullopt after consuming the object end.
  std::optional<std::string> ReadMemberName();
  // Inside an array: true when an element follows; false after consuming the array end.
  bool NextElement();

  // Consumes a null and returns true, or returns false leaving the next token unread.
  bool ReadNull();
  std::string ReadString();
  bool ReadBool();
  // Integers; fail for other kinds, for fractions and for values outside [min, max]. type_name
  // names the target in the message ("unsigned 32-bit integer").
  uint64_t ReadUint(uint64_t max, std::string_view type_name);
  int64_t ReadInt(int64_t min, int64_t max, std::string_view type_name);
  // The next whole value as a JSON value.
  Json ReadValue();
  // Passes over the next whole value.
  void SkipValue();

  // Runs check when the object that encloses the value being read now ends, before the end is
  // reported (a member read without the context it needs registers its final check so). A reader
  // of a lone member value has no enclosing object: its checks wait for TakeUnplacedChecks.
  void DeferUntilObjectEnd(std::function<void()> check);
  // The checks registered outside any object, for the reader of the enclosing text to run (a
  // member held back and replayed on its own gets the checks it would have had in place).
  std::vector<std::function<void()>> TakeUnplacedChecks();

 private:
  struct Token {
    TokenKind kind = TokenKind::kInvalid;
    bool is_name = false;
    std::string text;  // string value, member name, or the message of an invalid token
    std::variant<std::monostate, int64_t, uint64_t, double> number;
  };
  struct Frame {
    bool object = false;
    bool has_value = false;     // a value was completed inside: a separator comes next
    bool expect_value = false;  // object only: a name and ':' were read, its value comes next
  };
  class Lexer;

  const Token& Next();
  const Token& Peek() const;
  [[noreturn]] void FailRead(const Token& token) const;
  void Tokenize(const Json& root);
  // Reads the next token of the text into current_, checking the grammar.
  void Fetch() const;
  void FetchFromText() const;
  void Invalid(std::string message) const;
  void CompleteValue() const;
  void CloseContainer() const;

  // Text input: read token by token, so that skipped values cost no memory.
  std::unique_ptr<Lexer> lexer_;
  mutable std::vector<Frame> frames_;
  mutable bool started_ = false;
  mutable bool finished_ = false;
  // Parsed-value input: its tokens, read in order.
  std::vector<Token> tokens_;
  mutable size_t pos_ = 0;
  // The next token, once fetched.
  mutable Token current_;
  mutable bool has_current_ = false;
  // Open containers as the reader has consumed them: true for objects.
  std::vector<bool> open_;
  std::vector<std::pair<size_t, std::function<void()>>> deferred_;  // (object depth, check)
  std::vector<std::function<void()>> unplaced_;  // checks registered outside any object
};

}  // namespace platform::json
