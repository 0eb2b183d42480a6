#include "ozt/transformer/field/jq.h"

extern "C" {
#include <jq.h>
#include <jv.h>
}

#include <charconv>
#include <cmath>
#include <limits>

#include "ozt/transformer/field/jq_regex.h"
#include "platform/errors/errors.h"

namespace ozt::transformer::field {
namespace {

using Json = platform::json::Json;

// True when value holds NaN or an infinity anywhere: JSON cannot carry it. Containers are walked
// directly (the library's own iteration makes a proxy per member).
bool HasNonFinite(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float:
      return !std::isfinite(*value.get_ptr<const Json::number_float_t*>());
    case Json::value_t::object:
      for (const auto& [key, member] : *value.get_ptr<const Json::object_t*>()) {
        if (HasNonFinite(member)) return true;
      }
      return false;
    case Json::value_t::array:
      for (const Json& element : *value.get_ptr<const Json::array_t*>()) {
        if (HasNonFinite(element)) return true;
      }
      return false;
    default:
      return false;
  }
}

// The bytes of the strings and member names in value, counted until they pass limit (the count
// then stops somewhere past it).
size_t TextBytes(const Json& value, size_t limit) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ptr<const Json::string_t*>()->size();
    case Json::value_t::object: {
      size_t bytes = 0;
      for (const auto& [key, member] : *value.get_ptr<const Json::object_t*>()) {
        bytes += key.size() + TextBytes(member, limit);
        if (bytes > limit) break;
      }
      return bytes;
    }
    case Json::value_t::array: {
      size_t bytes = 0;
      for (const Json& element : *value.get_ptr<const Json::array_t*>()) {
        bytes += TextBytes(element, limit);
        if (bytes > limit) break;
      }
      return bytes;
    }
    default:
      return 0;
  }
}

// The jq copy of value: every number becomes a float, as writing and re-reading JSON does.
jv ToJv(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>() ? jv_true() : jv_false();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return jv_number(value.get<double>());
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      return jv_string_sized(s.data(), static_cast<int>(s.size()));
    }
    case Json::value_t::array: {
      jv array = jv_array();
      for (const auto& element : value) array = jv_array_append(array, ToJv(element));
      return array;
    }
    case Json::value_t::object: {
      jv object = jv_object();
      for (const auto& [key, member] : value.items()) {
        object = jv_object_set(object, jv_string_sized(key.data(), static_cast<int>(key.size())),
                               ToJv(member));
      }
      return object;
    }
    default:
      return jv_null();
  }
}

// Converts a valid jv (borrowed, not freed here).
Json FromJv(jv value) {
  switch (jv_get_kind(value)) {
    case JV_KIND_FALSE:
      return false;
    case JV_KIND_TRUE:
      return true;
    case JV_KIND_NUMBER:
      return Json(jv_number_value(value));
    case JV_KIND_STRING:
      return Json(std::string(jv_string_value(value),
                              static_cast<size_t>(jv_string_length_bytes(jv_copy(value)))));
    case JV_KIND_ARRAY: {
      Json out = Json::array();
      const int n = jv_array_length(jv_copy(value));
      for (int i = 0; i < n; ++i) {
        jv element = jv_array_get(jv_copy(value), i);
        out.push_back(FromJv(element));
        jv_free(element);
      }
      return out;
    }
    case JV_KIND_OBJECT: {
      Json out = Json::object();
      for (int it = jv_object_iter(value); jv_object_iter_valid(value, it);
           it = jv_object_iter_next(value, it)) {
        jv key = jv_object_iter_key(value, it);
        jv member = jv_object_iter_value(value, it);
        out[std::string(jv_string_value(key),
                        static_cast<size_t>(jv_string_length_bytes(jv_copy(key))))] =
            FromJv(member);
        jv_free(key);
        jv_free(member);
      }
      return out;
    }
    default:
      return nullptr;
  }
}

// Collects compiler messages; called under the jq lock.
void CollectError(void* data, jv message) {
  auto* messages = static_cast<std::vector<std::string>*>(data);
  if (jv_get_kind(message) == JV_KIND_STRING) {
    messages->emplace_back(jv_string_value(message));
  } else {
    jv text = jv_dump_string(jv_copy(message), 0);
    messages->emplace_back(jv_string_value(text));
    jv_free(text);
  }
  jv_free(message);
}

// The engine writes no output: messages of jq's debug builtins are dropped.
void IgnoreMessage(void*, jv message) { jv_free(message); }

// Appends a text that tells value apart from every other value and ends where it can be told to
// end: a string as its length and its bytes (most inputs are short strings, and this spares the
// escaping of writing JSON), anything else as JSON text, which holds no line break and never
// starts with 's'.
void AppendMemoKey(std::string& key, const Json& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof(digits), s.size()).ptr;
    key += 's';
    key.append(digits, static_cast<size_t>(end - digits));
    key += ':';
    key += s;
  } else {
    key += value.dump();
  }
}

}  // namespace

