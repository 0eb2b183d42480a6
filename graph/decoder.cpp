#include "graph/decoder.h"

#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <utility>

#include "platform/errors/errors.h"

namespace graph {

namespace errors = platform::errors;
using platform::json::Json;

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

// Deeper nesting than any graph or header needs is refused, which also bounds recursion.
constexpr size_t kMaxDepth = 10000;

}  // namespace

class Decoder::Lexer : public LexerBase {
 public:
  explicit Lexer(std::string_view text)
      : LexerBase(nlohmann::detail::input_adapter(text.data(), text.data() + text.size())) {}
};

Decoder::Decoder(std::string_view text, DecodeHooks hooks)
    : hooks_(std::move(hooks)), lexer_(std::make_unique<Lexer>(text)) {}

Decoder::Decoder(Parsed, const Json& value, DecodeHooks hooks) : hooks_(std::move(hooks)) {
  Tokenize(value);
}

Decoder::~Decoder() = default;

void Decoder::Invalid(std::string message) const {
  current_ = Token{TokenKind::kInvalid, false, std::move(message), {}};
}

void Decoder::CompleteValue() const {
  if (frames_.empty()) {
    finished_ = true;
    return;
  }
  frames_.back().has_value = true;
  frames_.back().expect_value = false;
}

void Decoder::CloseContainer() const {
  bool object = frames_.back().object;
  frames_.pop_back();
  current_ = Token{object ? TokenKind::kObjectEnd : TokenKind::kArrayEnd, false, {}, {}};
  CompleteValue();
}

void Decoder::Fetch() const {
  if (has_current_) return;
  has_current_ = true;
  if (!lexer_) {
    static const Token kEnd{TokenKind::kInvalid, false, "unexpected end of JSON input", {}};
    current_ = pos_ < tokens_.size() ? tokens_[pos_] : kEnd;
    return;
  }
  FetchFromText();
}

void Decoder::FetchFromText() const {
  if (finished_) return Invalid("unexpected end of JSON input");
  Lexer& lex = *lexer_;
  auto fail = [&](std::string_view what) {
    auto position = lex.get_position();
    Invalid(fmt::format("invalid JSON at line {}, column {}: {}", position.lines_read + 1,
                        position.chars_read_current_line, what));
  };
  auto unexpected = [&](LexToken t, std::string_view expected) {
    if (t == LexToken::parse_error) return fail(lex.get_error_message());
    if (t == LexToken::end_of_input)
      return fail(fmt::format("unexpected end of input; expected {}", expected));
    fail(fmt::format("unexpected {}; expected {}", LexerBase::token_type_name(t), expected));
  };
  LexToken t = lex.scan();
  if (!frames_.empty()) {
    Frame& top = frames_.back();
    const LexToken end = top.object ? LexToken::end_object : LexToken::end_array;
    if (top.has_value) {
      // After a value: a separator or the end of the container.
      if (t == end) return CloseContainer();
      if (t != LexToken::value_separator)
        return unexpected(t, top.object ? "',' or '}'" : "',' or ']'");
      top.has_value = false;
      t = lex.scan();
    } else if (t == end && !top.expect_value) {
      // An empty container (a trailing comma was refused above by reading on).
      return CloseContainer();
    }
    if (top.object && !top.expect_value) {
      if (t != LexToken::value_string) return unexpected(t, "a member name");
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
      if (frames_.size() >= kMaxDepth) return fail("nesting too deep");
      frames_.push_back(Frame{t == LexToken::begin_object, false, false});
      current_ =
          Token{t == LexToken::begin_object ? TokenKind::kObjectStart : TokenKind::kArrayStart,
                false,
                {},
                {}};
      return;
    default:
      return unexpected(t, "a value");
  }
  CompleteValue();
}

void Decoder::Tokenize(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      tokens_.push_back(Token{TokenKind::kObjectStart, false, {}, {}});
      for (const auto& [name, member] : value.items()) {
        tokens_.push_back(Token{TokenKind::kString, true, name, {}});
        Tokenize(member);
      }
      tokens_.push_back(Token{TokenKind::kObjectEnd, false, {}, {}});
      return;
    case Json::value_t::array:
      tokens_.push_back(Token{TokenKind::kArrayStart, false, {}, {}});
      for (const auto& element : value) Tokenize(element);
      tokens_.push_back(Token{TokenKind::kArrayEnd, false, {}, {}});
      return;
    case Json::value_t::string:
      tokens_.push_back(Token{TokenKind::kString, false, value.get<std::string>(), {}});
      return;
    case Json::value_t::boolean:
      tokens_.push_back(
          Token{value.get<bool>() ? TokenKind::kTrue : TokenKind::kFalse, false, {}, {}});
      return;
    case Json::value_t::number_integer:
      tokens_.push_back(Token{TokenKind::kNumber, false, {}, value.get<int64_t>()});
      return;
    case Json::value_t::number_unsigned:
      tokens_.push_back(Token{TokenKind::kNumber, false, {}, value.get<uint64_t>()});
      return;
    case Json::value_t::number_float:
      tokens_.push_back(Token{TokenKind::kNumber, false, {}, value.get<double>()});
      return;
    case Json::value_t::null:
    case Json::value_t::discarded:
      tokens_.push_back(Token{TokenKind::kNull, false, {}, {}});
      return;
    case Json::value_t::binary:
      tokens_.push_back(Token{TokenKind::kInvalid, false, "binary values are not JSON", {}});
      return;
  }
}

