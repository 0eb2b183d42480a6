// EntityEvent, EntityEventData, EntityInfo, Metrics, AssemblyStatus and the mutation outputs.
#include "server/graph/generated/bind.h"

namespace server::graph::generated {

// EntityEvent's type and timestamp and the assembly status of Metrics call resolvers; the other
// fields are converted straight from the parent. The template argument of each binding must be the
// C++ type of the bound value, which for several outputs is the dispatcher's own struct and not a
// model type.
void BindEventAndOutputTypes(BindContext& bc) {
  Bindings& b = bc.bindings;

  using model::EntityEvent;
  Resolved<EntityEvent>(bc, "EntityEvent", "type",
                        [](const FieldCall& c, Decoder& d, const EntityEvent& e) {
                          // The resolver answers with the enum type; the leaf carries its text
                          // form.
                          model::EntityEventType type = d.resolvers().EntityEvent().Type(c.ctx, e);
                          return FieldValue::Leaf(type.String());
                        });
  Resolved<EntityEvent>(bc, "EntityEvent", "timestamp",
                        [](const FieldCall& c, Decoder& d, const EntityEvent& e) {
                          return Time(d.resolvers().EntityEvent().Timestamp(c.ctx, e));
                        });
  // Bound without Plain because a converter there sees only a const reference, while this one
  // needs the shared owner of the event. The any_cast throws std::bad_any_cast unless the parent
  // is held as exactly Ref<EntityEvent>.
  b.Bind("EntityEvent", "data", [](const FieldCall& c) {
    // The data lives inside the shared event; it is handed on by a reference into the event.
    const auto& event = std::any_cast<const Ref<EntityEvent>&>(c.parent);
    // Data is optional: an event without it answers null, and the dereference below relies on this
    // check.
    if (!event->Data) return FieldValue::Null();
    // The aliasing constructor points at Data but shares ownership of the event, so the whole
    // event stays alive while its data is being encoded.
    return Object(Ref<model::EntityEventData>(event, &*event->Data));
  });

  // Entity infos are held by value in the event; each element is encoded from a copy, so
  // subscriptions that encode one event at once never share what they read beyond the event.
  auto infos = [](const std::vector<model::EntityInfo>& list) {
    // Keeps the order of the event's list; an empty list gives an empty list, not null.
    std::vector<FieldValue> items;
    items.reserve(list.size());
    for (const auto& info : list) {
      items.push_back(Object(std::make_shared<const model::EntityInfo>(info)));
    }
    return FieldValue::List(std::move(items));
  };
  using model::EntityEventData;
  // The lambda is captured by value because the binding is stored and called after this function
  // has returned.
  Plain<EntityEventData>(b, "EntityEventData", "entities",
                         [infos](const EntityEventData& d) { return infos(d.Entities); });
  Plain<EntityEventData>(b, "EntityEventData", "obsoleteEntities",
                         [infos](const EntityEventData& d) { return infos(d.ObsoleteEntities); });

  using model::EntityInfo;
  Plain<EntityInfo>(b, "EntityInfo", "id", [](const EntityInfo& i) { return String(i.ID); });
  // The list is a direct member, so its address is never null, unlike the pointer held by
  // Entity.Edges.
  Plain<EntityInfo>(b, "EntityInfo", "recordIDs",
                    [](const EntityInfo& i) { return StringList(&i.RecordIDs); });
  Plain<EntityInfo>(b, "EntityInfo", "obsoleteRecordIDs",
                    [](const EntityInfo& i) { return StringList(&i.ObsoleteRecordIDs); });

  // The result is the parent for the AssemblyStatus bindings below, which read it as the
  // dispatcher's AssemblyStatusOutput.
  Resolved<model::Metrics>(bc, "Metrics", "assemblyStatus",
                           [](const FieldCall& c, Decoder& d, const model::Metrics& m) {
                             return Object(d.resolvers().Metrics().AssemblyStatus(c.ctx, m));
                           });

  using dispatcher::AssemblyStatusOutput;
  // ToString's result is turned into a std::string, so the leaf owns its text.
  Plain<AssemblyStatusOutput>(b, "AssemblyStatus", "state", [](const AssemblyStatusOutput& s) {
    return FieldValue::Leaf(std::string(dispatcher::ToString(s.State)));
  });
  Plain<AssemblyStatusOutput>(
      b, "AssemblyStatus", "estimatedTimeRemaining",
      [](const AssemblyStatusOutput& s) { return Int(s.EstimatedTimeRemaining); });

  Plain<dispatcher::SubmitOutput>(
      b, "SubmitOutput", "recordsAdded",
      [](const dispatcher::SubmitOutput& o) { return Int(o.RecordsAdded); });
  Plain<model::SubmitWithPreviewOutput>(
      b, "SubmitWithPreviewOutput", "entities",
      [](const model::SubmitWithPreviewOutput& o) { return ObjectList(o.Entities); });
  Plain<dispatcher::DisassembleOutput>(
      b, "DisassembleOutput", "triggered",
      [](const dispatcher::DisassembleOutput& o) { return Boolean(o.Triggered); });
  Plain<model::RemoveConnectionBanOutput>(
      b, "RemoveConnectionBanOutput", "removed",
      [](const model::RemoveConnectionBanOutput& o) { return Boolean(o.Removed); });
}

}  // namespace server::graph::generated
