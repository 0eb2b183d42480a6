// What rule sets index: an input's data (a JSON-like tree, an object for records and search
// parameters) and its ID (a record reference, or "x" for search parameters).
//
// Inputs are borrowed by rule sets for the length of one call. A ModifiableInput lets a rule set
// write resolver values back into the data of the input it wraps; the wrapped input must outlive
// it and must not be indexed on two tasks at once.
#pragma once

#include <string>
#include <string_view>

#include "platform/json/json.h"

namespace ozt {

using Json = platform::json::Json;

class Input {
 public:
  virtual ~Input() = default;
  virtual const Json& Data() const = 0;
  virtual std::string ID() const = 0;
  // The data for writing; nullptr for inputs whose data cannot be written.
  virtual Json* MutableData() { return nullptr; }
};

// An input whose data may be written at a dot path.
class Modifiable {
 public:
  virtual ~Modifiable() = default;
  virtual void Modify(std::string_view path, Json value) = 0;
};

// An input that owns its ID and data.
class JsonInput : public Input {
 public:
  JsonInput(std::string id, Json data) : id_(std::move(id)), data_(std::move(data)) {}
  const Json& Data() const override { return data_; }
  std::string ID() const override { return id_; }
  Json* MutableData() override { return &data_; }

 private:
  std::string id_;
  Json data_;
};

// Wraps an input so that rule sets write resolver values with a target field path into its data.
class ModifiableInput : public Input, public Modifiable {
 public:
  explicit ModifiableInput(Input& input) : input_(input) {}
  const Json& Data() const override { return input_.Data(); }
  std::string ID() const override { return input_.ID(); }
  Json* MutableData() override { return input_.MutableData(); }

  // Sets the member at path (segments joined by points) to value, creating missing objects on
  // the way. Throws "expected a map[string]any, got %T" when the data is no object, "empty path
  // segment", and "target path conflict: key '%s' is not a map" when a segment before the last
  // holds something other than an object.
  void Modify(std::string_view path, Json value) override;

 private:
  Input& input_;
};

}  // namespace ozt
