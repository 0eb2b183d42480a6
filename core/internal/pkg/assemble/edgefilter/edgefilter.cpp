/*
 * Builds edges that carry the duplicated entity of each end, and supplies predicates that can be
 * joined with Any and run over an edge list by FilterEdges.
 */
#include "core/internal/pkg/assemble/edgefilter/edgefilter.h"

namespace core::assemble::edgefilter {

std::shared_ptr<ExtendedEdge> NewExtendedEdge(std::string a, std::string b, std::string rule_id,
                                              uint8_t score,
                                              std::shared_ptr<const model::Entity> a_duplicate_of,
                                              std::shared_ptr<const model::Entity> b_duplicate_of) {
  return std::make_shared<ExtendedEdge>(
      graph::cbgc::Edge(std::move(a), std::move(b), std::move(rule_id), score),
      std::move(a_duplicate_of), std::move(b_duplicate_of));
}

bool Static(const graph::Edge& edge) { return std::get<2>(edge.ABR()) == kStaticRule; }

bool NonDuplicates(const graph::Edge& edge) {
  // Edges of another type carry no duplicate information, so the cast gives null and they are
  // kept.
  const auto* extended = dynamic_cast<const ExtendedEdge*>(&edge);
  if (extended == nullptr) return true;
  const auto& a = extended->ADuplicateOf();
  const auto& b = extended->BDuplicateOf();
  // Entities are compared by ID, not by pointer, and one absent entity is enough to keep the edge.
  return !(a && b && a->ID == b->ID);
}

Filter Any(std::vector<Filter> filters) {
  return [filters = std::move(filters)](const graph::Edge& edge) {
    // The first filter that agrees ends the search; an empty list falls through to false and drops
    // each edge.
    for (const Filter& filter : filters) {
      if (filter(edge)) return true;
    }
    return false;
  };
}

graph::EdgeList FilterEdges(const graph::EdgeList& edges, const Filter& filter) {
  graph::EdgeList kept;
  for (const graph::EdgePtr& edge : edges) {
    if (filter(*edge)) kept.push_back(edge);
  }
  return kept;
}

}  // namespace core::assemble::edgefilter
