#include "platform/json/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/floattext/floattext.h"
#include "platform/utf8/utf8.h"

namespace platform::json {
namespace {

errors::Error ParseError(const Json::exception& e) {
  std::string_view what = e.what();
  // Drop the library's "[json.exception.parse_error.101] " tag.
  if (!what.empty() && what.front() == '[') {
    size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return errors::Error(std::string(what));
}

template <typename JsonT>
typename JsonT::parser_callback_t Callback(const ParseOptions& options) {
  if (!options.numbers_as_float) return nullptr;
  return [](int, typename JsonT::parse_event_t event, JsonT& parsed) {
    if (event == JsonT::parse_event_t::value) {
      if (parsed.is_number_integer() && !parsed.is_number_unsigned()) {
        parsed = static_cast<double>(parsed.template get<int64_t>());
      } else if (parsed.is_number_unsigned()) {
        parsed = static_cast<double>(parsed.template get<uint64_t>());
      }
    }
    return true;
  };
}

// Forwards every event to the DOM builder and refuses nesting deeper than kMaxDepth: the values
// read here are copied, compared and written by recursive code, so outside input must not be
// able to nest deep enough to exhaust a thread's stack.
template <typename Inner>
class DepthLimited {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  DepthLimited(Inner& inner, const ParseOptions& options)
      : inner_(inner),
        max_depth_(std::min(options.max_depth, kMaxDepth)),
        max_values_(options.max_values),
        on_values_(options.on_values) {}

  bool null() { return Count() && inner_.null(); }
  bool boolean(bool v) { return Count() && inner_.boolean(v); }
  bool number_integer(number_integer_t v) { return Count() && inner_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return Count() && inner_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) {
    return Count() && inner_.number_float(v, s);
  }
  bool string(string_t& v) { return Count() && inner_.string(v); }
  bool binary(binary_t& v) { return Count() && inner_.binary(v); }
  bool start_object(std::size_t n) { return Count() && Enter() && inner_.start_object(n); }
  bool key(string_t& v) { return inner_.key(v); }
  bool end_object() {
    --depth_;
    return inner_.end_object();
  }
  bool start_array(std::size_t n) { return Count() && Enter() && inner_.start_array(n); }
  bool end_array() {
    --depth_;
    return inner_.end_array();
  }
  template <typename Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    return inner_.parse_error(position, token, ex);
  }

 private:
  bool Enter() {
    if (++depth_ > max_depth_) throw errors::Error("exceeded max depth");
    return true;
  }
  // One more value: refused past the bound, and granted by the caller in steps.
  bool Count() {
    ++values_;
    if (max_values_ != 0 && values_ > max_values_) {
      throw errors::Errorf("the JSON text holds more than {} values", max_values_);
    }
    if (on_values_ && values_ % kValuesPerGrant == 1) {
      const size_t granted = values_ - 1 + kValuesPerGrant;
      on_values_(max_values_ != 0 ? std::min(granted, max_values_) : granted);
    }
    return true;
  }

  Inner& inner_;
  size_t max_depth_;
  size_t max_values_;
  const std::function<void(size_t)>& on_values_;
  size_t depth_ = 0;
  size_t values_ = 0;
};

// Builds an ordered_json from the parser's events as nlohmann's own DOM builder does (a repeated
// member name keeps its first place and takes the last value), but an object or array is made
// only once all its values are read, with room for them all: the library's builder grows each
// container member by member, and growing an ordered object copies every value it holds so far
// (its members' names are const, so they cannot be moved), which for a request's variables of
// many records copies each record several times over.
class OrderedBuilder {
 public:
  using JsonT = nlohmann::ordered_json;

  explicit OrderedBuilder(JsonT& root) : root_(root) {}

