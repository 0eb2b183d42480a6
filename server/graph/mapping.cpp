/*
 * Converts between what the GraphQL executor works with and what the dispatcher takes and returns.
 * For a query, getQueriedFields walks the client's selection into dotted paths, and
 * fieldsToFeatures turns those into flags that say which parts of an entity are wanted. On the way
 * back, mapToCustomerEntity keeps the core records undecoded behind shared pointers, and
 * mapToCustomerRecordList decodes such a list into model records. The functions keep no state
 * between calls, and input they refuse is reported by throwing.
 */
#include "server/graph/mapping.h"

#include <fmt/format.h>

#include <string_view>

#include "platform/errors/errors.h"
#include "platform/graphql/execution/collect_fields.h"
#include "platform/graphql/execution/execute.h"

namespace server::graph {
namespace {

namespace execution = platform::graphql::execution;

// Walks depth first and appends to out, joining names with dots. A selection of entity { records {
// id } } gives "entity", "entity.records" and "entity.records.id". A field without a selection
// ends the recursion, since it has no subfields to collect.
void getNestedPaths(const execution::OperationContext& op, const execution::FieldList& fields,
                    const std::string& prefix, std::vector<std::string>& out) {
  // No object type is known here, hence the nullptr below; with type conditions ignored, fields
  // inside a fragment are listed whichever type the fragment names.
  const execution::CollectOptions options{.ignore_type_conditions = true};
  for (const execution::CollectedField& f : fields) {
    std::string path = prefix.empty() ? f.name : prefix + "." + f.name;
    out.push_back(path);
    getNestedPaths(op, execution::CollectSubfields(op, nullptr, f, options), path, out);
  }
}

// The size test must come first: the subtraction is unsigned and would wrap for a short s, making
// substr throw.
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// The record input's "id" text, or nullptr when it has none.
const api::Json* FindID(const api::Json& data) {
  auto it = data.find("id");
  return it != data.end() && it->is_string() ? &*it : nullptr;
}

std::optional<api::TimePoint> ToTimePoint(const std::optional<gen::model::Time>& t) {
  if (!t) return std::nullopt;
  return t->ToTimePoint();
}

}  // namespace

std::vector<std::string> getQueriedFields(const gen::Context& ctx) {
  // Held as a shared_ptr so that the operation outlives the walk below, which works on a plain
  // reference to it.
  std::shared_ptr<const execution::OperationContext> op = execution::GetOperationContext(ctx);
  const execution::FieldCall* call = execution::CurrentField(ctx);
  if (op == nullptr || call == nullptr) {
    throw platform::errors::Error("could not resolve GraphQL OperationContext");
  }
  std::vector<std::string> out;
  getNestedPaths(*op, call->CollectSubfields(nullptr, {.ignore_type_conditions = true}), "", out);
  return out;
}

// A rule matches a path that ends in its name under "entity" or "entities". Rules marked by_prefix
// also match further down: "entity.edgeInsights.count" alone sets EntityEdges, because the edge
// insights are computed from the edges.
api::Features fieldsToFeatures(const std::vector<std::string>& paths) {
  struct Rule {
    std::optional<bool> api::Features::*flag;
    std::string_view name;
    bool by_prefix;  // any field below it counts too
  };
  static constexpr Rule kRules[] = {
      {&api::Features::EntityConsistency, "consistency", false},
      {&api::Features::EntityDuplicates, "duplicates", false},
      {&api::Features::EntityEdges, "edges", false},
      {&api::Features::EntityEdges, "edgeInsights", true},
      {&api::Features::EntityHits, "hits", false},
      {&api::Features::EntityHitScore, "hitScore", false},
      {&api::Features::EntityRecords, "records", false},
      {&api::Features::EntityRecords, "recordInsights", true},
      {&api::Features::EntityScore, "score", false},
  };
  api::Features features;
  // Clears the flags in a pass of its own, so that none stays unset. EntityEdges and EntityRecords
  // have two rules each; clearing inside the next loop would let the second rule wipe out a true
  // set by the first.
  for (const Rule& rule : kRules) features.*rule.flag = false;
  for (const Rule& rule : kRules) {
    const std::string many = fmt::format("entities.{}", rule.name);
    const std::string one = fmt::format("entity.{}", rule.name);
    for (const std::string& p : paths) {
      bool hit = EndsWith(p, many) || EndsWith(p, one) ||
                 (rule.by_prefix && (Contains(p, many) || Contains(p, one)));
      if (hit) {
        features.*rule.flag = true;
        break;
      }
    }
  }
  return features;
}

std::vector<api::Record> prepareForSubmission(std::vector<api::Json> records) {
  std::vector<api::Record> out;
  out.reserve(records.size());
  for (api::Json& data : records) {
    // An input that is not an object, or whose id is not a string, is treated like one without an
    // id.
    const api::Json* id = data.is_object() ? FindID(data) : nullptr;
    if (id == nullptr) throw platform::errors::Error("a record input has no id");
    const std::string& text = id->get_ref<const std::string&>();
    if (text.find(':') != std::string::npos) {
      throw platform::errors::Errorf("the record ID must not contain a colon, record id was: {}",
                                     text);
    }
    api::Record record;
    // text refers into data, so the ID is copied out before data is moved into the record.
    record.ID = text;
    record.Data = std::move(data);
    out.push_back(std::move(record));
  }
  return out;
}

gen::Ref<gen::model::Record> mapToCustomerRecord(const api::Record* record) {
  if (record == nullptr) return nullptr;
  return std::make_shared<const gen::model::Record>(gen::model::RecordFromJSON(record->Data));
}

// A null list gives an empty one, while a null element stays null in its place, so positions match
// the input.
gen::RefList<gen::model::Record> mapToCustomerRecordList(const gen::model::APIRecordList& records) {
  gen::RefList<gen::model::Record> out;
  if (records == nullptr) return out;
  out.reserve(records->size());
  for (const auto& r : *records) out.push_back(mapToCustomerRecord(r.get()));
  return out;
}

gen::Ref<gen::model::Entity> mapToCustomerEntity(api::Entity entity) {
  auto out = std::make_shared<gen::model::Entity>();
  out->ID = std::move(entity.ID);
  auto records = std::make_shared<std::vector<std::shared_ptr<const api::Record>>>();
  records->reserve(entity.Records.size());
  for (api::Record& r : entity.Records) {
    // Each record gets its own shared pointer to const, so later lists can refer to the same
    // record without copying its data.
    records->push_back(std::make_shared<const api::Record>(std::move(r)));
  }
  out->APIRecords = std::move(records);
  out->Edges = std::make_shared<const api::Edges>(std::move(entity.Edges));
  out->Duplicates = std::make_shared<const api::Duplicates>(std::move(entity.Duplicates));
  out->Hits = std::make_shared<const api::Hits>(std::move(entity.Hits));
  out->Consistency = entity.Consistency;
  out->Score = entity.Score;
  out->HitScore = entity.HitScore;
  return out;
}

std::vector<api::FilterCondition> mapToAPIFilterCondition(
    const std::optional<gen::FilterConditions>& conditions) {
  std::vector<api::FilterCondition> out;
  if (!conditions) return out;
  out.reserve(conditions->size());
  for (const auto& c : *conditions) {
    if (c == nullptr) throw platform::errors::Error("a filter condition is null");
    api::FilterCondition f;
    f.Path = c->Field;
    // A JSON null leaves the comparison unset, so a condition with equals: null does not test for
    // null; IsNull carries that test.
    if (!c->Equals.is_null()) f.Equals = c->Equals;
    f.IsNull = c->IsNull;
    f.StartsWith = c->StartsWith;
    f.EndsWith = c->EndsWith;
    f.LikeRegex = c->LikeRegex;
    f.LessThan = c->LessThan;
    f.LessEquals = c->LessEquals;
    f.GreaterThan = c->GreaterThan;
    f.GreaterEquals = c->GreaterEquals;
    f.After = ToTimePoint(c->After);
    f.Since = ToTimePoint(c->Since);
    f.Before = ToTimePoint(c->Before);
    f.Until = ToTimePoint(c->Until);
    f.Invert = c->Invert;
    f.CaseSensitive = c->CaseSensitive;
    out.push_back(std::move(f));
  }
  return out;
}

std::optional<api::dispatcher::EntitySortCriteria> mapToEntitySortCriteria(
    const gen::model::SortCriteria* sort) {
  if (sort == nullptr) return std::nullopt;
  api::dispatcher::EntitySortCriteria out;
  // The dispatcher's field is a closed set: an unknown text fails here with the parser's error.
  out.Field = api::dispatcher::ParseEntitySortField(sort->Field);
  // Without a direction, out keeps the default of the dispatcher's type.
  if (sort->Direction) {
    out.Direction = api::dispatcher::ParseEntitySortDirection(sort->Direction->String());
  }
  return out;
}

api::SearchParameters MapToSearchParameters(const gen::model::SearchParams* params) {
  if (params == nullptr) return api::Json::object();
  api::Json out = gen::model::ToJSON(*params);
  if (out["address"].is_null()) out["address"] = api::Json::object();
  return out;
}

}  // namespace server::graph
