// Fuzzes the reader of the compressed graph's JSON form, as entity headers hold it. The reader
// succeeds or throws an Error; a graph it accepts answers every query without failing, and its
// written form reads back to the same text.
//
// Build: make fuzz; run: make fuzz-run, or build/fuzz/fuzz/cbgc_graph_fuzz fuzz/corpus/...
#include "fuzz/fuzz_support.h"
#include "graph/cbgc/graph.h"

namespace {

std::string Write(const graph::cbgc::Graph& g) {
  platform::json::Writer w;
  g.MarshalJSONTo(w);
  return w.Take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace cbgc = graph::cbgc;
  std::string_view text = fuzz::Text(data, size);
  // The input's length picks the decode hooks, so that skipping members is fuzzed too.
  graph::DecodeHooks hooks;
  if (size & 1) hooks.push_back(cbgc::SkipEdges);
  if (size & 2) hooks.push_back(cbgc::SkipCliques);
  if (size & 4) hooks.push_back(cbgc::SkipDuplicates);
  auto g = cbgc::NewGraph();
  if (!fuzz::Reads([&] {
        graph::Decoder in(text, hooks);
        g->UnmarshalJSONFrom(in);
      })) {
    return 0;
  }
  // Graph queries report no errors: anything thrown here escapes as a finding.
  (void)g->Edges();
  (void)g->Duplicates();
  (void)g->ConnectedComponents();
  (void)g->Cliques();
  for (const std::string& id : g->Nodes()) {
    if (!g->HasNode(id)) fuzz::Finding("node listed but not found", id);
  }

  std::string written = Write(*g);
  auto back = cbgc::NewGraph();
  if (!fuzz::Reads([&] {
        graph::Decoder in(written);
        back->UnmarshalJSONFrom(in);
      })) {
    fuzz::Finding("written graph cannot be read back", written);
  }
  if (std::string again = Write(*back); again != written) {
    fuzz::Finding("graph changed on its way back", written, again);
  }
  return 0;
}
