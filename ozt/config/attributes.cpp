/*
 * Gives typed, read-only access to a JSON object by key. The public constructor turns integers
 * into floats once and takes shared ownership of the result; nested maps are views that share the
 * same root and point at an object inside it. Scalar accessors fetch through Lookup and list
 * accessors through Slice, so a missing key fails the same way in both. The variants with a
 * default ask Has first and then call the plain accessor. Nothing writes to the tree after
 * construction, which keeps the inner pointers valid for as long as the root lives.
 */
#include "ozt/config/attributes.h"

#include <cmath>
#include <limits>

#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace ozt::config {
namespace {

using platform::errors::Errorf;
using platform::text::TypeName;

// Never destroyed, so an Attributes without keys can point at it for the whole life of the
// program.
const Json& EmptyObject() {
  static const Json* const kEmpty = new Json(Json::object());
  return *kEmpty;
}

platform::errors::Error TypeError(const Json& value, const std::string& key) {
  return Errorf("invalid type {} for attribute key {}", TypeName(value), key);
}

// Truncates toward zero; values beyond the int64 range are clamped. Not-a-number cannot come from
// the configuration readers or platform::text::ParseFloat, but an attribute map built in code may
// hold it: refused.
int64_t TruncateToInt(double value, const std::string& key) {
  // This test must come first: comparisons with not-a-number are false, so it would pass both
  // clamps and reach the cast.
  if (std::isnan(value)) throw Errorf("value for attribute key {} is not a number", key);
  constexpr double kMax = 9223372036854775807.0;  // rounds to 2^63
  // The bound itself is 2^63, one past the largest int64, so equality must clamp too; casting it
  // would be undefined. Infinities are caught by these two tests as well.
  if (value >= kMax) return std::numeric_limits<int64_t>::max();
  if (value <= -kMax) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

}  // namespace

// Works on its own copy, depth first: each element is moved out, converted and put back in place.
Json ToFloatNumbers(Json value) {
  // Integers beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
  if (value.is_number_integer()) return Json(value.get<double>());
  if (value.is_array() || value.is_object()) {
    for (auto& element : value) element = ToFloatNumbers(std::move(element));
  }
  return value;
}

// There is nothing to own here, so root_ stays null; code must read through node_, not root_.
Attributes::Attributes() : root_(nullptr), node_(&EmptyObject()) {}

Attributes::Attributes(Json object) {
  // Null has to become an empty object before the kind check below, which would refuse it.
  if (object.is_null()) object = Json::object();
  if (!object.is_object()) {
    throw Errorf("attributes must be an object, but was {}", TypeName(object));
  }
  root_ = std::make_shared<const Json>(ToFloatNumbers(std::move(object)));
  node_ = root_.get();
}

// Makes a view into an already converted tree. The node must be an object inside root, which Map
// and AttributesSlice check before calling.
Attributes::Attributes(std::shared_ptr<const Json> root, const Json* node)
    : root_(std::move(root)), node_(node) {}

bool Attributes::Has(const std::string& key) const { return node_->contains(key); }

// The reference points into the shared tree, so it is valid only while some Attributes holding
// that root exists.
const Json& Attributes::Lookup(const std::string& key) const {
  auto it = node_->find(key);
  if (it == node_->end()) throw Errorf("value for attribute key {} does not exist", key);
  return *it;
}

const Json& Attributes::Any(const std::string& key) const { return Lookup(key); }

std::string Attributes::String(const std::string& key) const {
  const Json& value = Lookup(key);
  if (!value.is_string()) throw TypeError(value, key);
  return value.get<std::string>();
}

// Accepts a number or a string holding one, so "1e3" reads as 1000; booleans, null, lists and maps
// are type errors.
double Attributes::Float(const std::string& key) const {
  const Json& value = Lookup(key);
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) throw TypeError(value, key);
  return platform::text::ParseFloat(value.get_ref<const std::string&>());
}

// Goes through Float, so numeric strings work too ("7.5" gives 7), and large values carry the
// precision of a double.
int64_t Attributes::Int(const std::string& key) const { return TruncateToInt(Float(key), key); }

bool Attributes::Bool(const std::string& key) const {
  const Json& value = Lookup(key);
  if (!value.is_boolean()) throw TypeError(value, key);
  return value.get<bool>();
}

const Json& Attributes::Slice(const std::string& key) const {
  const Json& value = Lookup(key);
  if (!value.is_array()) throw Errorf("value for attribute key {} is not a list", key);
  return value;
}

std::vector<std::string> Attributes::StringSlice(const std::string& key) const {
  const Json& list = Slice(key);
  std::vector<std::string> out;
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_string()) {
      throw Errorf("entry {} for list attribute key {} is not a string", i, key);
    }
    out.push_back(list[i].get<std::string>());
  }
  return out;
}

std::vector<double> Attributes::FloatSlice(const std::string& key) const {
  const Json& list = Slice(key);
  std::vector<double> out;
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const Json& entry = list[i];
    if (entry.is_number()) {
      out.push_back(entry.get<double>());
    } else if (entry.is_string()) {
      try {
        out.push_back(platform::text::ParseFloat(entry.get_ref<const std::string&>()));
      } catch (const platform::errors::Error& e) {
        // ParseFloat knows neither key nor position, so both are added here and its own text is
        // kept at the end.
        throw platform::errors::Wrapf(e, "entry {} for list attribute key {} is not a float: {}", i,
                                      key, e.Text());
      }
    } else {
      throw Errorf("entry {} for list attribute key {} is not a float: invalid type", i, key);
    }
  }
  return out;
}

std::vector<Attributes> Attributes::AttributesSlice(const std::string& key) const {
  const Json& list = Slice(key);
  std::vector<Attributes> out;
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_object()) {
      throw Errorf("entry {} for list attribute key {} is not a map", i, key);
    }
    // The view shares root_, so it stays usable after the parent Attributes is gone.
    out.push_back(Attributes(root_, &list[i]));
  }
  return out;
}

Attributes Attributes::Map(const std::string& key) const {
  const Json& value = Lookup(key);
  if (!value.is_object()) {
    throw Errorf("invalid type {} for attribute key {}, expected a map", TypeName(value), key);
  }
  return Attributes(root_, &value);
}

std::string Attributes::StringWithDefault(const std::string& key, std::string def) const {
  return Has(key) ? String(key) : def;
}

int64_t Attributes::IntWithDefault(const std::string& key, int64_t def) const {
  return Has(key) ? Int(key) : def;
}

double Attributes::FloatWithDefault(const std::string& key, double def) const {
  return Has(key) ? Float(key) : def;
}

bool Attributes::BoolWithDefault(const std::string& key, bool def) const {
  return Has(key) ? Bool(key) : def;
}

std::vector<std::string> Attributes::StringSliceWithDefault(const std::string& key,
                                                            std::vector<std::string> def) const {
  return Has(key) ? StringSlice(key) : def;
}

}  // namespace ozt::config