  bool null() { return Add(JsonT(nullptr)); }
  bool boolean(bool v) { return Add(JsonT(v)); }
  bool number_integer(JsonT::number_integer_t v) { return Add(JsonT(v)); }
  bool number_unsigned(JsonT::number_unsigned_t v) { return Add(JsonT(v)); }
  bool number_float(JsonT::number_float_t v, const JsonT::string_t&) { return Add(JsonT(v)); }
  bool string(JsonT::string_t& v) { return Add(JsonT(v)); }
  bool binary(JsonT::binary_t& v) { return Add(JsonT::binary(std::move(v))); }
  bool start_object(std::size_t) { return Begin(); }
  bool key(JsonT::string_t& name) {
    names_.push_back(name);
    return true;
  }
  bool end_object() {
    const Open open = End();
    JsonT object = JsonT::object();
    auto& members = object.get_ref<JsonT::object_t&>();
    const size_t count = values_.size() - open.values;
    members.reserve(count);
    // A repeated name is looked for among the members so far, in a large object by an index of
    // their names (which stay in place: the members have room reserved).
    const bool indexed = count > kScannedMembers;
    std::unordered_map<std::string_view, size_t> placed;
    for (size_t i = open.values, n = open.names; i < values_.size(); ++i, ++n) {
      JsonT* same = nullptr;
      if (indexed) {
        if (auto it = placed.find(names_[n]); it != placed.end())
          same = &(members.begin() + static_cast<std::ptrdiff_t>(it->second))->second;
      } else {
        for (auto& member : members) {
          if (member.first == names_[n]) {
            same = &member.second;
            break;
          }
        }
      }
      if (same != nullptr) {
        *same = std::move(values_[i]);
        continue;
      }
      members.std::vector<JsonT::object_t::value_type>::emplace_back(std::move(names_[n]),
                                                                     std::move(values_[i]));
      if (indexed) placed.emplace(members.back().first, members.size() - 1);
    }
    values_.resize(open.values);
    names_.resize(open.names);
    return Add(std::move(object));
  }
  bool start_array(std::size_t) { return Begin(); }
  bool end_array() {
    const Open open = End();
    JsonT array = JsonT::array();
    auto& items = array.get_ref<JsonT::array_t&>();
    items.reserve(values_.size() - open.values);
    for (size_t i = open.values; i < values_.size(); ++i) items.push_back(std::move(values_[i]));
    values_.resize(open.values);
    return Add(std::move(array));
  }
  template <typename Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    throw ex;
  }

 private:
  static constexpr size_t kScannedMembers = 16;

  struct Open {
    size_t values;  // where the container's values start in values_
    size_t names;   // where an object's member names start in names_
  };

  // A container starts: its values (and an object's names) are collected until it ends.
  bool Begin() {
    open_.push_back({values_.size(), names_.size()});
    return true;
  }
  Open End() {
    const Open open = open_.back();
    open_.pop_back();
    return open;
  }

  bool Add(JsonT&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else {
      values_.push_back(std::move(value));
    }
    return true;
  }

  JsonT& root_;
  std::vector<Open> open_;
  std::vector<JsonT> values_;           // the values of the open containers, outermost first
  std::vector<JsonT::string_t> names_;  // the member names of the open objects, in step
};

// Parses the input of reader, which runs nlohmann's SAX parser over a DepthLimited SAX object.
template <typename JsonT = Json, typename RunSax>
JsonT ParseWith(const ParseOptions& options, RunSax run) {
  try {
    JsonT result;
    if (auto cb = Callback<JsonT>(options)) {
      nlohmann::detail::json_sax_dom_callback_parser<JsonT> dom(result, cb, true);
      DepthLimited<decltype(dom)> sax(dom, options);
      run(&sax);
      if (result.is_discarded()) result = nullptr;
    } else {
      nlohmann::detail::json_sax_dom_parser<JsonT> dom(result, true);
      DepthLimited<decltype(dom)> sax(dom, options);
      run(&sax);
    }
    return result;
  } catch (const Json::exception& e) {
    throw ParseError(e);
  }
}

// The decimal digits of an integer, formatted on the stack.
template <typename Int>
void AppendInt(std::string& out, Int value) {
  const fmt::format_int digits(value);
  out.append(digits.data(), digits.size());
}

void WriteValue(std::string& out, const Json& v, const WriteOptions& options, size_t depth = 0) {
  if (v.is_structured() && ++depth > kMaxDepth) throw errors::Error("exceeded max depth");
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      AppendInt(out, v.get<int64_t>());
      break;
    case Json::value_t::number_unsigned:
      AppendInt(out, v.get<uint64_t>());
      break;
    case Json::value_t::number_float:
      out += FormatFloat(v.get<double>());
      break;
    case Json::value_t::string:
      AppendQuoted(out, v.get_ref<const std::string&>(), options);
      break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        WriteValue(out, e, options, depth);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        AppendQuoted(out, it.key(), options);
        out += ':';
        WriteValue(out, *it, options, depth);
      }
      out += '}';
      break;
    }
    case Json::value_t::binary:
      throw errors::Error("json: unsupported binary value");
  }
}

}  // namespace

