// Fuzzes the reader of the compressed graph's JSON form, as entity headers hold it. The reader
// succeeds or throws an Error; a graph it accepts answers every query without failing, its written
// form reads back to the same text, and the operations the core runs on a stored graph (removing
// nodes, compressing, splitting, merging) work on it without failing.
//
// Build: make fuzz; run: make fuzz-run, or build/fuzz/fuzz/cbgc_graph_fuzz fuzz/corpus/...
#include <set>

#include "fuzz/graph_fuzz.h"
#include "graph/cbgc/graph.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace cbgc = graph::cbgc;
  // The input's length picks the decode hooks, so that skipping members is fuzzed too.
  graph::DecodeHooks hooks;
  if (size & 1) hooks.push_back(cbgc::SkipEdges);
  if (size & 2) hooks.push_back(cbgc::SkipCliques);
  if (size & 4) hooks.push_back(cbgc::SkipDuplicates);
  std::string written;
  auto g = fuzz::ReadCheckedGraph(
      fuzz::Text(data, size), hooks, [] { return cbgc::NewGraph(); }, written);
  if (!g) return 0;
  // Graph queries report no errors: anything thrown here escapes as a finding.
  (void)g->Cliques();
  std::vector<std::string> nodes = g->Nodes();
  if (!nodes.empty()) {
    const std::string& gone = nodes[size % nodes.size()];
    graph::RulesPerGroup rules_per_group;
    for (const auto& [group, lists] : g->Duplicates()) rules_per_group[group] = {"R", "r", "q"};
    g->RemoveNodes(rules_per_group, {gone});
    if (g->HasNode(gone)) fuzz::Finding("removed node still there", gone);
  }
  g->ForceCompress();
  std::vector<std::shared_ptr<graph::Graph>> parts = g->Split();
  std::shared_ptr<graph::Graph> whole = parts.front();
  for (size_t i = 1; i < parts.size(); ++i) whole = whole->Merge(*parts[i]);
  std::set<std::string> distinct(nodes.begin(), nodes.end());
  if (whole->NodeCount() + (nodes.empty() ? 0 : 1) != distinct.size()) {
    fuzz::Finding("split and merged graph lost or gained nodes", written);
  }
  (void)whole->Edges();
  return 0;
}
