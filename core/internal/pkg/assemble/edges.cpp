/*
 * Turns what a run has gathered into graph content of a target entity: link edges, record nodes
 * and duplicate relations. StaticEdges ties the batch's records together, RecordsEdges compares
 * them by the link rules, and RecordHits link them to stored records, either as edge objects
 * through HitEdges or directly through KeptEdges::AddHits. KeptEdges collects filtered edges first
 * and writes them to a target in AddTo, while AddAllEdges filters and writes in one go.
 * DuplicatesOf and DuplicateHits are read while edges are made, so they must be filled before.
 */
#include <string_view>
#include <vector>

#include "core/internal/pkg/assemble/earlier_values.h"
#include "core/internal/pkg/assemble/edgefilter/edgefilter.h"
#include "core/internal/pkg/assemble/steps.h"
#include "graph/cbgc/edge.h"
#include "plugin-api/record_id.h"

namespace core::assemble {

namespace {

// The entry at a position of a per-group list, or nullptr when the group or position is missing.
template <typename List>
const typename List::value_type* At(const std::map<std::string, List>& per_group,
                                    const std::string& group, size_t i) {
  // The pointer leads into the list itself and holds only until that list changes.
  auto it = per_group.find(group);
  if (it == per_group.end() || i >= it->second.size()) return nullptr;
  return &it->second[i];
}

std::shared_ptr<const model::Entity> DuplicateOf(const Participants& p, const std::string& group,
                                                 size_t i) {
  const auto* entity = At(p.DuplicatesOf, group, i);
  return entity ? *entity : nullptr;
}

// True together with a null DuplicateOf means that the record duplicates an earlier one of the
// batch: CollectDuplicates keeps such a hit but has no stored entity for it.
bool HasDuplicateHit(const Participants& p, const std::string& group, size_t i) {
  const ozt::Hits* hits = At(p.DuplicateHits, group, i);
  return hits != nullptr && !hits->empty();
}

// The graph's name of a mutation group: "default" is filed under the empty name.
std::string GraphGroup(const std::string& group) { return group == "default" ? "" : group; }

}  // namespace

// Joins each pair of the batch once, the earlier record as the first end: four records give 4 * 3
// / 2 = 6 edges, a single record gives none.
graph::EdgeList StaticEdges(const std::vector<plugin_api::Record>& records) {
  std::vector<std::string> references;
  references.reserve(records.size());
  for (const plugin_api::Record& record : records) references.push_back(record.IDWithVersion());
  graph::EdgeList edges;
  if (references.size() > 1) edges.reserve(references.size() * (references.size() - 1) / 2);
  for (size_t i = 0; i < references.size(); ++i) {
    for (size_t j = i + 1; j < references.size(); ++j) {
      edges.push_back(graph::cbgc::NewEdge(references[i], references[j], std::string(kStaticRule),
                                           kStaticScore));
    }
  }
  return edges;
}

void AddEdgesToOutdatedRecordVersions(const std::vector<plugin_api::Record>& records,
                                      const std::map<std::string, int64_t>& stored_versions,
                                      const std::string& group, Participants& participants) {
  // The version link is filed as an ordinary hit, so HitEdges and AddHits need no case for it:
  // record "7" stored at version 2 gets the hit "7:2" at its position. The list only grows here,
  // so hits already gathered for the group stay.
  std::vector<ozt::HitGroups>& hits = participants.RecordHits[group];
  if (hits.size() < records.size()) hits.resize(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    auto stored = stored_versions.find(records[i].ID);
    if (stored == stored_versions.end()) continue;
    hits[i].Set(plugin_api::NewRecordID(records[i].ID, stored->second), std::string(kStaticRule),
                kStaticScore);
  }
}

// Asks the headers in list order and returns the first entity that has the node. Null entries and
// entities without a header are passed over; null means that no candidate holds the record.
std::shared_ptr<model::Entity> EntityOf(const model::EntityList& matches,
                                        const std::string& reference) {
  for (const auto& match : matches) {
    if (match && match->Header && match->Header->HasNode(reference)) return match;
  }
  return nullptr;
}

graph::EdgeList HitEdges(const std::vector<std::string>& groups, const Participants& p) {
  graph::EdgeList edges;
  for (size_t i = 0; i < p.Records.size(); ++i) {
    const std::string reference = p.Records[i].IDWithVersion();
    for (const std::string& group : groups) {
      const ozt::HitGroups* hits = At(p.RecordHits, group, i);
      if (hits == nullptr) continue;
      // The two ends get their entity in different ways: the submitted record by what it
      // duplicates in this group, the stored record by the candidate that holds it. If both are
      // the same entity, NonDuplicates rejects the link.
      std::shared_ptr<const model::Entity> a_entity = DuplicateOf(p, group, i);
      for (size_t k = 0; k < hits->size(); ++k) {
        const std::string& b = hits->Reference(k);
        std::shared_ptr<const model::Entity> b_entity = EntityOf(p.Matches, b);
        for (const auto& [rule, score] : hits->RulesOf(k)) {
          edges.push_back(
              edgefilter::NewExtendedEdge(reference, b, rule, score, a_entity, b_entity));
        }
      }
    }
  }
  return edges;
}

graph::EdgeList RecordsEdges(const Context& ctx, const client::RuleSetGroups& groups,
                             Participants& participants) {
  graph::EdgeList edges;
  std::vector<plugin_api::Record>& records = participants.Records;
  if (records.size() < 2) return edges;
  std::vector<std::string> references;
  references.reserve(records.size());
  for (const plugin_api::Record& record : records) references.push_back(record.IDWithVersion());
  // Per group: the earlier records' values, of all of them and of those that duplicate a stored
  // record (a record that duplicates an earlier record of the batch is compared with those only:
  // the duplicate relation ties it to the rest). Each is filled up to the record compared when it
  // is needed, so a record is indexed only when some comparison needs it.
  struct GroupState {
    const std::string* group = nullptr;
    const client::RuleSetGroup* rules = nullptr;
    EarlierValues all;
    EarlierValues duplicating;
    ozt::Hits hits;  // of the record being compared, by earlier record reference
  };
  std::vector<GroupState> states;
  states.reserve(groups.size());
  for (const auto& [group, rules] : groups) {
    GroupState& state = states.emplace_back();
    state.group = &group;
    state.rules = &rules;
  }
  for (size_t i = 1; i < records.size(); ++i) {
    for (GroupState& state : states) {
      // Cleared before the early continue below, as the previous record's hits would otherwise
      // make edges for this one.
      state.hits.clear();
      const bool b_duplicates = DuplicateOf(participants, *state.group, i) != nullptr;
      EarlierValues* earlier = nullptr;
      // If r0 duplicates a stored record, r1 duplicates nothing and r2 duplicates r1, then r2 is
      // compared with r0 alone; without that duplicate, r2 would be compared with both r0 and r1.
      if (!b_duplicates && HasDuplicateHit(participants, *state.group, i)) {
        // A position left out here is not asked for again, so DuplicatesOf must be complete for
        // the group before the comparison starts.
        state.duplicating.AddUpTo(i, [&](size_t j) -> const ozt::index::Index* {
          if (!DuplicateOf(participants, *state.group, j)) return nullptr;
          return &participants.IndexOf(ctx, j, state.rules->Index);
        });
        earlier = &state.duplicating;
      } else {
        state.all.AddUpTo(
            i, [&](size_t j) { return &participants.IndexOf(ctx, j, state.rules->Index); });
        earlier = &state.all;
      }
      if (earlier->empty()) continue;
      // The earlier records are indexed by the Index rules and the current one by the Link rules,
      // which puts the earlier ones in the place of stored records.
      const ozt::index::Index& b = participants.IndexOf(ctx, i, state.rules->Link);
      ozt::index::IndexView view;
      earlier->ViewInto(b, view);
      // No key in common: no rule compares anything.
      if (view.size() > 0) state.hits = state.rules->Link.Matches(view, b);
    }
    // In the order of the pairs: each earlier record, then each group.
    for (size_t j = 0; j < i; ++j) {
      for (GroupState& state : states) {
        // Hits are keyed by reference and not by position, so walking j and looking up its
        // reference is what gives the edges their batch order.
        auto found = state.hits.find(references[j]);
        if (found == state.hits.end()) continue;
        std::shared_ptr<const model::Entity> a_entity = DuplicateOf(participants, *state.group, j);
        std::shared_ptr<const model::Entity> b_entity = DuplicateOf(participants, *state.group, i);
        for (const auto& [rule, score] : found->second) {
          edges.push_back(edgefilter::NewExtendedEdge(found->first, references[i], rule, score,
                                                      a_entity, b_entity));
        }
      }
    }
  }
  return edges;
}

void KeptEdges::AddList(const graph::EdgeList& edges) {
  graph::EdgeList kept = edgefilter::FilterEdges(
      edges, edgefilter::Any({edgefilter::Static, edgefilter::NonDuplicates}));
  for (const graph::EdgePtr& edge : kept) {
    auto [a, b, rule] = edge->ABR();
    // The smaller reference goes first, so a link found from either side has the same ends: (b, a)
    // and (a, b) both become (a, b).
    if (b < a) std::swap(a, b);
    // The specs point to these strings, so entries of texts_ must keep their address while more
    // are added.
    const std::string* a_text = &texts_.emplace_back(std::move(a));
    const std::string* b_text = &texts_.emplace_back(std::move(b));
    const std::string* rule_text = &texts_.emplace_back(std::move(rule));
    specs_.push_back({.a = a_text, .b = b_text, .rule_id = rule_text, .score = edge->Score()});
  }
}

void KeptEdges::AddHits(const std::vector<std::string>& groups, const Participants& p) {
  // A record joining a large entity makes an edge per stored record and rule: the list is sized
  // once rather than grown (and copied) step by step.
  size_t count = specs_.size();
  // Counts a spec per hit and rule before filtering, so the sum may be too high but not too low: 3
  // specs present and two hits with 2 and 1 rules reserve 3 + 2 + 1 = 6.
  for (size_t i = 0; i < p.Records.size(); ++i) {
    for (const std::string& group : groups) {
      const ozt::HitGroups* hits = At(p.RecordHits, group, i);
      if (hits == nullptr) continue;
      for (size_t k = 0; k < hits->size(); ++k) count += hits->RulesOf(k).size();
    }
  }
  specs_.reserve(count);
  for (size_t i = 0; i < p.Records.size(); ++i) {
    // The reference is built here and needs a home in texts_, while b and rule are pointed to
    // inside p.RecordHits: those hits must stay alive and unchanged until AddTo has run.
    const std::string* reference = &texts_.emplace_back(p.Records[i].IDWithVersion());
    for (const std::string& group : groups) {
      const ozt::HitGroups* hits = At(p.RecordHits, group, i);
      if (hits == nullptr) continue;
      std::shared_ptr<const model::Entity> a_entity = DuplicateOf(p, group, i);
      for (size_t k = 0; k < hits->size(); ++k) {
        const std::string& b = hits->Reference(k);
        const ozt::HitGroups::RuleScores& rules = hits->RulesOf(k);
        // Only an end that duplicates a record can make a link redundant (the NonDuplicates
        // filter): the other end's entity matters only then.
        bool same_entity = false;
        if (a_entity) {
          std::shared_ptr<const model::Entity> b_entity = EntityOf(p.Matches, b);
          same_entity = b_entity && b_entity->ID == a_entity->ID;
        }
        // Gives the same end order as AddList by swapping pointers only: reference "9" with the
        // hit "7:2" becomes a = "7:2", b = "9".
        const bool swap = b < *reference;
        for (const auto& [rule, score] : rules) {
          // Decides as the joined filter in AddList does, without making an edge object: a STATIC
          // link stays even within one entity.
          if (same_entity && rule != kStaticRule) continue;
          specs_.push_back({.a = swap ? &b : reference,
                            .b = swap ? reference : &b,
                            .rule_id = &rule,
                            .score = score});
        }
      }
    }
  }
}

void KeptEdges::AddTo(model::Entity& target) const {
  // A graph that accepts batches gets the whole list in one call; another one gets the same edges
  // singly, in the same order.
  if (auto* batch = dynamic_cast<graph::EdgeBatch*>(target.Header->Graph.get())) {
    batch->AddEdges(specs_);
    return;
  }
  for (const graph::EdgeSpec& edge : specs_) {
    target.Header->AddEdge(*edge.a, *edge.b, *edge.rule_id, edge.score);
  }
}

// Filters and orders the ends as KeptEdges::AddList does, but writes each edge to the graph at
// once and keeps nothing.
void AddAllEdges(model::Entity& target, const graph::EdgeList& edges) {
  graph::EdgeList kept = edgefilter::FilterEdges(
      edges, edgefilter::Any({edgefilter::Static, edgefilter::NonDuplicates}));
  for (const graph::EdgePtr& edge : kept) {
    auto [a, b, rule] = edge->ABR();
    if (b < a) std::swap(a, b);
    target.Header->AddEdge(a, b, rule, edge->Score());
  }
}

// Adds the records as nodes in their own right, so that one without an edge, such as a lone record
// with no hit, is in the graph too.
void AddAllRecordIDs(model::Entity& target, const Participants& p) {
  std::vector<std::string> references;
  references.reserve(p.Records.size());
  for (const plugin_api::Record& record : p.Records) references.push_back(record.IDWithVersion());
  target.Header->AddNodes(references);
}

void AddGroupDuplicates(model::Entity& target, const std::string& duplicate, const ozt::Hits& hits,
                        const std::string& group) {
  const std::string graph_group = GraphGroup(group);
  for (const auto& [original, rules] : hits) {
    // A record is not made its own duplicate. Only the hit's reference matters here; its rules and
    // scores are not passed on.
    if (original != duplicate) target.Header->AddDuplicate(original, duplicate, graph_group);
  }
}

void AddAllDuplicates(model::Entity& target, const Participants& p) {
  for (size_t i = 0; i < p.Records.size(); ++i) {
    const std::string duplicate = p.Records[i].IDWithVersion();
    for (const auto& [group, list] : p.DuplicateHits) {
      // A group's list may be shorter than the batch; positions past its end name no duplicate.
      if (i < list.size()) AddGroupDuplicates(target, duplicate, list[i], group);
    }
  }
}

}  // namespace core::assemble
