// The validation framework: a walk over an executable document that tracks the schema types in
// scope and calls every rule at each node, and the context the rules report to.
//
// A rule is a small visitor: it overrides the hooks it needs and reports errors with locations.
// Adding a rule never touches another; the list of rules that Validate runs is
// SpecifiedRules() (specified_rules.cpp).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphql/language/ast.h"
#include "platform/graphql/language/error.h"
#include "platform/graphql/type/schema.h"

namespace platform::graphql::validation {

using language::Location;

// A use of a variable: the node and the input type its position expects (null when unknown).
struct VariableUsage {
  const language::Value* node = nullptr;
  language::TypeRefPtr type;
  bool has_location_default = false;
};

// Thrown when the error limit is reached or a rule's work budget is spent.
struct ValidationAborted {};

class ValidationContext {
 public:
  ValidationContext(const type::Schema& schema, const language::Document& document,
                    std::size_t max_errors);

  const type::Schema& schema() const { return schema_; }
  const language::Document& document() const { return document_; }
  std::vector<language::GraphQLError>& errors() { return errors_; }

  void Report(std::string message, std::vector<Location> locations);

  const language::FragmentDefinition* Fragment(std::string_view name) const;
  // Fragments spread (directly or through other fragments) by a selection set; each once.
  std::vector<const language::FragmentDefinition*> RecursivelyReferencedFragments(
      const language::OperationDefinition& op) const;
  // Variable uses of an operation, including those of every fragment it reaches.
  std::vector<VariableUsage> RecursiveVariableUsages(const language::OperationDefinition& op);

  // The composite type of a named type, or null.
  const type::NamedType* CompositeType(std::string_view name) const;
  // The field definition of `name` on a composite type, with __typename, and __schema and
  // __type on the query type; null when there is none.
  const type::Field* FieldDef(const type::NamedType* parent, std::string_view name) const;

 private:
  std::vector<VariableUsage> Usages(const language::SelectionSet& set,
                                    const type::NamedType* parent);

  const type::Schema& schema_;
  const language::Document& document_;
  std::size_t max_errors_;
  std::vector<language::GraphQLError> errors_;
  std::map<std::string, const language::FragmentDefinition*, std::less<>> fragments_;
  std::map<const void*, std::vector<VariableUsage>> usage_cache_;
};

// Directive locations as the schema names them.
enum class DirectiveSite {
  kQuery,
  kMutation,
  kSubscription,
  kField,
  kFragmentDefinition,
  kFragmentSpread,
  kInlineFragment,
  kVariableDefinition,
};
const char* SiteName(DirectiveSite site);

class Rule {
 public:
  virtual ~Rule() = default;
  using Ctx = ValidationContext;

  virtual void EnterDocument(Ctx&) {}
  virtual void LeaveDocument(Ctx&) {}
  // Any definition, executable or not.
  virtual void EnterDefinition(Ctx&, const language::Definition&) {}
  virtual void EnterOperation(Ctx&, const language::OperationDefinition&) {}
  virtual void LeaveOperation(Ctx&, const language::OperationDefinition&) {}
  virtual void EnterFragment(Ctx&, const language::FragmentDefinition&) {}
  virtual void EnterVariableDefinition(Ctx&, const language::VariableDefinition&) {}
  // `parent` is the composite type in scope, or null when unknown.
  virtual void EnterSelectionSet(Ctx&, const language::SelectionSet&,
                                 const type::NamedType* /*parent*/, bool /*in_inline_fragment*/) {}
  virtual void EnterField(Ctx&, const language::Selection&, const type::NamedType* /*parent*/,
                          const type::Field* /*def*/) {}
  virtual void EnterInlineFragment(Ctx&, const language::Selection&,
                                   const type::NamedType* /*parent*/) {}
  virtual void EnterFragmentSpread(Ctx&, const language::Selection&,
                                   const type::NamedType* /*parent*/) {}
  // Directives of one node, all at once (for per-location checks), then each directive.
  virtual void EnterDirectives(Ctx&, const std::vector<language::Directive>&, DirectiveSite) {}
  virtual void EnterDirective(Ctx&, const language::Directive&, DirectiveSite,
                              const type::DirectiveDef* /*def*/) {}
  // The arguments of a field (`field` set) or of a directive (`directive` set).
  virtual void EnterArguments(Ctx&, const std::vector<language::Argument>&,
                              const type::Field* /*field*/, const type::NamedType* /*parent*/,
                              const type::DirectiveDef* /*directive*/, Location /*owner*/) {}
  // A top-level value: an argument value or a variable's default value; `type` is the input
  // type expected there, or null when unknown. Rules recurse into lists and objects themselves.
  virtual void EnterValue(Ctx&, const language::Value&, const language::TypeRef* /*type*/) {}
};

using RuleFactory = std::function<std::unique_ptr<Rule>()>;

// Runs the rules over the document.
void Walk(ValidationContext& ctx, const std::vector<Rule*>& rules);

// The rules of the GraphQL standard, in the order the reference implementation runs them.
const std::vector<RuleFactory>& SpecifiedRules();

// Rule constructors, one per file.
std::unique_ptr<Rule> NewExecutableDefinitions();
std::unique_ptr<Rule> NewUniqueOperationNames();
std::unique_ptr<Rule> NewLoneAnonymousOperation();
std::unique_ptr<Rule> NewSingleFieldSubscriptions();
std::unique_ptr<Rule> NewKnownTypeNames();
std::unique_ptr<Rule> NewFragmentsOnCompositeTypes();
std::unique_ptr<Rule> NewVariablesAreInputTypes();
std::unique_ptr<Rule> NewScalarLeafs();
std::unique_ptr<Rule> NewFieldsOnCorrectType();
std::unique_ptr<Rule> NewUniqueFragmentNames();
std::unique_ptr<Rule> NewKnownFragmentNames();
std::unique_ptr<Rule> NewNoUnusedFragments();
std::unique_ptr<Rule> NewPossibleFragmentSpreads();
std::unique_ptr<Rule> NewNoFragmentCycles();
std::unique_ptr<Rule> NewUniqueVariableNames();
std::unique_ptr<Rule> NewNoUndefinedVariables();
std::unique_ptr<Rule> NewNoUnusedVariables();
std::unique_ptr<Rule> NewKnownDirectives();
std::unique_ptr<Rule> NewUniqueDirectivesPerLocation();
std::unique_ptr<Rule> NewKnownArgumentNames();
std::unique_ptr<Rule> NewUniqueArgumentNames();
std::unique_ptr<Rule> NewValuesOfCorrectType();
std::unique_ptr<Rule> NewProvidedRequiredArguments();
std::unique_ptr<Rule> NewVariablesInAllowedPosition();
std::unique_ptr<Rule> NewOverlappingFieldsCanBeMerged();
std::unique_ptr<Rule> NewUniqueInputFieldNames();
std::unique_ptr<Rule> NewMaxIntrospectionDepth();

}  // namespace platform::graphql::validation
