// Fuzzes the readers of record references and of the strings built from them (edge strings and
// duplicate keys of both graph forms), which stored headers and pending updates hold. Each reader
// succeeds or throws an Error; a reference it accepts reads back the same from its written form.
//
// Build: make fuzz; run: make fuzz-run, or build/fuzz/fuzz/record_reference_fuzz fuzz/corpus/...
#include "fuzz/fuzz_support.h"
#include "graph/elist/graph.h"
#include "plugin-api/record_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  plugin_api::RecordRef ref;
  if (fuzz::Reads([&] { ref = plugin_api::ParseRecordID(text); })) {
    plugin_api::RecordRef back =
        plugin_api::ParseRecordID(plugin_api::NewRecordIDWithVersion(ref.ID, ref.Version));
    if (back != ref) fuzz::Finding("record reference changed on its way back", text);
    if (plugin_api::ParseRecordID(plugin_api::NewRecordID(ref.ID, ref.Version)) != ref) {
      fuzz::Finding("short record reference changed on its way back", text);
    }
  }
  fuzz::Reads([&] { plugin_api::ParseRecordIDWithOptionalVersion(text); });
  fuzz::Reads([&] { plugin_api::ValidateRecordID(text); });
  fuzz::Reads([&] { plugin_api::ValidateRecordReference(text); });
  fuzz::Reads([&] { plugin_api::ParseEdge(text); });
  fuzz::Reads([&] { plugin_api::ParseDuplicateKey(text); });
  fuzz::Reads([&] { graph::elist::UnmarshalEdge(text); });
  fuzz::Reads([&] { graph::elist::UnmarshalDuplicateKey(text); });
  return 0;
}