Json Parse(std::string_view text, const ParseOptions& options) {
  return ParseWith(options, [&](auto* sax) {
    Json::sax_parse(text.begin(), text.end(), sax, Json::input_format_t::json, true);
  });
}

nlohmann::ordered_json ParseOrdered(std::string_view text, const ParseOptions& options) {
  if (!options.numbers_as_float) {
    try {
      nlohmann::ordered_json result;
      OrderedBuilder builder(result);
      DepthLimited<OrderedBuilder> sax(builder, options);
      nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &sax,
                                        nlohmann::ordered_json::input_format_t::json, true);
      return result;
    } catch (const Json::exception& e) {
      throw ParseError(e);
    }
  }
  return ParseWith<nlohmann::ordered_json>(options, [&](auto* sax) {
    nlohmann::ordered_json::sax_parse(text.begin(), text.end(), sax,
                                      nlohmann::ordered_json::input_format_t::json, true);
  });
}

Json ParseFirst(std::istream& in, const ParseOptions& options) {
  // A non-strict SAX parse stops after the first complete value.
  return ParseWith(options,
                   [&](auto* sax) { Json::sax_parse(in, sax, Json::input_format_t::json, false); });
}

Json ParseFirst(std::string_view text, size_t* consumed, const ParseOptions& options) {
  std::string owned(text);
  std::istringstream in(owned);
  Json result = ParseFirst(in, options);
  if (consumed != nullptr) {
    auto pos = in.tellg();
    *consumed = pos < 0 ? text.size() : static_cast<size_t>(pos);
  }
  return result;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() == b.size()) {
    bool ascii_only = true;
    for (size_t i = 0; i < a.size(); ++i) {
      auto x = static_cast<unsigned char>(a[i]);
      auto y = static_cast<unsigned char>(b[i]);
      if (x == y) continue;
      if (x >= 0x80 || y >= 0x80) {
        ascii_only = false;
        break;
      }
      if (std::tolower(x) != std::tolower(y)) return false;
    }
    if (ascii_only) return true;
  }
  // Only the Kelvin sign and the long s fold to ASCII letters (across byte lengths, and a
  // mix of them can even keep the length); rare enough for a slow path.
  auto norm = [](std::string_view s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s.compare(i, 3, "\xE2\x84\xAA") == 0) {  // KELVIN SIGN
        r += 'k';
        i += 2;
      } else if (s.compare(i, 2, "\xC5\xBF") == 0) {  // LATIN SMALL LETTER LONG S
        r += 's';
        i += 1;
      } else {
        r += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
      }
    }
    return r;
  };
  return norm(a) == norm(b);
}

const Json* FindMember(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(name));
  if (it != object.end()) return &*it;
  for (auto i = object.begin(); i != object.end(); ++i) {
    if (EqualFold(i.key(), name)) return &*i;
  }
  return nullptr;
}

