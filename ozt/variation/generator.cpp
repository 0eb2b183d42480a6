/*
 * Builds the variations of one token by running the configured strategies over a shared set that
 * starts with the token itself.
 */
#include <string>

#include "ozt/variation/variation.h"

namespace ozt::variation {

std::vector<std::string> Generator::GenerateWithFormat(std::string_view token,
                                                       std::string_view format) const {
  if (token.empty()) return {};
  Set set(config_.phonetic_algorithms);
  set.Add(token);
  // Each strategy receives the original token, not earlier variations; their order decides which
  // raw text is kept for a code.
  for (const Strategy& strategy : config_.strategies) strategy(token, set);
  if (format == "raw") return set.ToSliceRaw();
  return set.ToSliceEncoded();
}

std::vector<std::string> Generator::Generate(std::string_view token) const {
  return GenerateWithFormat(token, "encoded");
}

Generator NewGenerator(Config config) { return Generator(std::move(config)); }

}  // namespace ozt::variation
