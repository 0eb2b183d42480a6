// The component factory: turns the component records of the rule configuration into live
// components by their type names. The registries are fixed tables; an unknown type name fails with
// "<kind> not found" and a constructor error E with "could not create <kind>: E", and the loops
// below put "<type> (<id>): " in front.
//
// Comparers and matchers may name others of their kind by ID, so they are built in dependency
// order through a recursive provider; a reference to an unconfigured ID, or a cycle, fails with
// "<kind> {} does not exist". Tokenizers and transformers are built in configuration order. All of
// it runs while the engine is built; the tables are read-only afterwards.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ozt/comparer/comparer.h"
#include "ozt/config/attributes.h"
#include "ozt/config/config.h"
#include "ozt/config/reflist.h"
#include "ozt/debug/debug.h"
#include "ozt/matcher/matcher.h"
#include "ozt/pin/pin.h"
#include "ozt/resolver/resolver.h"
#include "ozt/tokenizer/tokenizer.h"
#include "ozt/transformer/transformer.h"
#include "platform/context/context.h"

namespace ozt::factory {

using ComparerTable = std::map<std::string, std::shared_ptr<const comparer::Comparer>>;
using MatcherTable = std::map<std::string, std::shared_ptr<const matcher::Matcher>>;
using TokenizerTable = std::map<std::string, std::shared_ptr<const tokenizer::Tokenizer>>;
using ResolverTable = std::map<std::string, resolver::Resolver>;
using TransformerTable = std::map<std::string, std::shared_ptr<transformer::Transformer>>;
// Transformer ID -> its output pins, each wrapped as a cached pin.
using PinTable = std::map<std::string, pin::Pins>;

ComparerTable CreateComparers(const std::vector<config::ComparerConfig>& records,
                              const debug::ComparerProvider& debuggers);

// The resolver and comparer providers handed to the constructors fail with "invalid resolver {}"
// and "invalid comparer {}".
MatcherTable CreateMatchers(const std::vector<config::MatcherConfig>& records,
                            const ResolverTable& resolvers, const ComparerTable& comparers,
                            const tokenizer::Provider& tokenizers,
                            const config::RefListProvider& ref_lists);

// The matcher registry: "token", "idlist", "simple" and "orempty". id names the matcher in the
// log lines of its kind.
std::shared_ptr<const matcher::Matcher> CreateMatcher(
    const std::string& type, const std::string& id, const resolver::Provider& resolvers,
    const tokenizer::Provider& tokenizers, const comparer::Provider& comparers,
    const config::RefListProvider& ref_lists, const matcher::Provider& matchers,
    const config::Attributes& attributes);

// The tokenizer registry: "none", "word" and "regex".
std::shared_ptr<const tokenizer::Tokenizer> CreateTokenizer(const std::string& type,
                                                            const config::Attributes& attributes);

// Gives the tokenizer of the table, or fails with "invalid tokenizer {}".
tokenizer::Provider CreateTokenizerProvider(TokenizerTable tokenizers);

struct Transformers {
  TransformerTable transformers;
  PinTable output_pins;
};

// Builds every transformer in configuration order and wraps each of its output pins, asked once
// right after construction, as a cached pin. A later record with an ID replaces the earlier one.
Transformers CreateTransformers(const std::vector<config::TransformerConfig>& records,
                                const tokenizer::Provider& tokenizers,
                                const config::RefListProvider& ref_lists,
                                const debug::TransformerProvider& debuggers);

// Loads and checks every reference list (through loader, which may be null) and gives the
// provider over them.
config::RefListProvider CreateRefListProvider(const platform::context::Context& ctx,
                                              const std::vector<config::ReferenceListConfig>& lists,
                                              std::shared_ptr<const config::RefListLoader> loader);

}  // namespace ozt::factory