std::optional<std::string> JqQuery::MemoKey(const JqDependency& dependency, const Json& input) {
  if (dependency.kind == JqDependency::Kind::kUnknown || HasNonFinite(input)) return std::nullopt;
  std::string key;
  if (dependency.kind == JqDependency::Kind::kMembers && input.is_object()) {
    // `.name` gives null for a missing member as for a null one.
    key = "m";
    for (const std::string& member : dependency.members) {
      auto it = input.find(member);
      if (it == input.end()) {
        key += "null";
      } else {
        AppendMemoKey(key, *it);
      }
      key += '\n';
    }
    return key;
  }
  key = "i";
  AppendMemoKey(key, input);
  return key;
}

struct JqQuery::State {
  jq_state* jq = nullptr;
  std::vector<std::string> errors;  // Compiler messages; only used while compiling.
};

JqQuery::JqQuery(const std::string& query)
    : state_(std::make_unique<State>()), dependency_(ReadJqDependency(query)) {
  JqRegexesKept();
  JqLockHolder lock(JqLock::Get(), /*bulk=*/false);
  state_->jq = jq_init();
  if (state_->jq == nullptr) throw platform::errors::Error("could not initialise the jq processor");
  jq_set_error_cb(state_->jq, CollectError, &state_->errors);
  jq_set_debug_cb(state_->jq, IgnoreMessage, nullptr);
  if (!jq_compile(state_->jq, query.c_str())) {
    std::string text;
    for (const auto& message : state_->errors) {
      if (!text.empty()) text += "; ";
      text += message;
    }
    jq_teardown(&state_->jq);
    if (text.empty()) text = "jq: could not compile query";
    throw platform::errors::Error(text);
  }
  jq_set_error_cb(state_->jq, IgnoreMessage, nullptr);
}

JqQuery::~JqQuery() {
  if (state_ && state_->jq != nullptr) {
    JqLockHolder lock(JqLock::Get(), /*bulk=*/false);
    jq_teardown(&state_->jq);
  }
}

JqQuery::Results JqQuery::Run(const Json& input, const std::string* memo_key, bool bulk) const {
  // Checked before the lock is taken: the process-wide lock is never held for an input past the
  // bound. Checked before the memo too, so that the bound holds whatever was remembered.
  if (TextBytes(input, kMaxJqInputTextBytes) > kMaxJqInputTextBytes) {
    throw platform::errors::Errorf(
        "jq input holds {} bytes of text, more than the bound of {} bytes",
        TextBytes(input, std::numeric_limits<size_t>::max()), kMaxJqInputTextBytes);
  }
  if (memo_key == nullptr) return RunQuery(input, bulk);
  {
    platform::concurrency::MutexLock lock(memo_mu_);
    if (auto it = memo_.find(*memo_key); it != memo_.end()) return it->second;
    if (auto it = old_memo_.find(*memo_key); it != old_memo_.end()) {
      Results results = std::move(it->second);
      old_memo_.erase(it);
      Remember(*memo_key, results);
      return results;
    }
  }
  Results results = RunQuery(input, bulk);
  platform::concurrency::MutexLock lock(memo_mu_);
  Remember(*memo_key, results);
  return results;
}

void JqQuery::Remember(const std::string& key, const Results& results) const {
  if (memo_.size() >= kMaxJqMemoEntries) {
    old_memo_ = std::move(memo_);
    memo_ = Memo();
  }
  memo_.emplace(key, results);
}

JqQuery::Results JqQuery::RunQuery(const Json& input, bool bulk) const {
  // The input's copy is the caller's own until the run takes it: it is made before the lock.
  jv in;
  if (HasNonFinite(input)) {
    in = jv_null();
  } else if (dependency_.kind == JqDependency::Kind::kMembers && input.is_object()) {
    // The query sees nothing of the input but these members.
    in = jv_object();
    for (const std::string& member : dependency_.members) {
      if (auto it = input.find(member); it != input.end()) {
        in = jv_object_set(in, jv_string_sized(member.data(), static_cast<int>(member.size())),
                           ToJv(*it));
      }
    }
  } else {
    in = ToJv(input);
  }
  JqLockHolder lock(JqLock::Get(), bulk);
  jq_start(state_->jq, in, 0);
  std::vector<Json> results;
  while (true) {
    jv result = jq_next(state_->jq);
    if (!jv_is_valid(result)) {
      const bool failed = jv_invalid_has_msg(jv_copy(result));
      jv_free(result);
      if (failed) return std::nullopt;
      if (jq_halted(state_->jq)) {
        jv message = jq_get_error_message(state_->jq);
        const bool error = jv_is_valid(message) && jv_get_kind(message) != JV_KIND_NULL;
        jv_free(message);
        if (error) return std::nullopt;
      }
      return results;
    }
    results.push_back(FromJv(result));
    jv_free(result);
  }
}

}  // namespace ozt::transformer::field
