/*
 * Hands out JSON as a sequence of tokens, taken either from text as the caller asks for them or
 * from an already parsed value. For text, a lexer is driven on demand while a stack of frames
 * enforces the grammar; a parsed value is turned into a token list up front and replayed. Both
 * sources meet in Fetch, which keeps one token of lookahead for Peek, and Next consumes that
 * token. Broken input becomes an invalid token, so peeking does not throw for it, while consuming
 * it does. The typed readers peek, check and only then consume, so a token of the wrong kind stays
 * unread.
 */
#include "platform/json/pull_reader.h"

#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <utility>

#include "platform/errors/errors.h"

namespace platform::json {

// These names end up in error messages, where brackets appear as their own character. The value
// behind the switch also covers kInvalid.
std::string_view TokenKindName(TokenKind kind) {
  switch (kind) {
    case TokenKind::kNull:
      return "null";
    case TokenKind::kFalse:
      return "false";
    case TokenKind::kTrue:
      return "true";
    case TokenKind::kString:
      return "string";
    case TokenKind::kNumber:
      return "number";
    case TokenKind::kObjectStart:
      return "{";
    case TokenKind::kObjectEnd:
      return "}";
    case TokenKind::kArrayStart:
      return "[";
    case TokenKind::kArrayEnd:
      return "]";
    case TokenKind::kInvalid:
      break;
  }
  return "invalid";
}

namespace {

using LexerBase =
    nlohmann::detail::lexer<Json, nlohmann::detail::iterator_input_adapter<const char*>>;
using LexToken = LexerBase::token_type;

}  // namespace

// Holds pointers into the text rather than a copy, so the text has to outlive a reader built on
// it.
class PullReader::Lexer : public LexerBase {
 public:
  explicit Lexer(std::string_view text)
      : LexerBase(nlohmann::detail::input_adapter(text.data(), text.data() + text.size())) {}
};

PullReader::PullReader(std::string_view text) : lexer_(std::make_unique<Lexer>(text)) {}

// Leaves lexer_ null, which is how Fetch knows that it has to replay tokens_. Names and strings
// are copied into the tokens, so value is not needed after construction.
PullReader::PullReader(Parsed, const Json& value) { Tokenize(value); }

// Defined here because destroying lexer_ needs the complete Lexer type, which exists only in this
// source file.
PullReader::~PullReader() = default;

// Stores the error as the current token instead of throwing. Next refuses to consume such a token,
// so the reader stays at it and later reads meet the same error.
void PullReader::Invalid(std::string message) const {
  current_ = Token{TokenKind::kInvalid, false, std::move(message), {}};
}

// Records that a value has ended. In a container this means that a separator or the closing
// bracket is due next; outside of one the whole text is done. For a container it must run after
// its frame is popped, so that the parent is the one marked.
void PullReader::CompleteValue() const {
  if (frames_.empty()) {
    finished_ = true;
    return;
  }
  frames_.back().has_value = true;
  frames_.back().expect_value = false;
}

void PullReader::CloseContainer() const {
  bool object = frames_.back().object;
  frames_.pop_back();
  current_ = Token{object ? TokenKind::kObjectEnd : TokenKind::kArrayEnd, false, {}, {}};
  CompleteValue();
}

// Loads the lookahead token unless it is already there, so repeated peeks do not advance. Being
// const, it works on members that Peek may change.
void PullReader::Fetch() const {
  if (has_current_) return;
  has_current_ = true;
  if (!lexer_) {
    static const Token kEnd{TokenKind::kInvalid, false, "unexpected end of JSON input", {}};
    // Reading past the last replayed token gives the same message as reading past the end of a
    // text.
    current_ = pos_ < tokens_.size() ? tokens_[pos_] : kEnd;
    return;
  }
  FetchFromText();
}

// Reads one token for the caller, which may take up to three from the lexer. In {"a":1,"b":2} the
// call after 1 scans the comma, the name "b" and its colon, and returns just the name.
void PullReader::FetchFromText() const {
  // Once the top-level value is complete, the lexer is not asked again and the text behind that
  // value is not scanned.
  if (finished_) return Invalid("unexpected end of JSON input");
  Lexer& lex = *lexer_;
  auto fail = [&](std::string_view what) {
    auto position = lex.get_position();
    // The lexer counts finished lines from zero, hence the + 1.
    Invalid(fmt::format("invalid JSON at line {}, column {}: {}", position.lines_read + 1,
                        position.chars_read_current_line, what));
  };
  // Picks the message by cause: the lexer's own for a malformed token, otherwise what was found
  // and what the grammar wanted at this point.
  auto unexpected = [&](LexToken t, std::string_view expected) {
    if (t == LexToken::parse_error) return fail(lex.get_error_message());
    if (t == LexToken::end_of_input)
      return fail(fmt::format("unexpected end of input; expected {}", expected));
    fail(fmt::format("unexpected {}; expected {}", LexerBase::token_type_name(t), expected));
  };
  LexToken t = lex.scan();
  if (!frames_.empty()) {
    Frame& top = frames_.back();
    // Only the bracket that matches the innermost container closes it, so [1} fails as an
    // unexpected token.
    const LexToken end = top.object ? LexToken::end_object : LexToken::end_array;
    if (top.has_value) {
      // After a value: a separator or the end of the container.
      if (t == end) return CloseContainer();
      if (t != LexToken::value_separator)
        return unexpected(t, top.object ? "',' or '}'" : "',' or ']'");
      // Clearing the flag and scanning on means that a closing bracket right after a comma is no
      // longer accepted as an end: [1,] fails with "expected a value" and {"a":1,} with "expected
      // a member name".
      top.has_value = false;
      t = lex.scan();
    } else if (t == end && !top.expect_value) {
      // An empty container (a trailing comma was refused above by reading on).
      return CloseContainer();
    }
    if (top.object && !top.expect_value) {
      if (t != LexToken::value_string) return unexpected(t, "a member name");
      // Copied before the colon is scanned, because the lexer reuses its string buffer for the
      // next token.
      std::string name = std::string(lex.get_string());
      LexToken colon = lex.scan();
      if (colon != LexToken::name_separator) return unexpected(colon, "':'");
      top.expect_value = true;
      current_ = Token{TokenKind::kString, true, std::move(name), {}};
      return;
    }
  } else if (started_) {
    return Invalid("unexpected end of JSON input");
  }
  started_ = true;
  switch (t) {
    case LexToken::literal_null:
      current_ = Token{TokenKind::kNull, false, {}, {}};
      break;
    case LexToken::literal_true:
      current_ = Token{TokenKind::kTrue, false, {}, {}};
      break;
    case LexToken::literal_false:
      current_ = Token{TokenKind::kFalse, false, {}, {}};
      break;
    case LexToken::value_string:
      current_ = Token{TokenKind::kString, false, std::string(lex.get_string()), {}};
      break;
    // The lexer reports whole numbers without a minus sign as unsigned and those with one as
    // signed. Whole numbers too large for 64 bits arrive as floats.
    case LexToken::value_unsigned:
      current_ = Token{TokenKind::kNumber, false, {}, uint64_t{lex.get_number_unsigned()}};
      break;
    case LexToken::value_integer:
      current_ = Token{TokenKind::kNumber, false, {}, int64_t{lex.get_number_integer()}};
      break;
    case LexToken::value_float:
      current_ = Token{TokenKind::kNumber, false, {}, double{lex.get_number_float()}};
      break;
    case LexToken::begin_object:
    case LexToken::begin_array:
      // Tested before the frame is added, so kMaxDepth open containers are accepted and the next
      // one is refused. Tokenize draws the same boundary.
      if (frames_.size() >= kMaxDepth) return fail("exceeded max depth");
      frames_.push_back(Frame{t == LexToken::begin_object, false, false});
      current_ =
          Token{t == LexToken::begin_object ? TokenKind::kObjectStart : TokenKind::kArrayStart,
                false,
                {},
                {}};
      // Skips CompleteValue: a container counts as a value of its parent once CloseContainer has
      // popped it, not when it opens.
      return;
    // Catches lexer errors, the end of the input and punctuation standing where a value is due.
    default:
      return unexpected(t, "a value");
  }
  CompleteValue();
}

// Lists the tokens of root in the order its text would have them. The pending items form a stack,
// so things are pushed in reverse: for {"a":1,"b":2} the closing brace, 2, b, 1, a go on, and a,
// 1, b, 2 and the brace come off.
void PullReader::Tokenize(const Json& root) {
  // Iterative, so that replaying a value costs no stack per level. Pending items: a value to
  // tokenize, a member name, or (value == nullptr, no name) the end of a container.
  struct Item {
    const Json* value = nullptr;
    const std::string* name = nullptr;
    size_t depth = 0;
    TokenKind end = TokenKind::kInvalid;
  };
  std::vector<Item> pending{{&root, nullptr, 0, TokenKind::kInvalid}};
  while (!pending.empty()) {
    // Taken by value, since the pop and the pushes below would invalidate a reference into the
    // vector.
    Item item = pending.back();
    pending.pop_back();
    if (item.name != nullptr) {
      tokens_.push_back(Token{TokenKind::kString, true, *item.name, {}});
      continue;
    }
    if (item.value == nullptr) {
      tokens_.push_back(Token{item.end, false, {}, {}});
      continue;
    }
    const Json& value = *item.value;
    // The root has depth 0, so containers at depths 0 to kMaxDepth - 1 pass, which makes kMaxDepth
    // levels. Scalars may sit one deeper.
    if (value.is_structured() && item.depth >= kMaxDepth) {
      // Nothing after this token is read.
      tokens_.push_back(Token{TokenKind::kInvalid, false, "exceeded max depth", {}});
      return;
    }
    switch (value.type()) {
      case Json::value_t::object:
        tokens_.push_back(Token{TokenKind::kObjectStart, false, {}, {}});
        pending.push_back(Item{nullptr, nullptr, 0, TokenKind::kObjectEnd});
        for (auto it = value.rbegin(); it != value.rend(); ++it) {
          // The value goes on before its name, so that the name comes off first.
          pending.push_back(Item{&it.value(), nullptr, item.depth + 1, TokenKind::kInvalid});
          pending.push_back(Item{nullptr, &it.key(), 0, TokenKind::kInvalid});
        }
        break;
      case Json::value_t::array:
        tokens_.push_back(Token{TokenKind::kArrayStart, false, {}, {}});
        pending.push_back(Item{nullptr, nullptr, 0, TokenKind::kArrayEnd});
        for (auto it = value.rbegin(); it != value.rend(); ++it) {
          pending.push_back(Item{&*it, nullptr, item.depth + 1, TokenKind::kInvalid});
        }
        break;
      case Json::value_t::string:
        tokens_.push_back(Token{TokenKind::kString, false, value.get<std::string>(), {}});
        break;
      case Json::value_t::boolean:
        tokens_.push_back(
            Token{value.get<bool>() ? TokenKind::kTrue : TokenKind::kFalse, false, {}, {}});
        break;
      case Json::value_t::number_integer:
        tokens_.push_back(Token{TokenKind::kNumber, false, {}, value.get<int64_t>()});
        break;
      case Json::value_t::number_unsigned:
        tokens_.push_back(Token{TokenKind::kNumber, false, {}, value.get<uint64_t>()});
        break;
      case Json::value_t::number_float:
        tokens_.push_back(Token{TokenKind::kNumber, false, {}, value.get<double>()});
        break;
      case Json::value_t::null:
      case Json::value_t::discarded:
        tokens_.push_back(Token{TokenKind::kNull, false, {}, {}});
        break;
      case Json::value_t::binary:
        // Ends the list with an error token, as for excessive depth. The tokens before it can
        // still be read.
        tokens_.push_back(Token{TokenKind::kInvalid, false, "binary values are not JSON", {}});
        return;
    }
  }
}

// The returned reference is to the single lookahead token, whose content is replaced when the
// token after it is fetched.
const PullReader::Token& PullReader::Peek() const {
  Fetch();
  return current_;
}

TokenKind PullReader::PeekKind() const { return Peek().kind; }

void PullReader::FailRead(const Token& token) const { throw errors::Error(token.text); }

// Consumes the lookahead token and returns it. The result remains readable until the next peek or
// read overwrites it, so callers that need it longer copy it.
const PullReader::Token& PullReader::Next() {
  const Token& token = Peek();
  // Has to come before has_current_ is cleared; otherwise a failed read would step past the error.
  if (token.kind == TokenKind::kInvalid) FailRead(token);
  has_current_ = false;
  ++pos_;
  switch (token.kind) {
    case TokenKind::kObjectStart:
      // open_ follows the consumed tokens, true for an object and false for an array. It cannot be
      // replaced by frames_, which is not used when replaying and which runs ahead as soon as an
      // opening bracket is merely peeked at.
      open_.push_back(true);
      break;
    case TokenKind::kArrayStart:
      open_.push_back(false);
      break;
    case TokenKind::kObjectEnd:
    case TokenKind::kArrayEnd:
      if (!open_.empty()) open_.pop_back();
      break;
    default:
      break;
  }
  // current_ stays intact until the next Peek.
  return token;
}

// Passes on the reader's own message for broken input and reports a kind mismatch for a
// well-formed token of another kind. ReadArrayStart works the same way.
void PullReader::ReadObjectStart() {
  const Token& token = Peek();
  if (token.kind == TokenKind::kInvalid) FailRead(token);
  if (token.kind != TokenKind::kObjectStart) {
    throw errors::Errorf("expected object start, but encountered {}", TokenKindName(token.kind));
  }
  Next();
}

void PullReader::ReadArrayStart() {
  const Token& token = Peek();
  if (token.kind == TokenKind::kInvalid) FailRead(token);
  if (token.kind != TokenKind::kArrayStart) {
    throw errors::Errorf("expected array start, but encountered {}", TokenKindName(token.kind));
  }
  Next();
}

// Unlike ReadObjectStart, treats broken input as one more wrong kind: the message then says
// "encountered invalid" instead of giving the position. ExpectArrayStart does the same for arrays.
void PullReader::ExpectObjectStart() {
  TokenKind kind = PeekKind();
  if (kind != TokenKind::kObjectStart) {
    throw errors::Errorf("expected object start, but encountered {}", TokenKindName(kind));
  }
  Next();
}

void PullReader::ExpectArrayStart() {
  TokenKind kind = PeekKind();
  if (kind != TokenKind::kArrayStart) {
    throw errors::Errorf("expected array start, but encountered {}", TokenKindName(kind));
  }
  Next();
}

// Returns the next member's name, or nullopt at the end of the object, which it consumes. Checks
// deferred to this object run at that point, after its last member was read.
std::optional<std::string> PullReader::ReadMemberName() {
  const Token& token = Peek();
  if (token.kind == TokenKind::kObjectEnd) {
    // The closing brace is still only peeked at, so open_ counts this object and the size equals
    // the depth that DeferUntilObjectEnd stored for it.
    size_t depth = open_.size();
    std::vector<std::function<void()>> checks;
    for (auto it = deferred_.begin(); it != deferred_.end();) {
      if (it->first == depth) {
        // The checks are taken out of deferred_ before one of them runs, so a check that defers
        // another cannot disturb this loop. They run in the order they were added.
        checks.push_back(std::move(it->second));
        it = deferred_.erase(it);
      } else {
        ++it;
      }
    }
    // Runs before the brace is consumed: when a check throws, the object's end stays unread.
    for (auto& check : checks) check();
    Next();
    return std::nullopt;
  }
  if (token.kind == TokenKind::kInvalid) FailRead(token);
  if (!token.is_name) {
    throw errors::Errorf("expected object member name, but encountered {}",
                         TokenKindName(token.kind));
  }
  return Next().text;
}

// Meant to be called before each element. It leaves the element itself unread when it returns true
// and consumes the closing bracket when it returns false.
bool PullReader::NextElement() {
  const Token& token = Peek();
  if (token.kind == TokenKind::kInvalid) FailRead(token);
  if (token.kind == TokenKind::kArrayEnd) {
    Next();
    return false;
  }
  return true;
}

bool PullReader::ReadNull() {
  // Broken input also returns false here; its error surfaces at the read that follows.
  if (Peek().kind != TokenKind::kNull) return false;
  Next();
  return true;
}

std::string PullReader::ReadString() {
  const Token& token = Peek();
  if (token.kind == TokenKind::kInvalid) FailRead(token);
  // Member names share the kind kString with string values, so is_name has to be tested as well.
  if (token.kind != TokenKind::kString || token.is_name) {
    throw errors::Errorf("cannot read {} as a string", TokenKindName(token.kind));
  }
  return Next().text;
}

bool PullReader::ReadBool() {
  const Token& token = Peek();
  if (token.kind == TokenKind::kInvalid) FailRead(token);
  if (token.kind != TokenKind::kTrue && token.kind != TokenKind::kFalse) {
    throw errors::Errorf("cannot read {} as a boolean", TokenKindName(token.kind));
  }
  return Next().kind == TokenKind::kTrue;
}

namespace {

std::string NumberText(const std::variant<std::monostate, int64_t, uint64_t, double>& number) {
  if (const auto* i = std::get_if<int64_t>(&number)) return std::to_string(*i);
  if (const auto* u = std::get_if<uint64_t>(&number)) return std::to_string(*u);
  if (const auto* d = std::get_if<double>(&number)) return FormatFloat(*d);
  return "";
}

}  // namespace

// Accepts a number by its value and not by its spelling: 3, 3.0 and 3e0 all give 3, while 3.5, -1
// and anything above max are refused. The number is consumed only after these checks.
uint64_t PullReader::ReadUint(uint64_t max, std::string_view type_name) {
  const Token& token = Peek();
  if (token.kind == TokenKind::kInvalid) FailRead(token);
  if (token.kind != TokenKind::kNumber) {
    throw errors::Errorf("cannot read {} as {}", TokenKindName(token.kind), type_name);
  }
  uint64_t value = 0;
  bool ok = true;
  if (const auto* i = std::get_if<int64_t>(&token.number)) {
    // A negative number wraps to a huge one in the cast below, but ok is false by then and the
    // value is not used.
    ok = *i >= 0;
    value = static_cast<uint64_t>(*i);
  } else if (const auto* u = std::get_if<uint64_t>(&token.number)) {
    value = *u;
  } else {
    // Checked against 2^64 before converting: the double nearest to a large max may be 2^64
    // itself, which no uint64_t holds.
    double d = std::get<double>(token.number);
    ok = d >= 0 && d == std::floor(d) && d < 0x1p64;
    // The conversion waits for the check because converting a double outside the target's range is
    // undefined in C++.
    value = ok ? static_cast<uint64_t>(d) : 0;
  }
  if (!ok || value > max) {
    throw errors::Errorf("cannot read number {} as {}", NumberText(token.number), type_name);
  }
  Next();
  return value;
}

int64_t PullReader::ReadInt(int64_t min, int64_t max, std::string_view type_name) {
  const Token& token = Peek();
  if (token.kind == TokenKind::kInvalid) FailRead(token);
  if (token.kind != TokenKind::kNumber) {
    throw errors::Errorf("cannot read {} as {}", TokenKindName(token.kind), type_name);
  }
  int64_t value = 0;
  bool ok = true;
  if (const auto* i = std::get_if<int64_t>(&token.number)) {
    value = *i;
  } else if (const auto* u = std::get_if<uint64_t>(&token.number)) {
    // A negative max has to be ruled out first: cast to unsigned, -1 would become 2^64 - 1 and let
    // everything through.
    ok = max >= 0 && *u <= static_cast<uint64_t>(max);
    value = ok ? static_cast<int64_t>(*u) : 0;
  } else {
    // Checked against [-2^63, 2^63) before converting, as above.
    double d = std::get<double>(token.number);
    // The bounds are uneven because -2^63 fits int64_t and 2^63 does not. NaN fails the comparison
    // with its own floor.
    ok = d == std::floor(d) && d >= -0x1p63 && d < 0x1p63;
    value = ok ? static_cast<int64_t>(d) : 0;
  }
  if (!ok || value < min || value > max) {
    throw errors::Errorf("cannot read number {} as {}", NumberText(token.number), type_name);
  }
  Next();
  return value;
}

// Builds the next value, nested ones included. For {"a":[1]}, the object and then the array are
// opened, the array with key "a"; 1 is appended; the array's end makes it the current value again,
// to be stored under "a"; the object's end leaves nothing open and the object is returned.
Json PullReader::ReadValue() {
  // Iterative, so that reading a value costs no stack per level: the containers being filled are
  // kept here with the member name each one gets in its enclosing object.
  struct Container {
    Json value;
    std::string key;
  };
  std::vector<Container> open;
  // The member name for the value read next. It has no meaning while an array is being filled.
  std::string key;
  for (;;) {
    Json value;
    bool opened = false;
    const Token& token = Next();
    switch (token.kind) {
      case TokenKind::kNull:
        break;
      case TokenKind::kTrue:
        value = true;
        break;
      case TokenKind::kFalse:
        value = false;
        break;
      case TokenKind::kString:
        if (token.is_name) {
          throw errors::Errorf("expected a value, but encountered {}", TokenKindName(token.kind));
        }
        value = token.text;
        break;
      case TokenKind::kNumber:
        if (const auto* i = std::get_if<int64_t>(&token.number)) {
          value = *i;
        } else if (const auto* u = std::get_if<uint64_t>(&token.number)) {
          value = *u;
        } else {
          value = std::get<double>(token.number);
        }
        break;
      case TokenKind::kObjectStart:
        // The container takes the pending name along, since key is needed for the names of its own
        // members until it closes.
        open.push_back(Container{Json::object(), std::move(key)});
        opened = true;
        break;
      case TokenKind::kArrayStart:
        open.push_back(Container{Json::array(), std::move(key)});
        opened = true;
        break;
      default:
        throw errors::Errorf("expected a value, but encountered {}", TokenKindName(token.kind));
    }
    // Place the value, closing the containers it completes, until the next value is due.
    for (;;) {
      // A container that was just opened has nothing to place yet; it first has to be asked for a
      // member or an element.
      if (!opened) {
        if (open.empty()) return value;
        Json& parent = open.back().value;
        if (parent.is_object()) {
          // Assigning through the name makes the last of several equal names win.
          parent[key] = std::move(value);
        } else {
          parent.push_back(std::move(value));
        }
      }
      opened = false;
      Container& top = open.back();
      if (top.value.is_object()) {
        if (auto name = ReadMemberName()) {
          key = std::move(*name);
          break;
        }
      } else if (NextElement()) {
        key.clear();
        break;
      }
      // The finished container becomes the value to place, under the name it was opened with, and
      // the loop goes on with its parent. Both parts are moved out before pop_back destroys them.
      value = std::move(top.value);
      key = std::move(top.key);
      open.pop_back();
    }
  }
}

// Consumes one whole value without building it. A closing bracket or a member name is refused, as
// no value starts there. The skipped tokens still pass through Next, so broken input inside the
// value throws.
void PullReader::SkipValue() {
  const Token& first = Next();
  if (first.kind == TokenKind::kString && first.is_name) {
    throw errors::Error("expected a value, but encountered a member name");
  }
  if (first.kind == TokenKind::kObjectEnd || first.kind == TokenKind::kArrayEnd) {
    throw errors::Errorf("expected a value, but encountered {}", TokenKindName(first.kind));
  }
  if (first.kind != TokenKind::kObjectStart && first.kind != TokenKind::kArrayStart) return;
  // Counts open containers instead of recursing. For [[1],2] it goes 1, 2, 1, 0 and stops at the
  // outer bracket.
  size_t depth = 1;
  while (depth > 0) {
    const Token& token = Next();
    if (token.kind == TokenKind::kObjectStart || token.kind == TokenKind::kArrayStart) ++depth;
    if (token.kind == TokenKind::kObjectEnd || token.kind == TokenKind::kArrayEnd) --depth;
  }
}

// Registers check to run when ReadMemberName reaches the end of the nearest open object, looking
// past arrays in between. Inside {"a":[ the array is level 2 and the object level 1, so the check
// is stored with depth 1.
void PullReader::DeferUntilObjectEnd(std::function<void()> check) {
  // The innermost open object encloses the member being read.
  for (size_t depth = open_.size(); depth > 0; --depth) {
    if (open_[depth - 1]) {
      deferred_.emplace_back(depth, std::move(check));
      return;
    }
  }
  // With no object open there is no end to wait for, so the check is kept until the caller fetches
  // it.
  unplaced_.push_back(std::move(check));
}

// Hands the checks over without running them, which is left to the caller, and leaves the reader's
// own list empty.
std::vector<std::function<void()>> PullReader::TakeUnplacedChecks() { return std::move(unplaced_); }

}  // namespace platform::json
