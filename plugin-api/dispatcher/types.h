// Inputs and outputs of the dispatcher's operations and their text enumerations.
//
// Record IDs and references inside these inputs come from outside; the dispatcher checks them
// (ValidateRecordID, ValidateRecordReference) before they go further.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin-api/api.h"

namespace plugin_api::dispatcher {

enum class AssemblyState { kReady, kInProgress };  // "READY", "IN_PROGRESS"
enum class EntitySortField { kID, kHitScore };     // "id", "hitScore"
enum class EntitySortDirection { kAsc, kDesc };    // "ASC", "DESC"

std::string_view ToString(AssemblyState state);
std::string_view ToString(EntitySortField field);
std::string_view ToString(EntitySortDirection direction);
// Each throws an Error naming the text when it is not one of the values above.
AssemblyState ParseAssemblyState(std::string_view text);
EntitySortField ParseEntitySortField(std::string_view text);
EntitySortDirection ParseEntitySortDirection(std::string_view text);

struct SubmitInput {
  std::vector<Record> Records;
};

struct SubmitOutput {
  int64_t RecordsAdded = 0;
};

struct SubmitWithPreviewInput {
  std::vector<Record> Records;
  std::optional<bool> DryRun;
  plugin_api::Features Features;
};

struct SubmitWithPreviewOutput {
  std::vector<plugin_api::Entity> Entities;
};

struct EntityInput {
  std::string ID;  // entity ID
  std::vector<FilterCondition> ConsiderRecords;
  plugin_api::Features Features;
};

struct EntityByRecordInput {
  std::string ID;  // record reference
  std::vector<FilterCondition> ConsiderRecords;
  plugin_api::Features Features;
};

struct EntityOutput {
  std::optional<plugin_api::Entity> Entity;  // absent when none was found
};

struct EntitySortCriteria {
  EntitySortField Field = EntitySortField::kID;
  std::optional<EntitySortDirection> Direction;
};

struct SearchInput {
  std::optional<SearchParameters> Parameters;
  std::vector<FilterCondition> ConsiderRecords;
  std::optional<int64_t> Page;
  std::optional<int64_t> PageSize;
  std::optional<EntitySortCriteria> Sort;
  std::optional<std::string> SearchRules;  // a search rule-set group
  plugin_api::Features Features;
};

struct SearchOutput {
  std::vector<plugin_api::Entity> Entities;
  int64_t TotalCount = 0;
};

struct DisassembleEdge {
  std::string A;  // record reference
  std::string B;  // record reference
  bool operator==(const DisassembleEdge&) const = default;
};

struct DisassembleMeta {
  std::string User;
  std::string Reason;
  bool operator==(const DisassembleMeta&) const = default;
};

// JSON: {"edges":[{"a","b"}], "recordIDs":[...], "createConnectionBan":..., "meta":{"user",
// "reason"} or null}.
struct DisassembleInput {
  std::vector<DisassembleEdge> Edges;
  std::vector<std::string> RecordIDs;  // record references
  bool CreateConnectionBan = false;
  std::optional<DisassembleMeta> Meta;
  bool operator==(const DisassembleInput&) const = default;
};

struct DisassembleOutput {
  bool Triggered = false;
};

struct RemoveConnectionBanMeta {
  std::string User;
  std::string Reason;
};

struct RemoveConnectionBanInput {
  std::string Reference;
  std::string EntityID;
  std::vector<std::string> Others;  // entity IDs
  RemoveConnectionBanMeta Meta;
};

struct AssemblyStatusOutput {
  AssemblyState State = AssemblyState::kReady;
  std::optional<int64_t> EstimatedTimeRemaining;  // minutes
};

void WriteDisassembleInput(platform::json::Writer& w, const DisassembleInput& input);
std::string MarshalDisassembleInput(const DisassembleInput& input);
// By the default rules; a member of the wrong kind is an Error naming it.
DisassembleInput DisassembleInputFromJson(const Json& json);

}  // namespace plugin_api::dispatcher