std::string FormatFloat(double value) {
  if (std::isnan(value) || std::isinf(value)) {
    throw errors::Errorf("json: unsupported value: {}",
                         std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf"));
  }
  // "-0" would read back as the integer 0 and lose the sign; a fraction keeps it a float.
  if (value == 0 && std::signbit(value)) return "-0.0";
  return floattext::Format(value, floattext::kJsonLayout);
}

namespace {

// Per byte: true for the ASCII bytes that a string writes as they are, in the plain form and in
// the HTML-safe one.
struct PlainBytes {
  bool plain[256] = {};
  bool html_safe[256] = {};
  constexpr PlainBytes() {
    for (int b = 0x20; b < 0x80; ++b) {
      plain[b] = b != '"' && b != '\\';
      html_safe[b] = plain[b] && b != '<' && b != '>' && b != '&';
    }
  }
};
constexpr PlainBytes kPlainBytes;

}  // namespace

void AppendQuoted(std::string& out, std::string_view s, const WriteOptions& options) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool* plain = options.escape_html ? kPlainBytes.html_safe : kPlainBytes.plain;
  size_t i = 0;
  while (i < s.size() && plain[static_cast<unsigned char>(s[i])]) ++i;
  // Most strings need no escape: quotes and text go out in one piece.
  const bool whole = i == s.size();
  const size_t at = out.size();
  out.resize(at + i + (whole ? 2 : 1));
  out[at] = '"';
  if (i > 0) std::memcpy(out.data() + at + 1, s.data(), i);
  if (whole) {
    out.back() = '"';
    return;
  }
  while (i < s.size()) {
    // A run of bytes that need no escape goes out in one piece.
    size_t end = i;
    while (end < s.size() && plain[static_cast<unsigned char>(s[end])]) ++end;
    if (end > i) {
      out.append(s.data() + i, end - i);
      i = end;
      continue;
    }
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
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
          if (b < 0x20 || (options.escape_html && (b == '<' || b == '>' || b == '&'))) {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    int width = 0;
    char32_t cp = platform::utf8::DecodeRune(s.substr(i), &width);
    size_t n = static_cast<size_t>(width);
    if (cp == platform::utf8::kReplacementRune && n == 1) {
      out += "\xEF\xBF\xBD";  // U+FFFD for each invalid byte
      ++i;
      continue;
    }
    if (options.escape_html && (cp == 0x2028 || cp == 0x2029)) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

std::string Write(const Json& value, const WriteOptions& options) {
  std::string out;
  WriteValue(out, value, options);
  return out;
}

void Writer::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (need_comma_) out_ += ',';
}

Writer& Writer::BeginObject() {
  Separate();
  out_ += '{';
  need_comma_ = false;
  return *this;
}

Writer& Writer::EndObject() {
  out_ += '}';
  need_comma_ = true;
  return *this;
}

Writer& Writer::BeginArray() {
  Separate();
  out_ += '[';
  need_comma_ = false;
  return *this;
}

Writer& Writer::EndArray() {
  out_ += ']';
  need_comma_ = true;
  return *this;
}

Writer& Writer::Key(std::string_view key) {
  if (need_comma_) out_ += ',';
  AppendQuoted(out_, key, options_);
  out_ += ':';
  after_key_ = true;
  return *this;
}

Writer& Writer::String(std::string_view value) {
  Separate();
  AppendQuoted(out_, value, options_);
  need_comma_ = true;
  return *this;
}

Writer& Writer::Int(int64_t value) {
  Separate();
  AppendInt(out_, value);
  need_comma_ = true;
  return *this;
}

Writer& Writer::Uint(uint64_t value) {
  Separate();
  AppendInt(out_, value);
  need_comma_ = true;
  return *this;
}

Writer& Writer::Float(double value) {
  Separate();
  out_ += FormatFloat(value);
  need_comma_ = true;
  return *this;
}

Writer& Writer::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
  need_comma_ = true;
  return *this;
}

Writer& Writer::Null() {
  Separate();
  out_ += "null";
  need_comma_ = true;
  return *this;
}

Writer& Writer::Value(const Json& value) {
  Separate();
  WriteValue(out_, value, options_);
  need_comma_ = true;
  return *this;
}

Writer& Writer::Raw(std::string_view json_text) {
  Separate();
  out_.append(json_text);
  need_comma_ = true;
  return *this;
}

}  // namespace platform::json
