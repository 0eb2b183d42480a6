// Resolvers: the named ends of the value graph. A resolver takes one transformer output pin and
// stores the pin's value under its ID in resolver::Values, from which matchers and the core read it
// through the typed accessors below. Resolvers are read-only after construction.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "ozt/config/attributes.h"
#include "ozt/pin/pin.h"
#include "platform/context/context.h"
#include "platform/json/json.h"

namespace ozt::resolver {

using Json = platform::json::Json;
using Context = platform::context::Context;
// An instant, as read from a time or date text (always in UTC).
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// Resolver ID -> resolved value.
using Values = std::map<std::string, Json>;

class Resolver {
 public:
  Resolver(std::string id, pin::Pin input_pin, std::string target_field_path);

  const std::string& ID() const { return id_; }
  // The dot path in the input's data where a rule set writes the value back; empty when none.
  const std::string& TargetFieldPath() const { return target_field_path_; }
  const pin::Pin& InputPin() const { return input_pin_; }

  // Calls the input pin and stores its value under the ID.
  void Resolve(const Context& ctx, const Json& data, Values& values) const;

  // The value under the ID; null when there is none or it is null, which is an expected outcome
  // (an input without, say, an e-mail address). Points into values.
  const Json* Find(const Values& values) const;

  // Accessors of the value under the ID (null when absent). They throw the messages of the
  // resolver contract and never change the values; with must_exist, an absent or null value throws
  // AbsentMessage(). Where absence is an outcome rather than a fault, test Find first.
  Json Value(const Values& values, bool must_exist) const;
  std::string String(const Values& values, bool must_exist) const;
  std::string ValueAsString(const Values& values, bool must_exist) const;
  std::optional<double> Float(const Values& values, bool must_exist) const;
  std::optional<Instant> Time(const Values& values, bool must_exist) const;
  std::optional<Instant> Date(const Values& values, bool must_exist) const;
  std::optional<std::map<std::string, std::string>> StringMap(const Values& values,
                                                              bool must_exist) const;

 private:
  std::string id_;
  pin::Pin input_pin_;
  std::string target_field_path_;
};

// The message of the accessors for a required value that is absent or null.
std::string AbsentMessage();

// Reads "targetFieldPath" from the attributes; an invalid path fails with
// "invalid target field path: {}".
Resolver NewResolver(std::string id, pin::Pin input_pin, const config::Attributes& attributes);

// Resolver ID -> resolver; unknown IDs fail ("invalid resolver {}" in the factory's provider).
using Provider = std::function<Resolver(const std::string& id)>;

// The time layouts (RFC 3339 with zone, then without zone as UTC) and the six date layouts; throw
// when no layout reads the whole text. Exposed for the matchers that parse the same forms.
Instant ParseTime(std::string_view text);
Instant ParseDate(std::string_view text);
// As ParseDate, with nothing for a text that is no date of those layouts (or out of range).
std::optional<Instant> TryParseDate(std::string_view text);

}  // namespace ozt::resolver
