#include "core/internal/pkg/execution/commands/index_commands.h"

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/internal/pkg/execution/commands/internal.h"
#include "core/internal/pkg/preindex/preindex.h"
#include "core/pkg/resilience/resilience.h"
#include "ozt/index/index.h"
#include "platform/log/log.h"

namespace core::commands {
namespace {

namespace log = platform::log;
using internal::BoundedContext;
using internal::Need;
using platform::errors::Error;
using platform::json::Json;

// One batch of index values to delete (Old) or to create under one matching key.
struct IndexRewriteExpressionAttributes {
  bool Old = false;
  std::string MatchingKey;
  std::vector<std::string> Records;
};

// Runs every task in order on this task; the failure of the first task that failed is returned
// once all have run (the writes of the others stay). The writes are quick (in memory, or to the
// embedded store), so handing them to other threads would cost more than it saves.
std::optional<Error> RunEach(const std::vector<std::function<void()>>& tasks) {
  std::optional<Error> first;
  for (const auto& task : tasks) {
    try {
      task();
    } catch (...) {
      if (!first) first = platform::errors::FromCurrentException();
    }
  }
  return first;
}

// The first part of a key as stored (still escaped): the text up to the first colon that no
// backslash escapes.
std::string_view FirstRawPart(std::string_view key) {
  for (size_t i = 0; i < key.size(); ++i) {
    if (key[i] == '\\') {
      ++i;
    } else if (key[i] == ':') {
      return key.substr(0, i);
    }
  }
  return key;
}

// The escaped IDs of the index rules of a mutation group (empty: "default").
std::unordered_set<std::string> IndexRuleIDs(const client::Store& store, const std::string& group) {
  const std::string& name = group.empty() ? std::string("default") : group;
  auto it = store.mutation_rule_set_groups.find(name);
  if (it == store.mutation_rule_set_groups.end()) {
    throw platform::errors::Errorf("unknown mutation rule-set group {} in index rewrite", name);
  }
  std::unordered_set<std::string> ids;
  for (const auto& rule : it->second.Index.Rules()) ids.insert(ozt::index::EscapePart(rule->ID()));
  return ids;
}

// The values of an entry that belong to old_ref (to delete) and, when new_ref is not empty, the
// same values led by new_ref (to create). Throws the value-parsing errors.
std::pair<IndexRewriteExpressionAttributes, IndexRewriteExpressionAttributes> CreateIndexRewrites(
    const client::IndexItem& entry, const std::string& old_ref, const std::string& new_ref) {
  IndexRewriteExpressionAttributes to_delete{
      .Old = true, .MatchingKey = entry.MatchingKey, .Records = {}};
  IndexRewriteExpressionAttributes to_create{
      .Old = false, .MatchingKey = entry.MatchingKey, .Records = {}};
  for (const auto& value : entry.Records) {
    std::vector<std::string> parts = ozt::index::SplitParts(value);
    if (parts.empty() || parts.front() != old_ref) continue;
    to_delete.Records.push_back(value);
    if (new_ref.empty()) continue;
    parts.front() = new_ref;
    std::string rebuilt;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) rebuilt += ':';
      rebuilt += ozt::index::EscapePart(parts[i]);
    }
    to_create.Records.push_back(std::move(rebuilt));
  }
  return {std::move(to_delete), std::move(to_create)};
}

// Creates and then deletes the batches, one task each. Every creation comes before every
// deletion: the values to create are derived from the old values, so a step stopped after deleting
// old values whose new ones were not yet written would, run again, find nothing left to move.
void SaveRewrites(const Context& ctx, client::IndexRepo& index,
                  const std::vector<IndexRewriteExpressionAttributes>& rewrites) {
  std::vector<const IndexRewriteExpressionAttributes*> ordered;
  ordered.reserve(rewrites.size());
  for (const auto& rewrite : rewrites) {
    if (!rewrite.Old) ordered.push_back(&rewrite);
  }
  for (const auto& rewrite : rewrites) {
    if (rewrite.Old) ordered.push_back(&rewrite);
  }
  std::vector<std::function<void()>> tasks;
  tasks.reserve(ordered.size());
  for (const IndexRewriteExpressionAttributes* each : ordered) {
    const IndexRewriteExpressionAttributes& rewrite = *each;
    if (rewrite.Records.empty()) continue;
    tasks.emplace_back([&ctx, &index, &rewrite] {
      if (rewrite.Old) {
        index.Delete(ctx, rewrite.MatchingKey, rewrite.Records);
      } else {
        index.Create(ctx, rewrite.MatchingKey, rewrite.Records);
      }
    });
  }
  if (auto err = RunEach(tasks)) throw *err;
}

