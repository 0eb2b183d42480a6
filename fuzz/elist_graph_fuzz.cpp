// Fuzzes the reader of the edge-list graph's JSON form (records by reference, edges as strings),
// as entity headers hold it. The reader succeeds or throws an Error; a graph it accepts answers
// every query without failing, and its written form reads back to the same text.
//
// Build: make fuzz; run: make fuzz-run, or build/fuzz/fuzz/elist_graph_fuzz fuzz/corpus/...
#include "fuzz/fuzz_support.h"
#include "graph/elist/graph.h"

namespace {

std::string Write(const graph::elist::Graph& g) {
  platform::json::Writer w;
  g.MarshalJSONTo(w);
  return w.Take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace elist = graph::elist;
  std::string_view text = fuzz::Text(data, size);
  // The input's length picks the decode hooks, so that skipping members is fuzzed too.
  graph::DecodeHooks hooks;
  if (size & 1) hooks.push_back(elist::SkipEdges);
  if (size & 2) hooks.push_back(elist::SkipDuplicates);
  auto g = elist::NewGraph();
  if (!fuzz::Reads([&] {
        graph::Decoder in(text, hooks);
        g->UnmarshalJSONFrom(in);
      })) {
    return 0;
  }
  // Graph queries report no errors: anything thrown here escapes as a finding.
  fuzz::CheckQueries(*g);
  fuzz::CheckWrittenReadsBack(*g, Write, [](const std::string& out) {
    auto back = elist::NewGraph();
    graph::Decoder in(out);
    back->UnmarshalJSONFrom(in);
    return back;
  });
  return 0;
}
