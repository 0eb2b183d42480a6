#include "ozt/transformer/field/field.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "ozt/transformer/field/jq.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace ozt::transformer::field {

struct Transformer::State {
  std::string path;
  bool case_sensitive = false;
  std::shared_ptr<const JqQuery> jq;  // Present only for the jq form.
  bool jq_no_array = true;
  std::vector<std::string> output_pins;
  pin::Pin input;  // "default", bound by Configure.
  // The input is the input's own data: it is read in place rather than copied out of the pin.
  bool input_is_identity = false;
  std::shared_ptr<const debug::TransformerDebugger> debugger;
  // The jq form's value for a null handed on by another transformer, computed once.
  struct NullValue {
    std::once_flag once;
    Json value;
  };
  std::shared_ptr<NullValue> null_value = std::make_shared<NullValue>();
};

namespace {

// A decimal integer with an optional sign, nothing else.
std::optional<int64_t> ParseIndex(std::string_view part) {
  std::string_view digits = part;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return negative ? -value : value;
}

// The value at a dot path inside value, or nullptr when the path leads nowhere.
const Json* Find(const Json& value, std::string_view path) {
  if (path.empty()) return &value;
  const Json* current = &value;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    std::string_view part =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (current->is_object()) {
      auto it = current->find(part);
      if (it == current->end()) return nullptr;
      current = &*it;
    } else if (current->is_array()) {
      std::optional<int64_t> index = ParseIndex(part);
      if (!index || *index < 0 || static_cast<uint64_t>(*index) >= current->size()) return nullptr;
      current = &(*current)[static_cast<size_t>(*index)];
    } else {
      return nullptr;
    }
    if (dot == std::string_view::npos) return current;
    start = dot + 1;
  }
}

// Clean for a value of the caller's own: what stays as it is is moved, not copied.
Json CleanOwned(Json&& value, bool case_sensitive) {
  switch (value.type()) {
    case Json::value_t::object:
      for (auto& [key, member] : *value.get_ptr<Json::object_t*>()) {
        member = CleanOwned(std::move(member), case_sensitive);
      }
      return std::move(value);
    case Json::value_t::array: {
      Json out = Json::array();
      for (Json& element : *value.get_ptr<Json::array_t*>()) {
        Json cleaned = CleanOwned(std::move(element), case_sensitive);
        if (!cleaned.is_null()) out.push_back(std::move(cleaned));
      }
      return out.empty() ? Json() : out;
    }
    case Json::value_t::string: {
      const std::string& s = *value.get_ptr<const Json::string_t*>();
      if (s.empty()) return nullptr;
      // Lower-casing leaves a text of ASCII without capitals as it is.
      const bool changes = !case_sensitive && std::any_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
      });
      return changes ? Json(platform::text::ToLower(s)) : std::move(value);
    }
    default:
      return std::move(value);  // null, booleans and numbers
  }
}

// The field's value of a query's results: the first result, or the list of them with "jqNoArray"
// false; null for an error.
Json ValueOf(const Transformer::State& state, std::optional<std::vector<Json>> results) {
  if (!results) return Json();
  if (!state.jq_no_array) return Json(std::move(*results));
  return results->empty() ? Json() : std::move(results->front());
}

Json Evaluate(const Transformer::State& state, const pin::Context& ctx, const Json& data) {
  Json owned;
  const Json* input = &data;
  if (!state.input_is_identity) {
    if (state.input) owned = state.input(ctx, data);
    input = &owned;
  }
  Json result;
  if (state.jq && input->is_null() && !state.input_is_identity &&
      state.jq->dependency().kind != JqDependency::Kind::kUnknown) {
    // A query whose results depend on its input alone gives a null the same value every time: a
    // value that a record lacks, or one that a fork holds back, costs no run and no look-up.
    std::call_once(state.null_value->once, [&] {
      state.null_value->value = CleanOwned(
          ValueOf(state, state.jq->Run(Json(), nullptr, IsBulkWork(ctx))), state.case_sensitive);
    });
    return state.null_value->value;
  }
  if (state.jq) {
    // Results are remembered where inputs repeat: a value handed on by another transformer (a
    // name, a date), or the few members of the input's data that the query reads. The whole data
    // of an input is rarely seen twice and is not remembered.
    std::optional<std::string> key;
    const JqDependency& dependency = state.jq->dependency();
    if (!state.input_is_identity || dependency.kind == JqDependency::Kind::kMembers) {
      key = JqQuery::MemoKey(dependency, *input);
    }
    result = ValueOf(state, state.jq->Run(*input, key ? &*key : nullptr, IsBulkWork(ctx)));
  } else {
    const Json* found = Find(*input, state.path);
    if (found == nullptr) return Json();
    // The whole value handed on by another transformer is this task's own copy.
    if (found == &owned) return CleanOwned(std::move(owned), state.case_sensitive);
    return Clean(*found, state.case_sensitive);
  }
  return CleanOwned(std::move(result), state.case_sensitive);
}

}  // namespace

Json Extract(const Json& value, std::string_view path) {
  const Json* found = Find(value, path);
  return found ? *found : Json();
}

Json Clean(const Json& value, bool case_sensitive) {
  switch (value.type()) {
    case Json::value_t::object: {
      Json out = Json::object();
      for (const auto& [key, member] : value.items()) out[key] = Clean(member, case_sensitive);
      return out;
    }
    case Json::value_t::array: {
      Json out = Json::array();
      for (const auto& element : value) {
        Json cleaned = Clean(element, case_sensitive);
        if (!cleaned.is_null()) out.push_back(std::move(cleaned));
      }
      return out.empty() ? Json() : out;
    }
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      if (s.empty()) return nullptr;
      return case_sensitive ? value : Json(platform::text::ToLower(s));
    }
    default:
      return value;  // null, booleans and numbers
  }
}

Transformer::Transformer(std::shared_ptr<State> state) : state_(std::move(state)) {}

Transformer::~Transformer() = default;

void Transformer::Configure(const pin::Pins& inputs) {
  state_->input = inputs.Get("default");
  state_->input_is_identity = pin::IsIdentity(state_->input);
}

pin::Pins Transformer::OutputPins() {
  pin::Pins pins;
  for (const auto& name : state_->output_pins) {
    std::shared_ptr<const State> state = state_;
    pins.Set(name, [state, name](const pin::Context& ctx, const Json& data) -> Json {
      Json value = Evaluate(*state, ctx, data);
      state->debugger->Add([&]() { return std::make_pair(name, value); });
      return value;
    });
  }
  return pins;
}

std::shared_ptr<Transformer> NewTransformer(
    const config::Attributes& attributes,
    std::shared_ptr<const debug::TransformerDebugger> debugger) {
  auto state = std::make_shared<Transformer::State>();
  state->path = attributes.String("path");
  state->case_sensitive = attributes.Bool("caseSensitive");
  if (attributes.BoolWithDefault("jqSyntax", false)) {
    state->jq = std::make_shared<const JqQuery>(state->path);
  }
  state->jq_no_array = attributes.BoolWithDefault("jqNoArray", true);
  state->output_pins = attributes.StringSlice("outputPins");
  if (state->output_pins.empty()) {
    throw platform::errors::Error("must have at least one output pin");
  }
  state->debugger = debugger ? std::move(debugger) : debug::TransformerNone();
  return std::make_shared<Transformer>(std::move(state));
}

}  // namespace ozt::transformer::field
