// Fuzzes the reader of the edge-list graph's JSON form (records by reference, edges as strings),
// as entity headers hold it. The reader succeeds or throws an Error; a graph it accepts answers
// every query without failing, and its written form reads back to the same text.
//
// Build: make fuzz; run: make fuzz-run, or build/fuzz/fuzz/elist_graph_fuzz fuzz/corpus/...
#include "fuzz/graph_fuzz.h"
#include "graph/elist/graph.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace elist = graph::elist;
  // The input's length picks the decode hooks, so that skipping members is fuzzed too.
  graph::DecodeHooks hooks;
  if (size & 1) hooks.push_back(elist::SkipEdges);
  if (size & 2) hooks.push_back(elist::SkipDuplicates);
  std::string written;
  fuzz::ReadCheckedGraph(
      fuzz::Text(data, size), hooks, [] { return elist::NewGraph(); }, written);
  return 0;
}
