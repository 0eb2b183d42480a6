// The shared record, entity and dispatcher types that the GraphQL schema binds to directly, seen
// from the GraphQL model.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace server::graph::model::api {

struct Record {
  std::string id;
  nlohmann::json data = nlohmann::json::object();
};

using Edges = std::vector<std::string>;
using Hits = std::map<std::string, std::vector<std::string>>;
using Duplicates = std::map<std::string, std::vector<std::string>>;

struct Features {
  std::optional<bool> entity_consistency;
  std::optional<bool> entity_duplicates;
  std::optional<bool> entity_edges;
  std::optional<bool> entity_hits;
  std::optional<bool> entity_hit_score;
  std::optional<bool> entity_records;
  std::optional<bool> entity_score;
};

struct FilterCondition;

}  // namespace server::graph::model::api

namespace server::graph::model::dispatcher {

struct SubmitOutput {
  int64_t records_added = 0;
};

struct DisassembleOutput {
  bool triggered = false;
};

using AssemblyState = std::string;

struct AssemblyStatusOutput {
  AssemblyState state;
  std::optional<int64_t> estimated_time_remaining;
};

struct DisassembleEdge {
  std::string a;
  std::string b;
};

struct DisassembleMeta {
  std::string user;
  std::string reason;
};

struct DisassembleInput {
  std::optional<std::vector<DisassembleEdge>> edges;
  std::optional<std::vector<std::string>> record_ids;
  bool create_connection_ban = false;
  std::shared_ptr<DisassembleMeta> meta;
};

struct RemoveConnectionBanMeta {
  std::string user;
  std::string reason;
};

struct RemoveConnectionBanInput {
  std::string reference;
  std::string entity_id;
  std::vector<std::string> others;
  RemoveConnectionBanMeta meta;
};

struct EntityInput {
  std::string id;
  std::optional<std::vector<std::shared_ptr<api::FilterCondition>>> consider_records;
  api::Features features;
};

struct EntityByRecordInput {
  std::string id;
  std::optional<std::vector<std::shared_ptr<api::FilterCondition>>> consider_records;
  api::Features features;
};

}  // namespace server::graph::model::dispatcher
