/*
 * Turns configuration records into comparers, matchers, tokenizers and transformers, picking each
 * constructor by the exact type string. Comparers and matchers can refer to others of their own
 * kind, so they go through OrderedCreation, which builds a component when it is first asked for
 * and reuses it afterwards. Transformers are created in list order without being connected to each
 * other; their output pins are wrapped with a sharing mode worked out beforehand from the whole
 * list. Matchers look up finished resolvers and comparers, so those tables must be filled first.
 * Errors gain context at each level they pass through.
 */
#include "ozt/factory/factory.h"

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "ozt/comparer/distance/distance.h"
#include "ozt/comparer/distinct/distinct.h"
#include "ozt/comparer/dynamicdistance/dynamicdistance.h"
#include "ozt/comparer/editkeys/editkeys.h"
#include "ozt/comparer/exact/exact.h"
#include "ozt/comparer/fold/fold.h"
#include "ozt/comparer/initial/initial.h"
#include "ozt/comparer/nickname/nickname.h"
#include "ozt/comparer/phonetic/phonetic.h"
#include "ozt/comparer/similarity/similarity.h"
#include "ozt/matcher/geodistance/geodistance.h"
#include "ozt/matcher/idlist/idlist.h"
#include "ozt/matcher/orempty/orempty.h"
#include "ozt/matcher/probabilistic/probabilistic.h"
#include "ozt/matcher/simple/simple.h"
#include "ozt/matcher/timedistance/timedistance.h"
#include "ozt/matcher/token/token.h"
#include "ozt/tokenizer/none/none.h"
#include "ozt/tokenizer/regex/regex.h"
#include "ozt/tokenizer/word/word.h"
#include "ozt/transformer/arrayop/arrayop.h"
#include "ozt/transformer/field/field.h"
#include "ozt/transformer/filter/filter.h"
#include "ozt/transformer/flip/flip.h"
#include "ozt/transformer/fork/fork.h"
#include "ozt/transformer/generate/generate.h"
#include "ozt/transformer/join/join.h"
#include "ozt/transformer/makedate/makedate.h"
#include "ozt/transformer/normalizecompany/normalizecompany.h"
#include "ozt/transformer/normalizeemail/normalizeemail.h"
#include "ozt/transformer/normalizename/normalizename.h"
#include "ozt/transformer/normalizephonenumber/normalizephonenumber.h"
#include "ozt/transformer/stringop/stringop.h"
#include "ozt/transformer/tokenize/tokenize.h"
#include "platform/errors/errors.h"

namespace ozt::factory {
namespace {

using platform::errors::Error;
using platform::errors::Errorf;
using platform::errors::Wrapf;

// Builds components that may name each other by ID, in dependency order. Get is the recursive
// provider handed to the constructors; it is only called while Run is on the stack.
template <typename Component, typename Record>
class OrderedCreation {
 public:
  using Table = std::map<std::string, std::shared_ptr<const Component>>;
  using Provider = std::function<std::shared_ptr<const Component>(const std::string&)>;
  using Build = std::function<std::shared_ptr<const Component>(const Record&, const Provider&)>;

  // Keeps pointers into the given vector, which must therefore neither change nor go away before
  // Run returns. A repeated ID is queued once per record but always leads to the last record.
  OrderedCreation(const std::vector<Record>& records, std::string kind, Build build)
      : kind_(std::move(kind)), build_(std::move(build)) {
    for (const Record& record : records) {
      records_[record.id] = &record;  // a later record with the same ID wins
      pending_.push_back(record.id);
    }
    // The provider captures this object's address, which is why the class can be neither copied
    // nor assigned.
    self_ = [this](const std::string& id) { return Get(id); };
  }
  // self_ refers to this object.
  OrderedCreation(const OrderedCreation&) = delete;
  OrderedCreation& operator=(const OrderedCreation&) = delete;

  // Builds what is still pending until nothing is left, then moves the table out, so it is meant
  // to be called once per object.
  Table Run() {
    while (!pending_.empty()) {
      // A copy is needed: Get removes the entry from pending_, which would overwrite a string
      // referred to in place.
      std::string id = pending_.front();
      // Happens for a repeated ID: the first round built it from the last record, and the
      // remaining entry is only dropped.
      if (result_.count(id) != 0) {
        TakePending(0);
      } else {
        Get(id);
      }
    }
    return std::move(result_);
  }

 private:
  // Takes the pending ID at pos out: the last pending ID moves into its place.
  void TakePending(size_t pos) {
    // This keeps removal cheap but changes the order: with a, b, c pending, taking a leaves c, b,
    // so c is built next.
    pending_[pos] = std::move(pending_.back());
    pending_.pop_back();
  }

