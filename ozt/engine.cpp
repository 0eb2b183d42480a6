/*
 * Builds an engine from its configuration: NewEngine creates comparers, tokenizers and
 * transformers, wires the transformers' pins, then makes resolvers, matchers, rules and rule sets,
 * finding earlier parts by ID. Transformers and resolvers draw on one table of free output pins,
 * so the order of wiring decides who gets a pin. The first failure ends the build, and the errors
 * raised here name the entry concerned. The Engine methods themselves only look up what was built,
 * with rule sets filed by type and group.
 */
#include "ozt/engine.h"

#include <map>
#include <set>
#include <string>
#include <utility>

#include "ozt/config/config.h"
#include "ozt/config/reflist.h"
#include "ozt/debug/debug.h"
#include "ozt/factory/factory.h"
#include "ozt/pin/pin.h"
#include "ozt/resolver/resolver.h"
#include "ozt/rule/rule.h"
#include "platform/errors/errors.h"

namespace ozt {
namespace {

using platform::errors::Error;
using platform::errors::Errorf;
using platform::errors::Wrapf;

// Everything the components reach through pins and providers; it lives as long as the engine.
struct Components {
  factory::ComparerTable comparers;
  factory::TokenizerTable tokenizers;
  factory::TransformerTable transformers;
  std::map<std::string, std::shared_ptr<const rule::Rule>> rules;
};

// Takes an output pin of a transformer out of the free pins, so that each feeds one consumer.
pin::Pin SelectPin(const factory::TransformerTable& transformers, factory::PinTable& free_pins,
                   const config::InputPinConfig& source) {
  // Tested first so that an unknown transformer is reported as such and not as a missing pin.
  if (transformers.count(source.source_id) == 0) {
    throw Errorf("invalid transformer {}", source.source_id);
  }
  pin::Pins& pins = free_pins[source.source_id];
  pin::Pin taken = pins.Get(source.source_pin);
  // Another input or resolver naming this pin no longer finds it in the table.
  pins.Delete(source.source_pin);
  return taken;
}

// Evaluation would recurse without end on a cycle, so one is refused before any transformer is
// configured, naming the transformer where it was found and the path around it. Only edges that
// wiring can make count: an input naming an unknown transformer or output pin fails later, with
// its own message, in list order.
void CheckValueGraphCycles(const std::vector<config::TransformerConfig>& records,
                           const factory::PinTable& output_pins) {
  std::map<std::string, const config::TransformerConfig*> by_id;
  std::vector<std::string> order;
  // Every entry of a repeated ID configures the one transformer filed under it, so the edges of
  // all its entries count.
  std::map<std::string, std::vector<std::string>> sources;
  for (const config::TransformerConfig& record : records) {
    // A repeated ID takes its place in the order at its first entry, while by_id keeps its last
    // entry, whose type the error message shows.
    if (by_id.count(record.id) == 0) order.push_back(record.id);
    by_id[record.id] = &record;
    for (const auto& [name, source] : record.input_pins) {
      // An input without a source is fed by the identity pin and adds no edge.
      if (!source) continue;
      auto pins = output_pins.find(source->source_id);
      if (pins == output_pins.end() || !pins->second.Has(source->source_pin)) continue;
      sources[record.id].push_back(source->source_id);
    }
  }
  enum class Mark { kNew, kOnPath, kDone };
  // An ID not met yet reads as kNew, because operator[] creates a zero value and kNew is the first
  // enumerator; reordering Mark would break the search.
  std::map<std::string, Mark> marks;
  struct Frame {
    std::string id;
    // Index of the next source to follow, so that a transformer resumes where it left off once a
    // source is done.
    size_t next = 0;
  };
  // Depth-first search with its own path instead of recursion, so a long chain of transformers
  // cannot exhaust the call stack. Starting in list order makes the reported cycle the same for
  // the same configuration.
  for (const std::string& start : order) {
    if (marks[start] != Mark::kNew) continue;
    std::vector<Frame> path{{start}};
    marks[start] = Mark::kOnPath;
    while (!path.empty()) {
      // Refers into path, so it is invalid after a push or pop; the branches that do either
      // continue at once.
      Frame& top = path.back();
      const std::vector<std::string>& next = sources[top.id];
      if (top.next == next.size()) {
        marks[top.id] = Mark::kDone;
        path.pop_back();
        continue;
      }
      const std::string& source = next[top.next++];
      Mark& mark = marks[source];
      // Reached before by another way and found free of cycles. Shared sources are allowed; only a
      // source still on the path closes a cycle.
      if (mark == Mark::kDone) continue;
      if (mark == Mark::kNew) {
        mark = Mark::kOnPath;
        path.push_back(Frame{source});
        continue;
      }
      // source is on the current path: the cycle runs from there to the top and back.
      std::string text;
      // Transformers that merely lead into the cycle are left out: with path a, b, c and c reading
      // from b, the text is "b -> c -> b".
      bool on_cycle = false;
      for (const Frame& frame : path) {
        on_cycle = on_cycle || frame.id == source;
        if (on_cycle) text += frame.id + " -> ";
      }
      text += source;
      // A transformer on a cycle has an input of its own, hence a record, so the lookup succeeds.
      const config::TransformerConfig& record = *by_id.at(source);
      throw Errorf("{} ({}): cycle in the value graph: {}", record.type, record.id, text);
    }
  }
}

// Wires the transformers entry by entry, in list order: the entry's input pins are selected, then
// its transformer is configured, so the first failing entry is the one reported. Cycles are
// refused beforehand: a configured cycle would keep its transformers alive through each other's
// pins.
void ConfigureTransformers(const std::vector<config::TransformerConfig>& records,
                           const factory::TransformerTable& transformers,
                           factory::PinTable& free_pins) {
  CheckValueGraphCycles(records, free_pins);
  const pin::Pin identity = pin::Identity();
  for (const config::TransformerConfig& record : records) {
    // Covers both the choice of pins and Configure, so either failure is reported with the
    // transformer's type and ID.
    try {
      pin::Pins inputs;
      for (const auto& [name, source] : record.input_pins) {
        // The identity pin is shared by all inputs without a source and is not taken from the free
        // pins.
        inputs.Set(name, source ? SelectPin(transformers, free_pins, *source) : identity);
      }
      transformers.at(record.id)->Configure(inputs);
    } catch (const Error& e) {
      throw Wrapf(e, "{} ({}): {}", record.type, record.id, e.Text());
    }
  }
}

// Gives each resolver its input from the pins that the transformers left free, so it runs after
// ConfigureTransformers. The other way round, a resolver could take a pin that a transformer
// needs, and the error would name the transformer.
factory::ResolverTable CreateResolvers(const std::vector<config::ResolverConfig>& records,
                                       const factory::TransformerTable& transformers,
                                       factory::PinTable& free_pins) {
  factory::ResolverTable resolvers;
  for (const config::ResolverConfig& record : records) {
    pin::Pin input;
    try {
      input = SelectPin(transformers, free_pins, record.input_pin);
    } catch (const Error& e) {
      throw Wrapf(e, "resolver ({}): {}", record.id, e.Text());
    }
    // A repeated ID replaces the earlier resolver, but the pin that one took stays taken.
    resolvers.insert_or_assign(
        record.id, resolver::NewResolver(record.id, std::move(input), record.attributes));
  }
  return resolvers;
}

std::map<std::string, std::shared_ptr<const rule::Rule>> CreateRules(
    const std::vector<config::RuleConfig>& records,
    const std::map<std::string, std::shared_ptr<const matcher::Matcher>>& matchers) {
  // Refers to the caller's map without owning it, so the provider is valid only while that map is
  // in place.
  matcher::Provider provider = [&matchers](const std::string& id) {
    auto it = matchers.find(id);
    if (it == matchers.end()) throw Errorf("invalid matcher {}", id);
    return it->second;
  };
  std::map<std::string, std::shared_ptr<const rule::Rule>> rules;
  for (const config::RuleConfig& record : records) {
    try {
      // With a repeated rule ID the last entry wins.
      rules[record.id] = rule::NewRule(record.id, provider, record.matcher_ids, record.attributes);
    } catch (const Error& e) {
      throw Wrapf(e, "rule ({}): {}", record.id, e.Text());
    }
  }
  return rules;
}

// The rules that more than one of the rule sets indexing records holds (those of the mutation
// groups and of consistency; a search rule set indexes search parameters only): a record indexed
// under several such rule sets makes their indexes once (UntypedRuleSet::Index).
std::set<const rule::Rule*> RulesOfSeveralRecordRuleSets(
    const config::Config& cfg,
    const std::map<std::string, std::shared_ptr<const rule::Rule>>& rules) {
  // A set, so a rule set that serves as both index and link rule set counts once. Its rules become
  // shared only when a second rule set, with another ID, holds them too.
  std::set<std::string> record_rule_sets;
  for (const auto& [group, mutation] : cfg.mutation_rule_set_groups) {
    record_rule_sets.insert(mutation.index_rule_set_id);
    record_rule_sets.insert(mutation.link_rule_set_id);
    if (mutation.deduplicate_rule_set_id)
      record_rule_sets.insert(*mutation.deduplicate_rule_set_id);
  }
  for (const auto& [group, rule_set_id] : cfg.consistency_rule_set_ids) {
    record_rule_sets.insert(rule_set_id);
  }
  std::map<const rule::Rule*, int> holders;
  for (const config::RuleSetConfig& record : cfg.rule_sets) {
    if (!record_rule_sets.contains(record.id)) continue;
    // Gathers the rules first, so a rule listed twice in one rule set still counts as one holder.
    std::set<const rule::Rule*> held;
    for (const std::string& rule_id : record.rule_ids) {
      // Unknown rule IDs are passed over here; CreateRuleSets reports them with the rule set's ID.
      if (auto it = rules.find(rule_id); it != rules.end()) held.insert(it->second.get());
    }
    for (const rule::Rule* r : held) ++holders[r];
  }
  std::set<const rule::Rule*> shared;
  for (const auto& [r, count] : holders) {
    if (count > 1) shared.insert(r);
  }
  return shared;
}

// Turns each rule set's rule IDs into rules, keeping their listed order, and hands every rule set
// the same resolver list and the same set of shared rules.
std::map<std::string, std::shared_ptr<const UntypedRuleSet>> CreateRuleSets(
    const std::vector<config::RuleSetConfig>& records,
    const std::map<std::string, std::shared_ptr<const rule::Rule>>& rules,
    const std::shared_ptr<const Resolvers>& resolvers,
    const std::set<const rule::Rule*>& shared_rules) {
  std::map<std::string, std::shared_ptr<const UntypedRuleSet>> rule_sets;
  for (const config::RuleSetConfig& record : records) {
    RuleList list;
    for (const std::string& rule_id : record.rule_ids) {
      auto it = rules.find(rule_id);
      if (it == rules.end()) {
        throw Errorf("rule set ({}): invalid rule {}", record.id, rule_id);
      }
      list.push_back(it->second);
    }
    rule_sets[record.id] = NewUntypedRuleSet(std::move(list), resolvers, shared_rules);
  }
  return rule_sets;
}

// Files the rule sets under type and group. One untyped rule set may serve several types and
// groups: NewRuleSet receives the same pointer each time, so nothing is built twice here.
RuleSetTable GroupRuleSets(
    const config::Config& cfg,
    const std::map<std::string, std::shared_ptr<const UntypedRuleSet>>& rule_sets) {
  RuleSetTable table;
  // The subscript alone creates the entry, so each of these types is present even when no group
  // uses it.
  for (RuleSetType type : kRuleSetTypes) table[type];
  auto file = [&](RuleSetType type, const std::string& group, const std::string& rule_set_id) {
    auto it = rule_sets.find(rule_set_id);
    if (it == rule_sets.end()) {
      throw Errorf("rule set group ({}): invalid rule set {}", group, rule_set_id);
    }
    table[type].insert_or_assign(group, NewRuleSet(it->second, type));
  };
  for (const auto& [group, rule_set_id] : cfg.search_rule_set_ids) {
    file(RuleSetSearch, group, rule_set_id);
  }
  for (const auto& [group, mutation] : cfg.mutation_rule_set_groups) {
    // Only the IDs of mutation groups are tested here, before any of the group's rule sets is
    // filed.
    if (group.find(':') != std::string::npos) {
      throw Errorf("rule set group ({}): group id must not include ':'", group);
    }
    file(RuleSetIndex, group, mutation.index_rule_set_id);
    file(RuleSetLink, group, mutation.link_rule_set_id);
    if (mutation.deduplicate_rule_set_id) {
      file(RuleSetDeduplicate, group, *mutation.deduplicate_rule_set_id);
    } else {
      // Without deduplication the group still gets an entry, a default RuleSet, so Engine::RuleSet
      // returns that instead of throwing "invalid rule set group".
      table[RuleSetDeduplicate].insert_or_assign(group, RuleSet());
    }
  }
  for (const auto& [group, rule_set_id] : cfg.consistency_rule_set_ids) {
    file(RuleSetConsistency, group, rule_set_id);
  }
  return table;
}

}  // namespace

// The components come as a pointer to void because the engine only keeps them alive; shared_ptr
// remembers how to destroy the real type.
Engine::Engine(RuleSetTable rule_sets, config::score::Scores scores,
               std::map<std::string, std::shared_ptr<const matcher::Matcher>> matchers,
               std::shared_ptr<const void> components)
    : rule_sets_(std::move(rule_sets)),
      scores_(std::move(scores)),
      matchers_(std::move(matchers)),
      components_(std::move(components)) {}

std::shared_ptr<const matcher::Matcher> Engine::Matcher(const std::string& id) const {
  auto it = matchers_.find(id);
  if (it == matchers_.end()) throw Errorf("invalid matcher {}", id);
  return it->second;
}

ozt::RuleSet Engine::RuleSet(RuleSetType type, const std::string& group) const {
  auto groups = rule_sets_.find(type);
  if (groups != rule_sets_.end()) {
    auto it = groups->second.find(group);
    if (it != groups->second.end()) return it->second;
  }
  // An unknown type and an unknown group end in the same message, which names only the group.
  throw Errorf("invalid rule set group {}", group);
}

std::vector<config::score::Config> Engine::ScoreConfig(config::score::Category category) const {
  auto it = scores_.find(category);
  // A category that was not configured is no error and gives an empty list.
  return it == scores_.end() ? std::vector<config::score::Config>() : it->second;
}

// The steps follow their dependencies: each table is complete before the step that reads it. ctx
// is used only for loading the reference lists.
std::unique_ptr<Engine> NewEngine(const platform::context::Context& ctx, std::istream& reader) {
  config::Config cfg = config::ReadConfig(reader);
  // On the heap from the start, so the tables keep their addresses when the pointer is moved into
  // the engine at the end.
  auto components = std::make_shared<Components>();

  components->comparers = factory::CreateComparers(cfg.comparers, debug::ComparerNoneProvider);

  for (const config::TokenizerConfig& record : cfg.tokenizers) {
    try {
      components->tokenizers[record.id] = factory::CreateTokenizer(record.type, record.attributes);
    } catch (const Error& e) {
      throw Wrapf(e, "{} ({}): {}", record.type, record.id, e.Text());
    }
  }

  std::shared_ptr<const config::RefListLoader> loader;
  try {
    loader = config::NewRefListLoader(ctx);
  } catch (const Error& e) {
    throw Wrapf(e, "failed to create reference list loader: {}", e.Text());
  }
  config::RefListProvider ref_lists =
      factory::CreateRefListProvider(ctx, cfg.reference_lists, std::move(loader));
  tokenizer::Provider tokenizers = factory::CreateTokenizerProvider(components->tokenizers);

  factory::Transformers created = factory::CreateTransformers(
      cfg.transformers, tokenizers, ref_lists, debug::TransformerNoneProvider);
  // Only the transformers move out of created. Its output pins stay behind as the table that
  // wiring and resolvers draw from, and those nobody took are dropped when the function returns.
  components->transformers = std::move(created.transformers);
  factory::PinTable& free_pins = created.output_pins;
  ConfigureTransformers(cfg.transformers, components->transformers, free_pins);

  factory::ResolverTable resolvers =
      CreateResolvers(cfg.resolvers, components->transformers, free_pins);
  std::map<std::string, std::shared_ptr<const matcher::Matcher>> matchers = factory::CreateMatchers(
      cfg.matchers, resolvers, components->comparers, tokenizers, ref_lists);
  components->rules = CreateRules(cfg.rules, matchers);

  // One resolver list for every rule set, in resolver-ID order for the engine's life.
  auto resolver_list = std::make_shared<Resolvers>();
  // Moves the entries out of resolvers, so it must come after CreateMatchers, which reads that
  // table.
  for (auto& [id, r] : resolvers) resolver_list->push_back(std::move(r));

  // The shared rules are identified by pointer, so they must be computed from the same rules table
  // that the rule sets are made from.
  auto rule_sets = CreateRuleSets(cfg.rule_sets, components->rules, resolver_list,
                                  RulesOfSeveralRecordRuleSets(cfg, components->rules));
  RuleSetTable grouped = GroupRuleSets(cfg, rule_sets);
  return std::make_unique<Engine>(std::move(grouped), std::move(cfg.scores), std::move(matchers),
                                  std::move(components));
}

}  // namespace ozt