std::vector<client::IndexItem> EntriesOf(const Context& ctx, client::IndexRepo& index,
                                         const std::vector<std::string>& keys) {
  if (keys.empty()) return {};
  return index.FindAllBy(ctx, keys);
}

struct Repos {
  client::IndexRepo& index;
  client::ReverseIndexRepo& reverse;
};

// Moves the claimed keys of old_ref to the new references; true when keys of old_ref remain
// unclaimed, so that it must be removed.
bool Rewrite(const Context& ctx, const client::Store& store, Repos repos,
             const std::string& old_ref, const std::map<std::string, std::string>& by_group) {
  client::ReverseIndexItem item = repos.reverse.Find(ctx, old_ref);
  std::set<std::string> unclaimed(item.MatchingKeys.begin(), item.MatchingKeys.end());
  std::vector<std::pair<std::string, std::vector<std::string>>> claims;  // new ref, its keys
  for (const auto& [group, new_ref] : by_group) {
    std::unordered_set<std::string> rule_ids = IndexRuleIDs(store, group);
    std::vector<std::string> keys;
    for (const auto& key : item.MatchingKeys) {
      if (rule_ids.count(std::string(FirstRawPart(key))) == 0) continue;
      keys.push_back(key);
      unclaimed.erase(key);
    }
    claims.emplace_back(new_ref, std::move(keys));
  }
  std::vector<client::IndexItem> entries = EntriesOf(ctx, repos.index, item.MatchingKeys);
  for (const auto& [new_ref, keys] : claims) {
    std::unordered_set<std::string> claimed(keys.begin(), keys.end());
    std::vector<IndexRewriteExpressionAttributes> rewrites;
    for (const auto& entry : entries) {
      if (claimed.count(entry.MatchingKey) == 0) continue;
      auto [to_delete, to_create] = CreateIndexRewrites(entry, old_ref, new_ref);
      rewrites.push_back(std::move(to_delete));
      if (!to_create.Records.empty()) rewrites.push_back(std::move(to_create));
    }
    if (!new_ref.empty() && !keys.empty()) repos.reverse.Create(ctx, new_ref, keys);
    SaveRewrites(ctx, repos.index, rewrites);
  }
  if (!unclaimed.empty()) return true;
  repos.reverse.Delete(ctx, old_ref);
  return false;
}

// Deletes every index value of the reference and its reverse entry.
void Remove(const Context& ctx, Repos repos, const std::string& ref) {
  client::ReverseIndexItem item = repos.reverse.Find(ctx, ref);
  std::vector<IndexRewriteExpressionAttributes> rewrites;
  for (const auto& entry : EntriesOf(ctx, repos.index, item.MatchingKeys)) {
    rewrites.push_back(CreateIndexRewrites(entry, ref, "").first);
  }
  SaveRewrites(ctx, repos.index, rewrites);
  repos.reverse.Delete(ctx, ref);
}

}  // namespace

// CREATE_INDEX

