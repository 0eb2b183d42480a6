/*
 * Decodes reference lists, loads their external parts and serves single columns from them.
 * CreateRefListProvider first runs every configured list through ProcessRefListConfig, which calls
 * the loader and checks the result, and then returns a callable that answers from memory. A
 * request picks the external rows, the inline rows, or a merge of both in which inline values win.
 * Columns are found by type, not by position, so the two sides may order their headers
 * differently. The types are single shared objects, which lets MarshalText recognise them by
 * address.
 */
#include "ozt/config/reflist.h"

#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>

#include "ozt/config/decode.h"
#include "ozt/config/reflist_loaders.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace ozt::config {
namespace {

using platform::errors::Error;
using platform::errors::Errorf;
using platform::errors::Wrapf;

std::vector<std::string> ToString(const std::vector<Json>& cells) {
  std::vector<std::string> out;
  out.reserve(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    if (!cells[i].is_string()) {
      throw Errorf("invalid value on line {}, expected a valid string", i + 1);
    }
    out.push_back(cells[i].get<std::string>());
  }
  return out;
}

// Stricter than Attributes::FloatSlice: a numeric string such as "2.5" is refused.
std::vector<double> ToFloat(const std::vector<Json>& cells) {
  std::vector<double> out;
  out.reserve(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    if (!cells[i].is_number()) {
      throw Errorf("invalid value on line {}, expected a valid float", i + 1);
    }
    out.push_back(cells[i].get<double>());
  }
  return out;
}

// The column-type registry, filled once and never changed.
const std::map<std::string, const ColumnTypeBase*, std::less<>>& ColumnTypes() {
  // std::less<> lets UnmarshalText search with a string_view without building a string. Names must
  // be lower case here, as the search is exact.
  static const auto* const kTypes = new std::map<std::string, const ColumnTypeBase*, std::less<>>{
      {"token", &ReferenceListColumnTypeToken()},
      {"tokenfrequencyweight", &ReferenceListColumnTypeTokenFrequencyWeight()},
      {"mapping", &ReferenceListColumnTypeMapping()},
  };
  return *kTypes;
}

// Rows may differ in length and hold cells of any kind. Short rows are noticed only when Cell
// reads them, and wrong kinds only when a column is converted.
std::vector<Row> DecodeRows(const Json& object) {
  std::vector<Row> rows;
  for (const auto& row : decode::List(object, "rows")) {
    if (!row.is_array()) {
      throw Errorf("cannot read {} into a reference list row: expected a list", row.type_name());
    }
    rows.emplace_back(row.begin(), row.end());
  }
  return rows;
}

// Without a meta member the header is empty, so a later search for any column type fails.
ReferenceListMeta DecodeMetaMember(const Json& object) {
  const Json* meta = decode::Member(object, "meta");
  return meta == nullptr ? ReferenceListMeta{} : DecodeReferenceListMeta(*meta);
}

// A loaded and checked list.
struct RefList {
  // The two external fields are filled together from one load, and the two inline fields together
  // from the configuration. After ProcessRefListConfig at least one set of rows is present, which
  // the provider relies on when it dereferences them.
  std::optional<ReferenceListMeta> external_meta;
  std::optional<std::vector<Row>> external_rows;
  std::optional<ReferenceListMeta> inline_meta;
  std::optional<std::vector<Row>> inline_rows;
};

// Order does not matter: external token, mapping goes with inline mapping, token. Without this
// check a mismatch would surface only when a column is requested.
void ValidateHeadersMatch(const ReferenceListMeta& external, const ReferenceListMeta& inline_meta) {
  if (external.header.size() != inline_meta.header.size()) {
    throw Errorf("headers have different number of columns: external has {}, inline has {}",
                 external.header.size(), inline_meta.header.size());
  }
  for (const auto& column : external.header) {
    bool found = false;
    for (const auto& other : inline_meta.header) {
      if (other.type.Inner() == column.type.Inner()) {
        found = true;
        break;
      }
    }
    if (!found) throw Error("external header has column type not found in inline header");
  }
}

RefList ProcessRefListConfig(const platform::context::Context& ctx,
                             const ReferenceListConfig& config, const RefListLoader* loader) {
  RefList list;
  if (!config.external.empty()) {
    // A missing loader is an error only for a list that names an external source; purely inline
    // lists work without one.
    if (loader == nullptr) {
      throw Errorf("reference list {} has external ref but no loader configured", config.id);
    }
    LoadedReferenceList loaded;
    try {
      loaded = loader->Load(ctx, config.external);
    } catch (const Error& e) {
      throw Wrapf(e, "failed to load reference list {} from {}: {}", config.id, config.external,
                  e.Text());
    }
    list.external_meta = std::move(loaded.meta);
    list.external_rows = std::move(loaded.rows);
  }
  // An empty inline list counts as no inline rows, and a header given without rows is then
  // ignored.
  if (!config.rows.empty()) {
    if (config.meta.header.empty()) {
      throw Errorf("reference list {} has inline rows but no header in meta", config.id);
    }
    list.inline_meta = config.meta;
    list.inline_rows = config.rows;
  }
  // Must run before the list is returned: the provider takes a list without inline rows to have
  // external ones.
  if (!list.external_rows && !list.inline_rows) {
    throw Errorf("reference list {} has neither external nor rows", config.id);
  }
  if (list.external_meta && list.inline_rows) {
    try {
      ValidateHeadersMatch(*list.external_meta, *list.inline_meta);
    } catch (const Error& e) {
      throw Wrapf(e, "reference list {}: {}", config.id, e.Text());
    }
  }
  return list;
}

// The position of the first header column of the type, or -1.
int FindColumnIndex(const ReferenceListMeta& meta, const ColumnTypeBase& type) {
  for (size_t i = 0; i < meta.header.size(); ++i) {
    // If a type occurs twice in the header, the first column wins.
    if (meta.header[i].type.Equals(type)) return static_cast<int>(i);
  }
  return -1;
}

// Rows can be shorter than the header, so the width is checked on each access. The column must not
// be negative, so callers reject -1 from FindColumnIndex first. Numbers in the message count from
// one: row 0 with a single cell, asked for column 1, reports row 1 and column 2.
const Json& Cell(const std::vector<Row>& rows, size_t row, int column) {
  if (static_cast<size_t>(column) >= rows[row].size()) {
    throw Errorf("reference list row {} has no cell for column {}", row + 1, column + 1);
  }
  return rows[row][column];
}

ColumnData ExtractColumn(const ReferenceListMeta& meta, const std::vector<Row>& rows,
                         const ColumnTypeBase& column) {
  int index = FindColumnIndex(meta, column);
  if (index < 0) throw Error("column type not found in header");
  ColumnData data;
  data.cells.reserve(rows.size());
  // One short row fails the whole column; no rows are skipped, so cells keep the row order and
  // count.
  for (size_t r = 0; r < rows.size(); ++r) data.cells.push_back(Cell(rows, r, index));
  data.attributes = meta.header[index].attributes;
  return data;
}

// Joins both sides on the merge key, inline rows first and then external rows whose key is not
// inline. With external a=1, b=2 and inline b=5, c=6 the cells are 5, 6, 1. A key repeated within
// one side gives a cell for each of its rows, all holding the last value stored for that key.
ColumnData MergeAndExtractColumn(const RefList& list, const ColumnTypeBase& column,
                                 const ColumnTypeBase& merge_key) {
  const ReferenceListMeta& ext_meta = *list.external_meta;
  const ReferenceListMeta& inl_meta = *list.inline_meta;
  // All four positions are resolved before any row is read, because each side has its own column
  // order and Cell needs valid indexes.
  int ext_key = FindColumnIndex(ext_meta, merge_key);
  if (ext_key < 0) throw Error("merge key column type not found in external header");
  int ext_col = FindColumnIndex(ext_meta, column);
  if (ext_col < 0) throw Error("requested column type not found in external header");
  int inl_key = FindColumnIndex(inl_meta, merge_key);
  if (inl_key < 0) throw Error("merge key column type not found in inline header");
  int inl_col = FindColumnIndex(inl_meta, column);
  if (inl_col < 0) throw Error("requested column type not found in inline header");

  const std::vector<Row>& ext_rows = *list.external_rows;
  const std::vector<Row>& inl_rows = *list.inline_rows;
  std::vector<std::string> ext_keys;
  std::vector<std::string> inl_keys;
  std::unordered_map<std::string, Json> values;
  for (size_t r = 0; r < ext_rows.size(); ++r) {
    // Cells can be of any JSON kind, so keys are compared by their formatted text.
    ext_keys.push_back(platform::text::FormatValue(Cell(ext_rows, r, ext_key)));
    values[ext_keys.back()] = Cell(ext_rows, r, ext_col);
  }
  std::set<std::string> inline_key_set;
  for (size_t r = 0; r < inl_rows.size(); ++r) {
    inl_keys.push_back(platform::text::FormatValue(Cell(inl_rows, r, inl_key)));
    // Inline rows must be stored after the external ones: the assignment overwrites, which is how
    // b changes from 2 to 5 in the example above.
    values[inl_keys.back()] = Cell(inl_rows, r, inl_col);
    inline_key_set.insert(inl_keys.back());
  }
  ColumnData data;
  // Walks the key vectors rather than the map, whose iteration order is unspecified; this keeps
  // the order of rows from each side.
  for (const auto& key : inl_keys) data.cells.push_back(values[key]);
  for (const auto& key : ext_keys) {
    if (inline_key_set.count(key) == 0) data.cells.push_back(values[key]);
  }
  // The external header supplies the attributes even though inline cells take precedence;
  // attributes on the inline column have no effect in a merge.
  data.attributes = ext_meta.header[ext_col].attributes;
  return data;
}

}  // namespace

