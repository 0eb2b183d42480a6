/*
 * Turns filter conditions into JSON and back; evaluating them against records is not done here.
 * Both directions name the same sixteen keys in the same order, and small lambdas per value kind
 * keep each criterion to one line. An absent criterion travels as null and reads back as absent,
 * so a criterion set to false or 0 stays distinct from one that was not given. A new criterion has
 * to be added to the struct, the writer and the reader together, or it is lost on the way.
 */
#include "plugin-api/filter.h"

#include "platform/errors/errors.h"
#include "plugin-api/decode.h"

namespace plugin_api {
namespace {

using platform::json::Writer;

// Writes the key in either case and calls the given function just when there is a value, so that
// function never has to deal with absence.
template <typename T, typename F>
void Optional(Writer& w, std::string_view key, const std::optional<T>& value, F write) {
  w.Key(key);
  if (value) {
    write(*value);
  } else {
    w.Null();
  }
}

// Builds the description used in errors, for example "filter condition LessThan".
std::string Where(std::string_view key) { return "filter condition " + std::string(key); }

}  // namespace

void WriteFilterCondition(Writer& w, const FilterCondition& c) {
  auto str = [&](const std::string& s) { w.String(s); };
  auto flag = [&](bool b) { w.Bool(b); };
  auto num = [&](double d) { w.Float(d); };
  // WriteTime takes an optional; the plain time converts to one that is set, so its null branch
  // isn't reached from here.
  auto time = [&](TimePoint t) { WriteTime(w, t); };
  w.BeginObject();
  w.Key("Path").String(c.Path);
  // Equals may hold any JSON kind, hence Value rather than a typed call. If it holds a JSON null,
  // the text is the same as for an absent criterion and reads back as absent.
  Optional(w, "Equals", c.Equals, [&](const Json& v) { w.Value(v); });
  Optional(w, "IsNull", c.IsNull, flag);
  Optional(w, "StartsWith", c.StartsWith, str);
  Optional(w, "EndsWith", c.EndsWith, str);
  Optional(w, "LikeRegex", c.LikeRegex, str);
  Optional(w, "LessThan", c.LessThan, num);
  Optional(w, "LessEquals", c.LessEquals, num);
  Optional(w, "GreaterThan", c.GreaterThan, num);
  Optional(w, "GreaterEquals", c.GreaterEquals, num);
  Optional(w, "After", c.After, time);
  Optional(w, "Since", c.Since, time);
  Optional(w, "Before", c.Before, time);
  Optional(w, "Until", c.Until, time);
  Optional(w, "Invert", c.Invert, flag);
  Optional(w, "CaseSensitive", c.CaseSensitive, flag);
  w.EndObject();
}

void WriteFilterConditions(Writer& w, const std::vector<FilterCondition>& list,
                           const MarshalOptions& options) {
  // Early return so that null replaces the array; writing both would put two values under one key.
  if (list.empty() && options.empty_as_null) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const FilterCondition& c : list) WriteFilterCondition(w, c);
  w.EndArray();
}

// The lambdas capture the JSON by reference and assign to the field they are handed only if the
// member is found, so fields not mentioned stay absent.
FilterCondition FilterConditionFromJson(const Json& json) {
  FilterCondition c;
  auto member = [&](std::string_view key) { return decode::Member(json, key, "filter condition"); };
  auto text = [&](std::string_view key, std::optional<std::string>& out) {
    if (const Json* v = member(key)) out = decode::String(*v, Where(key));
  };
  auto flag = [&](std::string_view key, std::optional<bool>& out) {
    if (const Json* v = member(key)) out = decode::Bool(*v, Where(key));
  };
  auto num = [&](std::string_view key, std::optional<double>& out) {
    if (const Json* v = member(key)) out = decode::Float(*v, Where(key));
  };
  auto time = [&](std::string_view key, std::optional<TimePoint>& out) {
    if (const Json* v = member(key)) out = decode::Time(*v, Where(key));
  };
  if (const Json* v = member("Path")) c.Path = decode::String(*v, Where("Path"));
  // Copied as parsed, without a kind check and without the number conversion that record data goes
  // through in RecordFromJson.
  if (const Json* v = member("Equals")) c.Equals = *v;
  flag("IsNull", c.IsNull);
  text("StartsWith", c.StartsWith);
  text("EndsWith", c.EndsWith);
  text("LikeRegex", c.LikeRegex);
  num("LessThan", c.LessThan);
  num("LessEquals", c.LessEquals);
  num("GreaterThan", c.GreaterThan);
  num("GreaterEquals", c.GreaterEquals);
  time("After", c.After);
  time("Since", c.Since);
  time("Before", c.Before);
  time("Until", c.Until);
  flag("Invert", c.Invert);
  flag("CaseSensitive", c.CaseSensitive);
  return c;
}

std::vector<FilterCondition> FilterConditionsFromJson(const Json& json) {
  std::vector<FilterCondition> out;
  // Undoes the null that WriteFilterConditions emits for an empty list. The test must precede the
  // array check, which would reject null.
  if (json.is_null()) return out;
  if (!json.is_array()) {
    throw platform::errors::Error("cannot read filter conditions: expected an array");
  }
  // An error in one element leaves the function by exception, so callers get the full list or none
  // of it.
  for (const Json& element : json) out.push_back(FilterConditionFromJson(element));
  return out;
}

}  // namespace plugin_api