namespace {

// The record reference that leads a value: its first part, unescaped. A value without escapes
// (as good as every one) is cut at its first colon; one with escapes is split whole, which also
// checks it.
std::string LeadingReference(std::string_view value) {
  if (value.find('\\') == std::string_view::npos) {
    return std::string(value.substr(0, value.find(':')));
  }
  std::vector<std::string> parts = ozt::index::SplitParts(value);
  return parts.empty() ? std::string() : std::move(parts.front());
}

// The entries of an engine's index as views of its texts, each key's values side by side.
struct EntryViews {
  std::vector<std::string_view> values;  // What the entries' lists view; never grows after.
  std::vector<client::IndexEntryView> entries;
};

EntryViews ViewsOf(const ozt::index::Index& idx) {
  EntryViews out;
  size_t values = 0;
  for (const auto& [key, list] : idx) values += list.size();
  out.values.reserve(values);
  out.entries.reserve(idx.size());
  for (const auto& [key, list] : idx) {
    const size_t begin = out.values.size();
    for (const ozt::index::Value& value : list) out.values.push_back(value.Text());
    out.entries.push_back(
        {key.Text(), std::span<const std::string_view>(out.values.data() + begin, list.size())});
  }
  return out;
}

// As plugin_api::WriteStringLists writes the same entries as texts (keys in the same order).
void WriteIndex(platform::json::Writer& w, const ozt::index::Index& idx) {
  if (idx.empty()) {
    w.Null();
    return;
  }
  w.BeginObject();
  for (const auto& [key, list] : idx) {
    w.Key(key.Text());
    if (list.empty()) {
      w.Null();
      continue;
    }
    w.BeginArray();
    for (const ozt::index::Value& value : list) w.String(value.Text());
    w.EndArray();
  }
  w.EndObject();
}

}  // namespace

std::map<std::string, std::vector<std::string>> CreateIndexCommand::Reverse() const {
  std::map<std::string, std::vector<std::string>> reverse;
  for (const auto& [reference, keys] : ReverseViews()) {
    reverse.emplace(reference, std::vector<std::string>(keys.begin(), keys.end()));
  }
  return reverse;
}

std::map<std::string, std::vector<std::string_view>> CreateIndexCommand::ReverseViews() const {
  std::map<std::string, std::vector<std::string_view>> reverse;
  // The values of one record's index all lead with its reference: the list of the previous
  // value's reference is taken again without making its text, as long as no escape is involved
  // (a value with one is read whole, which also checks it).
  // A new list takes room for every value at once, which is what it holds in that usual case.
  size_t values = 0;
  std::vector<std::string_view>* last = nullptr;
  std::string_view last_reference;
  auto add = [&](std::string_view key, std::string_view value) {
    if (value.find('\\') != std::string_view::npos) {
      reverse[LeadingReference(value)].push_back(key);
      last = nullptr;
      return;
    }
    const std::string_view reference = value.substr(0, value.find(':'));
    if (last == nullptr || reference != last_reference) {
      last = &reverse[std::string(reference)];
      if (last->empty()) last->reserve(values);
      last_reference = reference;
    }
    last->push_back(key);
  };
  if (Made) {
    for (const auto& [key, list] : *Made) values += list.size();
    for (const auto& [key, list] : *Made) {
      for (const auto& value : list) add(key.Text(), value.Text());
    }
  } else {
    for (const auto& [key, list] : Index) values += list.size();
    for (const auto& [key, list] : Index) {
      for (const auto& value : list) add(key, value);
    }
  }
  return reverse;
}

void CreateIndexCommand::Execute(const Context& ctx, client::Store& store) {
  BoundedContext bounded(ctx, resilience::ShortTimeout);
  auto& index = Need(store.Deps().index_repo, "index repository");
  auto& reverse_index = Need(store.Deps().reverse_index_repo, "reverse-index repository");

  // Both halves are handed over in one call, which a persistent store writes at once: an index
  // value whose reverse-index pair was lost (a kill between two writes, with the plan not run
  // again) could never be removed, as removals find the values through the reverse index.
  std::optional<Error> failure;
  try {
    if (Made) {
      const EntryViews views = ViewsOf(*Made);
      index.CreateEntriesWithReverseViews(bounded.ctx(), views.entries, reverse_index,
                                          ReverseViews());
    } else {
      index.CreateAllWithReverseViews(bounded.ctx(), Index, reverse_index, ReverseViews());
    }
  } catch (...) {
    failure = platform::errors::FromCurrentException();
  }
  auto line = log::Debug();
  line.Field("indexKeyCount", Made ? Made->size() : Index.size());
  if (failure) line.Err(*failure);
  line.Msg("created index and reverse index entries");
  if (failure) throw *failure;
}

void CreateIndexCommand::HandOver(client::JointWrite& write) const {
  if (Made) {
    const EntryViews views = ViewsOf(*Made);
    write.CreateIndexEntries(views.entries, ReverseViews());
  } else {
    write.CreateIndex(Index, ReverseViews());
  }
}

