#include "graph/decoder.h"

#include <cmath>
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

// Records the SAX events of the first value as tokens; a parse error becomes an invalid token.
class Decoder::Recorder : public Json::json_sax_t {
 public:
  explicit Recorder(std::vector<Token>& tokens) : tokens_(tokens) {}

  bool null() override { return Add(TokenKind::kNull); }
  bool boolean(bool value) override { return Add(value ? TokenKind::kTrue : TokenKind::kFalse); }
  bool number_integer(number_integer_t value) override {
    tokens_.push_back(Token{TokenKind::kNumber, false, {}, int64_t{value}});
    return true;
  }
  bool number_unsigned(number_unsigned_t value) override {
    tokens_.push_back(Token{TokenKind::kNumber, false, {}, uint64_t{value}});
    return true;
  }
  bool number_float(number_float_t value, const string_t&) override {
    tokens_.push_back(Token{TokenKind::kNumber, false, {}, double{value}});
    return true;
  }
  bool string(string_t& value) override {
    tokens_.push_back(Token{TokenKind::kString, false, std::move(value), {}});
    return true;
  }
  bool binary(binary_t&) override { return Fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return Add(TokenKind::kObjectStart); }
  bool key(string_t& value) override {
    tokens_.push_back(Token{TokenKind::kString, true, std::move(value), {}});
    return true;
  }
  bool end_object() override { return Add(TokenKind::kObjectEnd); }
  bool start_array(std::size_t) override { return Add(TokenKind::kArrayStart); }
  bool end_array() override { return Add(TokenKind::kArrayEnd); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    return Fail(ex.what());
  }

 private:
  bool Add(TokenKind kind) {
    tokens_.push_back(Token{kind, false, {}, {}});
    return true;
  }
  bool Fail(std::string message) {
    tokens_.push_back(Token{TokenKind::kInvalid, false, std::move(message), {}});
    return false;
  }

  std::vector<Token>& tokens_;
};

Decoder::Decoder(std::string_view text, DecodeHooks hooks) : hooks_(std::move(hooks)) {
  Recorder recorder(tokens_);
  // Not strict: the first value ends the reading, as entity files hold one value per line.
  Json::sax_parse(text.begin(), text.end(), &recorder, Json::input_format_t::json, false);
}

Decoder::Decoder(Parsed, const Json& value, DecodeHooks hooks) : hooks_(std::move(hooks)) {
  Tokenize(value);
}

Decoder::~Decoder() = default;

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
  static const Token kEnd{TokenKind::kInvalid, false, "unexpected end of JSON input", {}};
  return pos_ < tokens_.size() ? tokens_[pos_] : kEnd;
}

TokenKind Decoder::PeekKind() const { return Peek().kind; }

void Decoder::FailRead(const Token& token) const { throw errors::Error(token.text); }

const Decoder::Token& Decoder::Next() {
  const Token& token = Peek();
  if (token.kind == TokenKind::kInvalid) FailRead(token);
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
    double d = std::get<double>(token.number);
    ok = d >= 0 && d == std::floor(d) && d <= static_cast<double>(max);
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
    ok = *u <= static_cast<uint64_t>(max);
    value = ok ? static_cast<int64_t>(*u) : 0;
  } else {
    double d = std::get<double>(token.number);
    ok = d == std::floor(d) && d >= static_cast<double>(min) && d <= static_cast<double>(max);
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
    if (hook.tag == tag && hook.skip && hook.skip(g)) return true;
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
