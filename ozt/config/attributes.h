// The "attributes" object of a configured component or of a reference-list column, with typed
// accessors that check the kind of the stored value and report errors naming the key.
//
// Invariants: the map is read-only after construction; every number in it is a 64-bit float (the
// configuration readers make no integers); an absent or null "attributes" member is an Attributes
// without keys. Copies share the underlying object. Every accessor throws platform::errors::Error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/json/json.h"

namespace ozt::config {

using Json = platform::json::Json;

class Attributes {
 public:
  // An attribute map without keys.
  Attributes();
  // Takes a JSON object (or null, meaning no keys); integer numbers anywhere inside are turned into
  // floats. Throws for any other kind.
  explicit Attributes(Json object);

  bool Has(const std::string& key) const;
  // The underlying object (an empty object when there are no keys).
  const Json& AsJson() const { return *node_; }

  // The value as stored, null included.
  const Json& Any(const std::string& key) const;
  std::string String(const std::string& key) const;
  double Float(const std::string& key) const;
  // Float truncated toward zero, clamped to the int64 range; not-a-number is refused.
  int64_t Int(const std::string& key) const;
  bool Bool(const std::string& key) const;
  std::vector<std::string> StringSlice(const std::string& key) const;
  std::vector<double> FloatSlice(const std::string& key) const;
  std::vector<Attributes> AttributesSlice(const std::string& key) const;
  // A nested object (the accessor that the configuration calls "Attributes").
  Attributes Map(const std::string& key) const;

  // The default is returned only for an absent key; a present value (null too) goes through the
  // plain accessor.
  std::string StringWithDefault(const std::string& key, std::string def) const;
  int64_t IntWithDefault(const std::string& key, int64_t def) const;
  double FloatWithDefault(const std::string& key, double def) const;
  bool BoolWithDefault(const std::string& key, bool def) const;
  std::vector<std::string> StringSliceWithDefault(const std::string& key,
                                                  std::vector<std::string> def) const;

 private:
  Attributes(std::shared_ptr<const Json> root, const Json* node);
  const Json& Lookup(const std::string& key) const;  // throws when absent
  const Json& Slice(const std::string& key) const;   // throws when absent or not a list

  std::shared_ptr<const Json> root_;  // Keeps the whole decoded document alive.
  const Json* node_;                  // The object of this map, inside *root_.
};

// Converts every integer number inside value into a 64-bit float, as the engine's JSON documents
// are read.
Json ToFloatNumbers(Json value);

}  // namespace ozt::config