// Each of these functions hands out one object that is never destroyed. The registry stores its
// address, so the reference stays valid and the same on every call.
const TypedColumnType<std::string>& ReferenceListColumnTypeToken() {
  static const auto* const kType = new TypedColumnType<std::string>("token", ToString);
  return *kType;
}

const TypedColumnType<double>& ReferenceListColumnTypeTokenFrequencyWeight() {
  static const auto* const kType = new TypedColumnType<double>("tokenfrequencyweight", ToFloat);
  return *kType;
}

// Converts cells just as the token type does, but is a separate object, so the two can be told
// apart by address.
const TypedColumnType<std::string>& ReferenceListColumnTypeMapping() {
  static const auto* const kType = new TypedColumnType<std::string>("mapping", ToString);
  return *kType;
}

// The match is exact, including case. The result refers to the registered object, not to a copy.
ReferenceListColumnType ReferenceListColumnType::UnmarshalText(std::string_view name) {
  const auto& types = ColumnTypes();
  auto it = types.find(name);
  if (it == types.end()) throw Errorf("invalid reference list column type: {}", name);
  return ReferenceListColumnType(*it->second);
}

std::string ReferenceListColumnType::MarshalText() const {
  for (const auto& [name, type] : ColumnTypes()) {
    // Compares addresses, not names, so only the registered objects can be turned back into text;
    // any other type throws.
    if (type == inner_) return name;
  }
  throw Error("invalid reference list column type");
}