void CreateIndexCommand::WriteJSON(platform::json::Writer& w) const {
  internal::BeginCommand(w, *this);
  w.Key("index");
  if (Made) {
    WriteIndex(w, *Made);
  } else {
    plugin_api::WriteStringLists(w, Index, plugin_api::MarshalOptions{});
  }
  w.EndObject();
}

std::shared_ptr<CreateIndexCommand> CreateIndexCommand::FromJson(const Json& json) {
  auto c = std::make_shared<CreateIndexCommand>();
  if (const Json* v = internal::decode::Member(json, "index", "command")) {
    c->Index = internal::decode::StringLists(*v, "index");
  }
  return c;
}

// MODIFY_INDEXES

void ModifyIndexesCommand::Execute(const Context& ctx, client::Store& store) {
  BoundedContext bounded(ctx, resilience::LongTimeout);
  Repos repos{Need(store.Deps().index_repo, "index repository"),
              Need(store.Deps().reverse_index_repo, "reverse-index repository")};
  std::map<std::string, std::map<std::string, std::string>> by_old;  // old ref, group, new ref
  for (const auto& [group, refs] : Rewrites) {
    for (const auto& [old_ref, new_ref] : refs) by_old[old_ref][group] = new_ref;
  }
  std::set<std::string> to_remove;
  for (const auto& [old_ref, by_group] : by_old) {
    if (Rewrite(bounded.ctx(), store, repos, old_ref, by_group)) to_remove.insert(old_ref);
  }
  to_remove.insert(Deletes.begin(), Deletes.end());
  for (const auto& ref : to_remove) Remove(bounded.ctx(), repos, ref);
}

void ModifyIndexesCommand::WriteJSON(platform::json::Writer& w) const {
  internal::BeginCommand(w, *this);
  w.Key("rewrites");
  if (Rewrites.empty()) {
    w.Null();
  } else {
    w.BeginObject();
    for (const auto& [group, refs] : Rewrites) {
      w.Key(group);
      if (refs.empty()) {
        w.Null();
        continue;
      }
      w.BeginObject();
      for (const auto& [old_ref, new_ref] : refs) w.Key(old_ref).String(new_ref);
      w.EndObject();
    }
    w.EndObject();
  }
  w.Key("deletes");
  internal::WriteStringList(w, Deletes);
  w.EndObject();
}

std::shared_ptr<ModifyIndexesCommand> ModifyIndexesCommand::FromJson(const Json& json) {
  auto c = std::make_shared<ModifyIndexesCommand>();
  if (const Json* v = internal::decode::Member(json, "rewrites", "command")) {
    if (!v->is_object()) {
      throw platform::errors::Errorf("cannot read rewrites: found {}, expected an object",
                                     v->type_name());
    }
    for (const auto& [group, refs] : v->items()) {
      auto& out = c->Rewrites[group];
      if (refs.is_null()) continue;
      if (!refs.is_object()) {
        throw platform::errors::Errorf("cannot read rewrites of {}: found {}, expected an object",
                                       group, refs.type_name());
      }
      for (const auto& [old_ref, new_ref] : refs.items()) {
        out[old_ref] = internal::decode::String(new_ref, "rewrite");
      }
    }
  }
  c->Deletes = internal::StringsOf(json, "deletes");
  return c;
}

// Builders

std::shared_ptr<CreateIndexCommand> CreateIndex(
    const Context& ctx, ozt::Input& input, const ozt::RuleSet& rule_set,
    std::shared_ptr<const preindex::Indexes> preindexed) {
  auto c = std::make_shared<CreateIndexCommand>();
  // A submitted record was indexed before its event was queued.
  c->Made = preindex::FindShared(std::move(preindexed), rule_set, input);
  if (!c->Made) c->Made = std::make_shared<const ozt::index::Index>(rule_set.Index(ctx, input));
  return c;
}

std::shared_ptr<ModifyIndexesCommand> ModifyIndexes(IndexRewrites rewrites,
                                                    std::vector<std::string> deletes) {
  auto c = std::make_shared<ModifyIndexesCommand>();
  c->Rewrites = std::move(rewrites);
  c->Deletes = std::move(deletes);
  return c;
}

}  // namespace core::commands