const Decoder::Token& Decoder::Peek() const {
  Fetch();
  return current_;
}

TokenKind Decoder::PeekKind() const { return Peek().kind; }

void Decoder::FailRead(const Token& token) const { throw errors::Error(token.text); }

const Decoder::Token& Decoder::Next() {
  const Token& token = Peek();
  if (token.kind == TokenKind::kInvalid) FailRead(token);
  has_current_ = false;
  ++pos_;
  switch (token.kind) {
    case TokenKind::kObjectStart:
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

void Decoder::ReadObjectStart() {
  const Token& token = Peek();
  if (token.kind == TokenKind::kInvalid) FailRead(token);
  if (token.kind != TokenKind::kObjectStart) {
    throw errors::Errorf("expected object start, but encountered {}", TokenKindName(token.kind));
  }
  Next();
}

void Decoder::ReadArrayStart() {
  const Token& token = Peek();
  if (token.kind == TokenKind::kInvalid) FailRead(token);
  if (token.kind != TokenKind::kArrayStart) {
    throw errors::Errorf("expected array start, but encountered {}", TokenKindName(token.kind));
  }
  Next();
}

void Decoder::ExpectObjectStart() {
  TokenKind kind = PeekKind();
  if (kind != TokenKind::kObjectStart) {
    throw errors::Errorf("expected object start, but encountered {}", TokenKindName(kind));
  }
  Next();
}

void Decoder::ExpectArrayStart() {
  TokenKind kind = PeekKind();
  if (kind != TokenKind::kArrayStart) {
    throw errors::Errorf("expected array start, but encountered {}", TokenKindName(kind));
  }
  Next();
}

std::optional<std::string> Decoder::ReadMemberName() {
  const Token& token = Peek();
  if (token.kind == TokenKind::kObjectEnd) {
    size_t depth = open_.size();
    std::vector<std::function<void()>> checks;
    for (auto it = deferred_.begin(); it != deferred_.end();) {
      if (it->first == depth) {
        checks.push_back(std::move(it->second));
        it = deferred_.erase(it);
      } else {
        ++it;
      }
    }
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

bool Decoder::NextElement() {
  const Token& token = Peek();
  if (token.kind == TokenKind::kInvalid) FailRead(token);
  if (token.kind == TokenKind::kArrayEnd) {
    Next();
    return false;
  }
  return true;
}

bool Decoder::ReadNull() {
  if (Peek().kind != TokenKind::kNull) return false;
  Next();
  return true;
}

std::string Decoder::ReadString() {
  const Token& token = Peek();
  if (token.kind == TokenKind::kInvalid) FailRead(token);
  if (token.kind != TokenKind::kString || token.is_name) {
    throw errors::Errorf("cannot read {} as a string", TokenKindName(token.kind));
  }
  return Next().text;
}

bool Decoder::ReadBool() {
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
  if (const auto* d = std::get_if<double>(&number)) return platform::json::FormatFloat(*d);
  return "";
}

}  // namespace

uint64_t Decoder::ReadUint(uint64_t max, std::string_view type_name) {
  const Token& token = Peek();
  if (token.kind == TokenKind::kInvalid) FailRead(token);
  if (token.kind != TokenKind::kNumber) {
    throw errors::Errorf("cannot read {} as {}", TokenKindName(token.kind), type_name);
  }
  uint64_t value = 0;
  bool ok = true;
  if (const auto* i = std::get_if<int64_t>(&token.number)) {
    ok = *i >= 0;
    value = static_cast<uint64_t>(*i);
  } else if (const auto* u = std::get_if<uint64_t>(&token.number)) {
    value = *u;
  } else {
    // Checked against 2^64 before converting: the double nearest to a large max may be 2^64
    // itself, which no uint64_t holds.
    double d = std::get<double>(token.number);
    ok = d >= 0 && d == std::floor(d) && d < 0x1p64;
    value = ok ? static_cast<uint64_t>(d) : 0;
  }
  if (!ok || value > max) {
    throw errors::Errorf("cannot read number {} as {}", NumberText(token.number), type_name);
  }
  Next();
  return value;
}

int64_t Decoder::ReadInt(int64_t min, int64_t max, std::string_view type_name) {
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
    ok = max >= 0 && *u <= static_cast<uint64_t>(max);
    value = ok ? static_cast<int64_t>(*u) : 0;
  } else {
    // Checked against [-2^63, 2^63) before converting, as above.
    double d = std::get<double>(token.number);
    ok = d == std::floor(d) && d >= -0x1p63 && d < 0x1p63;
    value = ok ? static_cast<int64_t>(d) : 0;
  }
  if (!ok || value < min || value > max) {
    throw errors::Errorf("cannot read number {} as {}", NumberText(token.number), type_name);
  }
  Next();
  return value;
}

Json Decoder::ReadValue() {
  const Token& token = Next();
  switch (token.kind) {
    case TokenKind::kNull:
      return nullptr;
    case TokenKind::kTrue:
      return true;
    case TokenKind::kFalse:
      return false;
    case TokenKind::kString:
      if (token.is_name) break;
      return token.text;
    case TokenKind::kNumber:
      if (const auto* i = std::get_if<int64_t>(&token.number)) return *i;
      if (const auto* u = std::get_if<uint64_t>(&token.number)) return *u;
      return std::get<double>(token.number);
    case TokenKind::kObjectStart: {
      Json object = Json::object();
      while (auto name = ReadMemberName()) object[*name] = ReadValue();
      return object;
    }
    case TokenKind::kArrayStart: {
      Json array = Json::array();
      while (NextElement()) array.push_back(ReadValue());
      return array;
    }
    default:
      break;
  }
  throw errors::Errorf("expected a value, but encountered {}", TokenKindName(token.kind));
}

void Decoder::SkipValue() {
  const Token& first = Next();
  if (first.kind == TokenKind::kString && first.is_name) {
    throw errors::Error("expected a value, but encountered a member name");
  }
  if (first.kind == TokenKind::kObjectEnd || first.kind == TokenKind::kArrayEnd) {
    throw errors::Errorf("expected a value, but encountered {}", TokenKindName(first.kind));
  }
  if (first.kind != TokenKind::kObjectStart && first.kind != TokenKind::kArrayStart) return;
  size_t depth = 1;
  while (depth > 0) {
    const Token& token = Next();
    if (token.kind == TokenKind::kObjectStart || token.kind == TokenKind::kArrayStart) ++depth;
    if (token.kind == TokenKind::kObjectEnd || token.kind == TokenKind::kArrayEnd) --depth;
  }
}

bool Decoder::ShouldSkip(std::string_view tag, const Graph& g) const {
  for (const auto& hook : hooks_) {
    if (hook.tag != tag || !hook.skip) continue;
    bool skip;
    if (hook.once_group.empty()) {
      skip = hook.skip(g);
    } else {
      auto [it, first] = decisions_.try_emplace({&g, hook.once_group}, false);
      if (first) it->second = hook.skip(g);
      skip = it->second;
    }
    if (skip) return true;
  }
  return false;
}

void Decoder::DeferUntilObjectEnd(std::function<void()> check) {
  // The innermost open object encloses the member being read.
  for (size_t depth = open_.size(); depth > 0; --depth) {
    if (open_[depth - 1]) {
      deferred_.emplace_back(depth, std::move(check));
      return;
    }
  }
}

}  // namespace graph