ReferenceListMeta DecodeReferenceListMeta(const Json& value) {
  decode::RequireObject(value, "reference list meta");
  ReferenceListMeta meta;
  const Json& header = decode::List(value, "header");
  for (size_t i = 0; i < header.size(); ++i) {
    const Json& column = header[i];
    decode::RequireObject(column, "reference list column");
    const Json* type = decode::Member(column, "type");
    // Member returns nullptr for null too, so "type": null is reported the same way as no type.
    // Columns count from one in the message.
    if (type == nullptr) throw Errorf("reference list column {} has no type", i + 1);
    if (!type->is_string()) {
      throw Errorf("cannot read {} into a reference list column type: expected a string",
                   type->type_name());
    }
    ReferenceListColumn decoded;
    decoded.type = ReferenceListColumnType::UnmarshalText(type->get_ref<const std::string&>());
    // Optional: without the member the column keeps its default attributes.
    if (const Json* attributes = decode::Member(column, "attributes")) {
      decode::RequireObject(*attributes, "attributes");
      decoded.attributes = Attributes(*attributes);
    }
    meta.header.push_back(std::move(decoded));
  }
  return meta;
}

// Checks only the shape of each member. Whether rows, header and external source fit together is
// decided later, in ProcessRefListConfig.
ReferenceListConfig DecodeReferenceListConfig(const Json& value) {
  decode::RequireObject(value, "reference list");
  ReferenceListConfig config;
  config.id = decode::String(value, "id");
  config.external = decode::String(value, "external");
  config.meta = DecodeMetaMember(value);
  config.rows = DecodeRows(value);
  return config;
}

