// The record filter: the one evaluator of record filter conditions in the system.
//
// A condition tests the value at its path (the single-value walk of Extract, so "*" reaches
// nothing) in four steps, each only when one of its criteria is set, stopping at the first that
// fails: the null test; the text criteria (Equals, StartsWith, EndsWith, LikeRegex) on the value's
// text form, lower-cased unless CaseSensitive; the numeric bounds on the value read as a number;
// the time bounds on the value read as a time. Invert negates the outcome. A criterion on a value
// that its step cannot read (a malformed pattern, a text that is no number, a value that is no
// time) fails the whole filter, but only once some record reaches that step.
#pragma once

#include <vector>

#include "plugin-api/filter.h"
#include "plugin-api/record.h"

namespace insights::record {

// The conditions the filter evaluates: the plug-in API's conditions, field for field.
using FilterCondition = plugin_api::FilterCondition;

// The records that meet every condition, in input order; an empty condition list keeps the input
// as it is. Throws the first failure, with no result.
std::vector<plugin_api::Record> Filter(const std::vector<plugin_api::Record>& records,
                                       const std::vector<FilterCondition>& conditions);

}  // namespace insights::record
