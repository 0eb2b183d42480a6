// The entity fields answered by resolvers: its records in API form and the objects of its record
// and edge insights, which share the entity's lists. None of them calls the dispatcher.
#pragma once

#include "server/graph/generated/resolvers.h"

namespace server::graph {

namespace gen = server::graph::generated;

class entityResolver : public gen::EntityResolver {
 public:
  gen::RefList<gen::model::Record> Records(const gen::Context& ctx,
                                           const gen::model::Entity& obj) override;
  gen::Ref<gen::model::EdgeInsights> EdgeInsights(const gen::Context& ctx,
                                                  const gen::model::Entity& obj) override;
  gen::Ref<gen::model::RecordInsights> RecordInsights(const gen::Context& ctx,
                                                      const gen::model::Entity& obj) override;
};

}  // namespace server::graph