LoadedReferenceList DecodeReferenceListFile(std::string_view text) {
  platform::json::ParseOptions options;
  // Makes external cells floats, as ReadConfig does for inline ones, so both sides of a merge hold
  // the same kind of number.
  options.numbers_as_float = true;
  Json file = platform::json::Parse(text, options);
  decode::RequireObject(file, "reference list file");
  LoadedReferenceList loaded;
  loaded.meta = DecodeMetaMember(file);
  // Assigned only if the member is there, since DecodeRows alone would turn a missing member into
  // an empty list.
  if (decode::Member(file, "rows") != nullptr) loaded.rows = DecodeRows(file);
  return loaded;
}

// Splits at every '@' and wants exactly two non-empty parts. "words.json@3" gives "words.json" and
// "3", "words.json" gives one part and "a@b@c" three, which are both refused, and "@3" fails for
// its empty filename.
ExternalReference ParseExternal(std::string_view reference) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = reference.find('@', start);
    // With no further '@' the length is npos, which takes the rest of the text as the last part.
    parts.push_back(reference.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  const std::string quoted = platform::text::Quote(reference);
  if (parts.size() != 2) {
    throw Errorf("invalid external reference format {}: expected 'filename@version'", quoted);
  }
  if (parts[0].empty()) {
    throw Errorf("invalid external reference {}: filename cannot be empty", quoted);
  }
  if (parts[1].empty()) {
    throw Errorf("invalid external reference {}: version cannot be empty", quoted);
  }
  return ExternalReference{std::string(parts[0]), std::string(parts[1])};
}

std::shared_ptr<const RefListLoader> NewRefListLoader(const platform::context::Context& ctx) {
  const char* local_env = std::getenv("REFLIST_LOCAL_PATH");
  const char* s3_env = std::getenv("REFLIST_S3_PATH");
  // getenv returns null for an unset variable, and a std::string must not be built from null. An
  // unset and an empty variable thus mean the same.
  std::string local = local_env ? local_env : "";
  std::string s3 = s3_env ? s3_env : "";
  if (!local.empty() && !s3.empty()) {
    // The local loader is listed ahead of the S3 one; the order of this vector is what
    // FallbackLoader receives.
    std::vector<std::shared_ptr<const RefListLoader>> loaders{std::make_shared<LocalLoader>(local),
                                                              NewS3Loader(ctx, s3)};
    return std::make_shared<FallbackLoader>(std::move(loaders));
  }
  if (!local.empty()) return std::make_shared<LocalLoader>(local);
  if (!s3.empty()) return NewS3Loader(ctx, s3);
  // No loader is not an error yet: ProcessRefListConfig throws only when a list names an external
  // source.
  return nullptr;
}

// Loads everything up front, so load and header errors appear here and not at the first lookup.
// The loader is not captured, so the returned callable does no loading of its own.
RefListProvider CreateRefListProvider(const platform::context::Context& ctx,
                                      const std::vector<ReferenceListConfig>& lists,
                                      std::shared_ptr<const RefListLoader> loader) {
  // Held by shared_ptr so that copies of the returned callable share one set of lists, which
  // nothing changes after the loop.
  auto loaded = std::make_shared<std::map<std::string, RefList>>();
  for (const auto& config : lists) {
    // A list that repeats an earlier ID replaces it in the map, but both are loaded and checked.
    RefList list = ProcessRefListConfig(ctx, config, loader.get());
    (*loaded)[config.id] = std::move(list);
  }
  return [loaded](const std::string& list_id, const ColumnTypeBase& column,
                  const ColumnTypeBase& merge_key) -> ColumnData {
    auto it = loaded->find(list_id);
    if (it == loaded->end()) throw Errorf("invalid reference list {}", list_id);
    const RefList& list = it->second;
    // The order of these tests decides the source: external only, then both, then inline only. The
    // merge key matters only in the second case.
    if (!list.inline_rows) return ExtractColumn(*list.external_meta, *list.external_rows, column);
    if (list.external_rows) return MergeAndExtractColumn(list, column, merge_key);
    return ExtractColumn(*list.inline_meta, *list.inline_rows, column);
  };
}

}  // namespace ozt::config
