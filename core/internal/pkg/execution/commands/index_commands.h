// The commands that keep the index and the reverse index in step.
//
// "CREATE_INDEX" writes the index of newly assembled records: every matching key with its values
// and, for every record reference, the keys it stands under, handed to the index repository in
// one call (IndexRepo::CreateAllWithReverse: one write in a persistent store, so that a stop never
// leaves an index value without its reverse-index pair). "MODIFY_INDEXES" moves the index values
// of record references that leave an entity to the references that replace them (per mutation
// rule-set group), and removes the values of references that go.
//
// The per-key and per-reference writes of one step run one after another on the command's task;
// a step tries every write, and fails with the first write's error when any failed (the writes of
// the others stay). A move writes the reverse-index pairs of the new reference, then the new
// values, then deletes the old values and last the old reference's reverse-index pairs, so that
// a stop anywhere leaves what a run again finishes. Both commands reach the same end state when
// run again, as the repositories accept values that exist and deletions of what is gone.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/pkg/execution/commands/command.h"
#include "core/internal/pkg/preindex/preindex.h"
#include "ozt/index/index.h"
#include "ozt/input.h"
#include "ozt/rule_set.h"

namespace core::commands {

// Matching key to index values, as stored.
using IndexStrings = std::map<std::string, std::vector<std::string>>;
// Mutation rule-set group (empty: "default") to old record reference to new record reference.
using IndexRewrites = std::map<std::string, std::map<std::string, std::string>>;

// "CREATE_INDEX"; joinable (command.h). Its entries are those of Made when Made is set (Index is
// then empty), else those of Index; both are written, stored and read back alike.
class CreateIndexCommand final : public Command, public Joinable {
 public:
  static constexpr std::string_view kType = "CREATE_INDEX";
  IndexStrings Index;  // "index", as read back from a stored plan
  // The record's index as the rule set made it, shared with its maker (the index of a submitted
  // record was made before its event was queued) instead of copied as texts.
  std::shared_ptr<const ozt::index::Index> Made;

  std::string_view TypeName() const override { return kType; }
  void Execute(const Context& ctx, client::Store& store) override;
  void WriteJSON(platform::json::Writer& w) const override;
  void HandOver(client::JointWrite& write) const override;
  static std::shared_ptr<CreateIndexCommand> FromJson(const platform::json::Json& json);

  // Record reference (first part of each value) to the keys it stands under, a key once per
  // value. Throws the value-parsing errors.
  std::map<std::string, std::vector<std::string>> Reverse() const;
  // As Reverse, with the keys as views of Index's keys (valid while Index is unchanged).
  std::map<std::string, std::vector<std::string_view>> ReverseViews() const;
};

// "MODIFY_INDEXES".
class ModifyIndexesCommand final : public Command {
 public:
  static constexpr std::string_view kType = "MODIFY_INDEXES";
  IndexRewrites Rewrites;            // "rewrites"
  std::vector<std::string> Deletes;  // "deletes": references whose values all go

  std::string_view TypeName() const override { return kType; }
  void Execute(const Context& ctx, client::Store& store) override;
  void WriteJSON(platform::json::Writer& w) const override;
  static std::shared_ptr<ModifyIndexesCommand> FromJson(const platform::json::Json& json);
};

// Indexes the input with the rule set, or takes the index of it among preindexed (those of the
// event's records made before it was queued; null: none); the engine's error is thrown. The
// command exists also when the index has no keys.
std::shared_ptr<CreateIndexCommand> CreateIndex(
    const Context& ctx, ozt::Input& input, const ozt::RuleSet& rule_set,
    std::shared_ptr<const preindex::Indexes> preindexed = nullptr);
std::shared_ptr<ModifyIndexesCommand> ModifyIndexes(IndexRewrites rewrites,
                                                    std::vector<std::string> deletes);

}  // namespace core::commands