  // Returns the finished component or builds it on the spot. A constructor that asks for another
  // ID comes back here through self_, so what it depends on is complete before it is. Each level
  // of nesting adds its own type and ID to an error passing through.
  std::shared_ptr<const Component> Get(const std::string& id) {
    if (auto it = result_.find(id); it != result_.end()) return it->second;
    auto pos = std::find(pending_.begin(), pending_.end(), id);
    // Either no record has this ID, or it is being built further up the stack. A reference cycle
    // therefore ends here with the same message as an unknown ID, instead of recursing without
    // end.
    if (pos == pending_.end()) {
      throw Errorf("{} {} does not exist", kind_, id);
    }
    // Must come before the build: an ID still pending while its own constructor runs could be
    // entered again and again by a cycle.
    TakePending(pos - pending_.begin());
    const Record& record = *records_.at(id);
    std::shared_ptr<const Component> component;
    try {
      component = build_(record, self_);
    } catch (const Error& e) {
      throw Wrapf(e, "{} ({}): {}", record.type, record.id, e.Text());
    }
    // Stored only after the constructor succeeded, so result_ never holds a half-built component.
    // Later requests for the ID share this one.
    result_[id] = component;
    return component;
  }

  // Used only in the message for an ID that cannot be found, such as "comparer c9 does not exist".
  std::string kind_;
  Build build_;
  Provider self_;
  std::map<std::string, const Record*> records_;  // by ID; records outlive the creation
  std::vector<std::string> pending_;              // IDs not yet built, configuration order
  Table result_;
};

// Maps a type name to its constructor. The kinds that are given the comparers provider can ask for
// other comparers while being built, which leads back into OrderedCreation.
std::shared_ptr<const comparer::Comparer> CreateComparer(
    const std::string& type, const config::Attributes& attributes,
    const comparer::Provider& comparers,
    const std::shared_ptr<const debug::ComparerDebugger>& debugger) {
  using Constructor = std::function<std::shared_ptr<const comparer::Comparer>()>;
  // The entries capture the arguments by reference and do nothing until called, so only the chosen
  // constructor runs. The map must not outlive this call.
  const std::map<std::string, Constructor> registry = {
      {"exact", [] { return comparer::exact::NewComparer(); }},
      {"distinct", [&] { return comparer::distinct::NewComparer(attributes); }},
      {"nickname", [&] { return comparer::nickname::NewComparer(attributes); }},
      {"phonetic", [&] { return comparer::phonetic::NewComparer(attributes); }},
      {"distance", [&] { return comparer::distance::NewComparer(attributes, debugger); }},
      {"similarity", [&] { return comparer::similarity::NewComparer(attributes, debugger); }},
      {"dynamicdistance",
       [&] { return comparer::dynamicdistance::NewComparer(comparers, attributes, debugger); }},
      {"fold", [&] { return comparer::fold::NewComparer(comparers, attributes); }},
      {"editkeys", [&] { return comparer::editkeys::NewComparer(comparers, attributes); }},
      {"initial", [&] { return comparer::initial::NewComparer(comparers, attributes); }},
  };
  auto it = registry.find(type);
  // Thrown outside the try block, so an unknown type reads "Exact (c1): comparer not found",
  // without "could not create comparer".
  if (it == registry.end()) throw Error("comparer not found");
  try {
    return it->second();
  } catch (const Error& e) {
    throw Wrapf(e, "could not create comparer: {}", e.Text());
  }
}

// Works like CreateComparer, but takes no provider of transformers: references between
// transformers are input pins, which no constructor sees here.
std::shared_ptr<transformer::Transformer> CreateTransformer(
    const std::string& type, const tokenizer::Provider& tokenizers,
    const config::RefListProvider& ref_lists, const config::Attributes& attributes,
    std::shared_ptr<const debug::TransformerDebugger> debugger) {
  using Constructor = std::function<std::shared_ptr<transformer::Transformer>()>;
  std::map<std::string, Constructor> registry = {
      {"field", [&] { return transformer::field::NewTransformer(attributes, debugger); }},
      {"filter",
       [&] { return transformer::filter::NewTransformer(ref_lists, attributes, debugger); }},
      {"flip", [&] { return transformer::flip::NewTransformer(debugger); }},
      {"tokenize",
       [&] { return transformer::tokenize::NewTransformer(tokenizers, attributes, debugger); }},
      {"fork", [&] { return transformer::fork::NewTransformer(attributes, debugger); }},
      {"join", [&] { return transformer::join::NewTransformer(attributes, debugger); }},
      {"arrayop", [&] { return transformer::arrayop::NewTransformer(attributes, debugger); }},
      {"generate", [&] { return transformer::generate::NewTransformer(attributes, debugger); }},
      {"makedate", [&] { return transformer::makedate::NewTransformer(attributes, debugger); }},
      {"stringop",
       [&] { return transformer::stringop::NewTransformer(ref_lists, attributes, debugger); }},
      {"normalizeemail",
       [&] { return transformer::normalizeemail::NewTransformer(debugger, attributes); }},
      {"normalizephonenumber",
       [&] { return transformer::normalizephonenumber::NewTransformer(debugger); }},
      {"normalizecompany",
       [&] { return transformer::normalizecompany::NewTransformer(debugger, attributes); }},
      {"normalizename", [&] { return transformer::normalizename::NewTransformer(debugger); }},
  };
  auto it = registry.find(type);
  // As with comparers, an unknown type is reported without the "could not create" prefix.
  if (it == registry.end()) throw Error("transformer not found");
  try {
    return it->second();
  } catch (const Error& e) {
    throw Wrapf(e, "could not create transformer: {}", e.Text());
  }
}

}  // namespace

// Builds every comparer whatever the order of the records, so one may name another that stands
// later in the list. The debugger is looked up by the record's ID.
ComparerTable CreateComparers(const std::vector<config::ComparerConfig>& records,
                              const debug::ComparerProvider& debuggers) {
  using Creation = OrderedCreation<comparer::Comparer, config::ComparerConfig>;
  Creation creation(records, "comparer",
                    [&](const config::ComparerConfig& record, const Creation::Provider& self) {
                      return CreateComparer(record.type, record.attributes, self,
                                            debuggers(record.id));
                    });
  return creation.Run();
}

// Of the matcher kinds, only "orempty" receives the matchers provider and so can name other
// matchers; the rest work from resolvers, tokenizers, comparers and reference lists.
std::shared_ptr<const matcher::Matcher> CreateMatcher(
    const std::string& type, const std::string& id, const resolver::Provider& resolvers,
    const tokenizer::Provider& tokenizers, const comparer::Provider& comparers,
    const config::RefListProvider& ref_lists, const matcher::Provider& matchers,
    const config::Attributes& attributes) {
  using Constructor = std::function<std::shared_ptr<const matcher::Matcher>()>;
  const std::map<std::string, Constructor> registry = {
      {"token",
       [&] {
         return matcher::token::NewMatcher(resolvers, tokenizers, comparers, ref_lists, attributes,
                                           id);
       }},
      {"idlist", [&] { return matcher::idlist::NewMatcher(resolvers, attributes); }},
      {"simple", [&] { return matcher::simple::NewMatcher(resolvers, attributes); }},
      {"orempty", [&] { return matcher::orempty::NewMatcher(matchers, attributes); }},
      {"geodistance", [&] { return matcher::geodistance::NewMatcher(resolvers, attributes); }},
      {"timedistance", [&] { return matcher::timedistance::NewMatcher(resolvers, attributes); }},
      {"probabilistic",
       [&] { return matcher::probabilistic::NewMatcher(resolvers, comparers, attributes); }},
  };
  auto it = registry.find(type);
  if (it == registry.end()) throw Error("matcher not found");
  try {
    // A failed lookup inside a constructor surfaces here. For an unknown resolver r9 in matcher
    // m1, the provider throws "invalid resolver r9", this step prepends "could not create matcher:
    // ", and OrderedCreation prepends "simple (m1): ".
    return it->second();
  } catch (const Error& e) {
    throw Wrapf(e, "could not create matcher: {}", e.Text());
  }
}

// Resolvers and comparers are looked up in finished tables, while references to other matchers go
// through the creation's own provider and may trigger a build.
MatcherTable CreateMatchers(const std::vector<config::MatcherConfig>& records,
                            const ResolverTable& resolvers, const ComparerTable& comparers,
                            const tokenizer::Provider& tokenizers,
                            const config::RefListProvider& ref_lists) {
  // Refers to the caller's table instead of copying it, so a copy of this provider is usable only
  // while that table exists. The same holds for the comparer provider.
  resolver::Provider resolver_provider = [&resolvers](const std::string& id) {
    auto it = resolvers.find(id);
    if (it == resolvers.end()) throw Errorf("invalid resolver {}", id);
    return it->second;
  };
  comparer::Provider comparer_provider = [&comparers](const std::string& id) {
    auto it = comparers.find(id);
    if (it == comparers.end()) throw Errorf("invalid comparer {}", id);
    return it->second;
  };
  using Creation = OrderedCreation<matcher::Matcher, config::MatcherConfig>;
  Creation creation(records, "matcher",
                    [&](const config::MatcherConfig& record, const Creation::Provider& self) {
                      return CreateMatcher(record.type, record.id, resolver_provider, tokenizers,
                                           comparer_provider, ref_lists, self, record.attributes);
                    });
  return creation.Run();
}

// The attributes matter only for "regex"; for "none" and "word" they are ignored without an error.
// The type and ID prefix is left to the caller.
std::shared_ptr<const tokenizer::Tokenizer> CreateTokenizer(const std::string& type,
                                                            const config::Attributes& attributes) {
  if (type == "none") return tokenizer::none::NewTokenizer();
  if (type == "word") return tokenizer::word::NewTokenizer();
  if (type != "regex") throw Error("tokenizer not found");
  try {
    return tokenizer::regex::NewTokenizer(attributes);
  } catch (const Error& e) {
    throw Wrapf(e, "could not create tokenizer: {}", e.Text());
  }
}

// The returned function owns the table it was given, so unlike the providers in CreateMatchers it
// does not depend on a caller's variable staying alive.
tokenizer::Provider CreateTokenizerProvider(TokenizerTable tokenizers) {
  return [tokenizers = std::move(tokenizers)](const std::string& id) {
    auto it = tokenizers.find(id);
    if (it == tokenizers.end()) throw Errorf("invalid tokenizer {}", id);
    return it->second;
  };
}

namespace {

// Whether a fork reads the rule-set type: only its "rst" conditions do; the others test its
// inputs. Conditions that cannot be read count as reading it (construction reports them).
bool ForkReadsRuleSetType(const config::Attributes& attributes) {
  // Reading the attributes can throw, and this runs before any transformer is created. Letting the
  // error out here would lose the type and ID that CreateTransformers adds.
  try {
    for (const config::Attributes& condition : attributes.AttributesSlice("conditions")) {
      if (condition.String("type") == "rst") return true;
    }
    return false;
  } catch (const Error&) {
    // Answering true is the cautious choice: it only narrows sharing to one rule-set type, while a
    // wrong false would mark type-dependent values as shareable across types.
    return true;
  }
}

// The IDs of the transformers whose values may depend on the rule-set type they are evaluated
// under: "flip" and a fork with an "rst" condition read the type, "generate" may draw random
// values, and so does every transformer that reads from one of them.
std::set<std::string> TypeDependentTransformers(
    const std::vector<config::TransformerConfig>& records) {
  // Starts from the transformers that depend on the type by themselves, then spreads along the
  // input pins to their readers.
  std::set<std::string> dependent;
  for (const config::TransformerConfig& record : records) {
    if (record.type == "flip" || record.type == "generate" ||
        (record.type == "fork" && ForkReadsRuleSetType(record.attributes))) {
      dependent.insert(record.id);
    }
  }
  // One pass is not enough, because a reader may stand before its source. With a reading b, b
  // reading c, and c a "flip", the first pass adds b, the second a, and the third adds nothing and
  // ends the loop. The set only grows and is bounded by the records, so this ends even when the
  // pins form a cycle.
  for (bool grown = true; grown;) {
    grown = false;
    for (const config::TransformerConfig& record : records) {
      if (dependent.contains(record.id)) continue;
      for (const auto& [name, source] : record.input_pins) {
        // A pin without a source reads the input record and adds no dependency. An unknown source
        // ID is simply not in the set; it is not reported here.
        if (source && dependent.contains(source->source_id)) {
          dependent.insert(record.id);
          grown = true;
          break;
        }
      }
    }
  }
  return dependent;
}

}  // namespace

// Creates the transformers and collects their output pins by ID, leaving input pins unconnected.
// Of records with the same ID the last wins, in both tables alike.
Transformers CreateTransformers(const std::vector<config::TransformerConfig>& records,
                                const tokenizer::Provider& tokenizers,
                                const config::RefListProvider& ref_lists,
                                const debug::TransformerProvider& debuggers) {
  // Needs the complete list up front, since a transformer's sharing mode can be decided by one
  // that comes after it.
  const std::set<std::string> dependent = TypeDependentTransformers(records);
  Transformers result;
  for (const config::TransformerConfig& record : records) {
    std::shared_ptr<transformer::Transformer> created;
    try {
      created = CreateTransformer(record.type, tokenizers, ref_lists, record.attributes,
                                  debuggers(record.id));
    } catch (const Error& e) {
      throw Wrapf(e, "{} ({}): {}", record.type, record.id, e.Text());
    }
    // Values that may differ between rule-set types are shared only within one type; the others
    // may be reused across types. This must precede the next statement, which moves created away.
    result.output_pins[record.id] = pin::Cached(
        created->OutputPins(), dependent.contains(record.id) ? pin::Sharing::kPerRuleSetType
                                                             : pin::Sharing::kAcrossRuleSetTypes);
    result.transformers[record.id] = std::move(created);
  }
  return result;
}

config::RefListProvider CreateRefListProvider(const platform::context::Context& ctx,
                                              const std::vector<config::ReferenceListConfig>& lists,
                                              std::shared_ptr<const config::RefListLoader> loader) {
  // The config:: qualifier is needed: unqualified, the name would also find this function itself.
  return config::CreateRefListProvider(ctx, lists, std::move(loader));
}

}  // namespace ozt::factory
