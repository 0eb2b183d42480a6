// An edge as the compressed graph hands it out: two node IDs, a rule ID and a score.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "graph/graph.h"

namespace graph::cbgc {

class Edge final : public graph::Edge {
 public:
  Edge(std::string a, std::string b, std::string rule_id, uint8_t score)
      : a_(std::move(a)), b_(std::move(b)), rule_id_(std::move(rule_id)), score_(score) {}

  std::tuple<std::string, std::string, std::string> ABR() const override {
    return {a_, b_, rule_id_};
  }
  uint8_t Score() const override { return score_; }

  const std::string& A() const { return a_; }
  const std::string& B() const { return b_; }
  const std::string& RuleID() const { return rule_id_; }

 private:
  std::string a_;
  std::string b_;
  std::string rule_id_;
  uint8_t score_;
};

inline std::shared_ptr<Edge> NewEdge(std::string a, std::string b, std::string rule_id,
                                     uint8_t score) {
  return std::make_shared<Edge>(std::move(a), std::move(b), std::move(rule_id), score);
}

}  // namespace graph::cbgc
