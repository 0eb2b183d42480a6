// What the graph fuzz targets share: reading a graph's JSON form and the checks every graph the
// reader accepts must pass.
#pragma once

#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "graph/decoder.h"
#include "platform/json/json.h"

namespace fuzz {

// A graph of the type make_graph() makes, read from text with hooks; null when the reader refuses
// the text. A graph it accepts answers its queries (CheckQueries), and its written form reads back
// to the same text, which is left in written.
template <typename MakeGraph>
auto ReadCheckedGraph(std::string_view text, const graph::DecodeHooks& hooks, MakeGraph make_graph,
                      std::string& written) -> decltype(make_graph()) {
  auto g = make_graph();
  if (!Reads([&] {
        graph::Decoder in(text, hooks);
        g->UnmarshalJSONFrom(in);
      })) {
    return nullptr;
  }
  CheckQueries(*g);
  auto write = [](const auto& value) {
    platform::json::Writer w;
    value.MarshalJSONTo(w);
    return w.Take();
  };
  written = CheckWrittenReadsBack(*g, write, [&](const std::string& out) {
    auto back = make_graph();
    graph::Decoder in(out);
    back->UnmarshalJSONFrom(in);
    return back;
  });
  return g;
}

}  // namespace fuzz
