/*
 * Answers the entity fields that need an object built: GraphRecords converts the API records,
 * while each insights field gets a fresh object that points at the entity's own lists.
 */
#include "server/graph/entity_resolvers.h"

#include "server/graph/insights_resolvers.h"

namespace server::graph {

namespace model = gen::model;

gen::RefList<model::Record> entityResolver::Records(const gen::Context&, const model::Entity& obj) {
  return GraphRecords(obj.APIRecords);
}

gen::Ref<model::EdgeInsights> entityResolver::EdgeInsights(const gen::Context&,
                                                           const model::Entity& obj) {
  // Only the outer object is new. Its lists stay shared with the entity, so nothing may modify
  // them through it.
  auto out = std::make_shared<model::EdgeInsights>();
  out->APIEdges = obj.Edges;
  out->APIDuplicates = obj.Duplicates;
  return out;
}

gen::Ref<model::RecordInsights> entityResolver::RecordInsights(const gen::Context&,
                                                               const model::Entity& obj) {
  auto out = std::make_shared<model::RecordInsights>();
  out->APIRecords = obj.APIRecords;
  return out;
}

}  // namespace server::graph
