/*
 * Holds the list of rule constructors that Validate runs through. The entries are factories, not
 * rule objects, so every validation gets its own instances; rules that remember names between
 * hooks depend on this.
 */
#include "platform/graphql/validation/rule.h"

namespace platform::graphql::validation {

const std::vector<RuleFactory>& SpecifiedRules() {
  // Built once, on the first call, and kept until the program ends, so callers may hold the
  // returned reference.
  static const std::vector<RuleFactory> kRules = {
      NewExecutableDefinitions,
      NewUniqueOperationNames,
      NewLoneAnonymousOperation,
      NewSingleFieldSubscriptions,
      NewKnownTypeNames,
      NewFragmentsOnCompositeTypes,
      NewVariablesAreInputTypes,
      NewScalarLeafs,
      NewFieldsOnCorrectType,
      NewUniqueFragmentNames,
      NewKnownFragmentNames,
      NewNoUnusedFragments,
      NewPossibleFragmentSpreads,
      NewNoFragmentCycles,
      NewUniqueVariableNames,
      NewNoUndefinedVariables,
      NewNoUnusedVariables,
      NewKnownDirectives,
      NewUniqueDirectivesPerLocation,
      NewKnownArgumentNames,
      NewUniqueArgumentNames,
      NewValuesOfCorrectType,
      NewProvidedRequiredArguments,
      NewVariablesInAllowedPosition,
      NewOverlappingFieldsCanBeMerged,
      NewUniqueInputFieldNames,
      NewMaxIntrospectionDepth,
  };
  return kRules;
}

}  // namespace platform::graphql::validation
