// Fuzzes the reader of entity headers (line 1 of every entity file) in both graph forms, with and
// without the hooks that skip large graph members. The reader succeeds or throws an Error; a
// header it accepts answers every graph query without failing, its written form reads back to the
// same text, and the graph operations the core runs on a stored entity work on its graph.
//
// Build: make fuzz; run: make fuzz-run, or build/fuzz/fuzz/entity_header_fuzz fuzz/corpus/...
#include "core/pkg/model/header.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string Write(const core::model::EntityHeader& h) {
  platform::json::Writer w;
  h.MarshalJSONTo(w);
  return w.Take();
}

std::shared_ptr<core::model::EntityHeader> Read(std::string_view text,
                                                const graph::DecodeHooks& hooks) {
  auto h = core::model::NewEntityHeader();
  graph::Decoder in(text, hooks);
  h->UnmarshalJSONFrom(in);
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const graph::DecodeHooks kSkipEdges = core::model::SkipEdges();
  std::string_view text = fuzz::Text(data, size);
  // The input's length picks whether large members may be skipped.
  const graph::DecodeHooks& hooks = size % 2 ? kSkipEdges : graph::DecodeHooks{};
  std::shared_ptr<core::model::EntityHeader> h;
  if (!fuzz::Reads([&] { h = Read(text, hooks); })) return 0;

  // Graph queries report no errors: anything thrown here escapes as a finding.
  fuzz::CheckQueries(*h);
  fuzz::CheckWrittenReadsBack(*h, Write, [](const std::string& out) { return Read(out, {}); });

  std::vector<std::string> nodes = h->Nodes();
  if (!nodes.empty()) h->RemoveNodes({}, {nodes[size % nodes.size()]});
  std::shared_ptr<graph::Graph> g = h->Compress();
  for (const std::shared_ptr<graph::Graph>& part : g->Split()) {
    if (part != g) g = g->Merge(*part);
  }
  (void)g->Edges();
  return 0;
}
