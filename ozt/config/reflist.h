// Reference lists: tables of typed columns that some components read while the engine is built.
// A list holds inline rows, names an external file ("filename@version"), or both; inline rows
// override external rows with the same key. External files come from a local directory
// (REFLIST_LOCAL_PATH), object storage (REFLIST_S3_PATH), or the directory first and storage
// second.
//
// Everything here runs while the engine is built; lists and providers are read-only afterwards.
// Every failure throws platform::errors::Error.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozt/config/attributes.h"
#include "platform/context/context.h"
#include "platform/json/json.h"

namespace ozt::config {

// A registered column type. Column types are compared by identity: "token" and "mapping" are
// different types although both hold text. The three types live for the whole process.
class ColumnTypeBase {
 public:
  ColumnTypeBase(const ColumnTypeBase&) = delete;
  ColumnTypeBase& operator=(const ColumnTypeBase&) = delete;
  virtual ~ColumnTypeBase() = default;
  const std::string& Name() const { return name_; }

 protected:
  explicit ColumnTypeBase(std::string name) : name_(std::move(name)) {}

 private:
  std::string name_;
};

// A column type whose cells convert to a list of T.
template <typename T>
class TypedColumnType : public ColumnTypeBase {
 public:
  using Converter = std::vector<T> (*)(const std::vector<Json>& cells);
  TypedColumnType(std::string name, Converter converter)
      : ColumnTypeBase(std::move(name)), converter_(converter) {}
  // Throws "invalid value on line {}, expected a valid string|float" for the first bad cell
  // (counting from 1).
  std::vector<T> Convert(const std::vector<Json>& cells) const { return converter_(cells); }

 private:
  Converter converter_;
};

// "token", "tokenfrequencyweight" and "mapping".
const TypedColumnType<std::string>& ReferenceListColumnTypeToken();
const TypedColumnType<double>& ReferenceListColumnTypeTokenFrequencyWeight();
const TypedColumnType<std::string>& ReferenceListColumnTypeMapping();

// What a header column holds: a reference to one registered column type.
class ReferenceListColumnType {
 public:
  ReferenceListColumnType() = default;
  explicit ReferenceListColumnType(const ColumnTypeBase& inner) : inner_(&inner) {}
  // Exact letters; unknown: "invalid reference list column type: {}".
  static ReferenceListColumnType UnmarshalText(std::string_view name);
  // The registered name; "invalid reference list column type" when none is referenced.
  std::string MarshalText() const;
  bool Equals(const ColumnTypeBase& type) const { return inner_ == &type; }
  const ColumnTypeBase* Inner() const { return inner_; }

 private:
  const ColumnTypeBase* inner_ = nullptr;
};

struct ReferenceListColumn {
  ReferenceListColumnType type;  // "type"
  Attributes attributes;         // "attributes"
};

struct ReferenceListMeta {
  std::vector<ReferenceListColumn> header;  // "header", in cell order
};

using Row = std::vector<Json>;

// One element of "referenceLists".
struct ReferenceListConfig {
  std::string id;          // "id"
  std::string external;    // "external": filename@version; empty means none
  ReferenceListMeta meta;  // "meta": header of the inline rows
  std::vector<Row> rows;   // "rows": the inline rows
};

// Decoding of the JSON forms (member names regardless of case, unknown members ignored, numbers as
// floats). A column without a type is refused: "reference list column {} has no type".
ReferenceListMeta DecodeReferenceListMeta(const Json& value);
ReferenceListConfig DecodeReferenceListConfig(const Json& value);

// The header and rows of an external file. rows is absent when the file's "rows" is missing or
// null.
struct LoadedReferenceList {
  ReferenceListMeta meta;
  std::optional<std::vector<Row>> rows;
};

// Decodes a reference-list file.
LoadedReferenceList DecodeReferenceListFile(std::string_view text);

struct ExternalReference {
  std::string filename;
  std::string version;
};

// Splits "filename@version"; errors name the whole reference with %q.
ExternalReference ParseExternal(std::string_view reference);

// Reads an external reference-list file.
class RefListLoader {
 public:
  virtual ~RefListLoader() = default;
  virtual LoadedReferenceList Load(const platform::context::Context& ctx,
                                   const std::string& external) const = 0;
};

// The loader that the environment chooses (REFLIST_LOCAL_PATH, REFLIST_S3_PATH), or nullptr when
// neither is set.
std::shared_ptr<const RefListLoader> NewRefListLoader(const platform::context::Context& ctx);

// A column of a reference list: the cells in row order and the column's attributes.
struct ColumnData {
  std::vector<Json> cells;
  Attributes attributes;
};

// Gives the column of the given type of a list, merged by the merge-key column type. Unknown list:
// "invalid reference list {}".
using RefListProvider = std::function<ColumnData(
    const std::string& list_id, const ColumnTypeBase& column, const ColumnTypeBase& merge_key)>;

// Loads (through loader, which may be null) and checks every list, in order, and gives the
// provider over them.
RefListProvider CreateRefListProvider(const platform::context::Context& ctx,
                                      const std::vector<ReferenceListConfig>& lists,
                                      std::shared_ptr<const RefListLoader> loader);

template <typename T>
struct TypedColumn {
  std::vector<T> values;
  Attributes attributes;
};

// Asks the provider for the column and converts its cells; both errors pass through unchanged.
template <typename T>
TypedColumn<T> GetReferenceListColumnData(const RefListProvider& provider,
                                          const std::string& list_id,
                                          const TypedColumnType<T>& column,
                                          const ColumnTypeBase& merge_key) {
  ColumnData data = provider(list_id, column, merge_key);
  return TypedColumn<T>{column.Convert(data.cells), std::move(data.attributes)};
}

}  // namespace ozt::config
