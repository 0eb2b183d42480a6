// Edges that the assembly is about to add to a target graph, and the filters that decide which of
// them are added.
//
// An ExtendedEdge knows, for each of its ends, the stored entity holding the record that end
// duplicates (absent when it duplicates none). Two ends that duplicate records of one entity are
// already tied to it by duplicate relations, so a link edge between them adds nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/pkg/model/entity.h"
#include "graph/cbgc/edge.h"
#include "graph/graph.h"

namespace core::assemble::edgefilter {

// The rule of the links between the records of one batch and between versions of one record.
inline constexpr std::string_view kStaticRule = "STATIC";

class ExtendedEdge final : public graph::Edge {
 public:
  ExtendedEdge(graph::cbgc::Edge edge, std::shared_ptr<const model::Entity> a_duplicate_of,
               std::shared_ptr<const model::Entity> b_duplicate_of)
      : edge_(std::move(edge)),
        a_duplicate_of_(std::move(a_duplicate_of)),
        b_duplicate_of_(std::move(b_duplicate_of)) {}

  std::tuple<std::string, std::string, std::string> ABR() const override { return edge_.ABR(); }
  uint8_t Score() const override { return edge_.Score(); }

  const std::shared_ptr<const model::Entity>& ADuplicateOf() const { return a_duplicate_of_; }
  const std::shared_ptr<const model::Entity>& BDuplicateOf() const { return b_duplicate_of_; }

 private:
  graph::cbgc::Edge edge_;                               // the two ends, rule and score
  std::shared_ptr<const model::Entity> a_duplicate_of_;  // entity of a's original, may be absent
  std::shared_ptr<const model::Entity> b_duplicate_of_;  // entity of b's original, may be absent
};

std::shared_ptr<ExtendedEdge> NewExtendedEdge(std::string a, std::string b, std::string rule_id,
                                              uint8_t score,
                                              std::shared_ptr<const model::Entity> a_duplicate_of,
                                              std::shared_ptr<const model::Entity> b_duplicate_of);

// True keeps the edge.
using Filter = std::function<bool(const graph::Edge&)>;

// Keeps edges of the rule "STATIC" (batch and version links).
bool Static(const graph::Edge& edge);
// Drops only an ExtendedEdge whose two ends duplicate records of the same entity.
bool NonDuplicates(const graph::Edge& edge);
// Keeps an edge when one of the filters keeps it, asking them in order.
Filter Any(std::vector<Filter> filters);
// The edges that the filter keeps, in list order.
graph::EdgeList FilterEdges(const graph::EdgeList& edges, const Filter& filter);

}  // namespace core::assemble::edgefilter
