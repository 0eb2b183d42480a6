// EntityEvent, EntityEventData, EntityInfo, Metrics, AssemblyStatus and the mutation outputs.
#include "server/graph/generated/bind.h"

namespace server::graph::generated {

void BindEventAndOutputTypes(BindContext& bc) {
  Bindings& b = bc.bindings;

  using model::EntityEvent;
  Resolved<EntityEvent>(bc, "EntityEvent", "type",
                        [](const FieldCall& c, Decoder& d, const EntityEvent& e) {
                          model::EntityEventType type = d.resolvers().EntityEvent().Type(c.ctx, e);
                          return FieldValue::Leaf(type.String());
                        });
  Resolved<EntityEvent>(bc, "EntityEvent", "timestamp",
                        [](const FieldCall& c, Decoder& d, const EntityEvent& e) {
                          return Time(d.resolvers().EntityEvent().Timestamp(c.ctx, e));
                        });
  Plain<EntityEvent>(b, "EntityEvent", "data", [](const EntityEvent& e) { return Object(e.data); });

  // Entity infos are held by value in the event; each element is encoded from a copy, so
  // subscriptions that encode one event at once never share what they read beyond the event.
  auto infos = [](const std::vector<model::EntityInfo>& list) {
    std::vector<FieldValue> items;
    items.reserve(list.size());
    for (const auto& info : list) {
      items.push_back(Object(std::make_shared<const model::EntityInfo>(info)));
    }
    return FieldValue::List(std::move(items));
  };
  using model::EntityEventData;
  Plain<EntityEventData>(b, "EntityEventData", "entities",
                         [infos](const EntityEventData& d) { return infos(d.entities); });
  Plain<EntityEventData>(b, "EntityEventData", "obsoleteEntities",
                         [infos](const EntityEventData& d) { return infos(d.obsolete_entities); });

  using model::EntityInfo;
  Plain<EntityInfo>(b, "EntityInfo", "id", [](const EntityInfo& i) { return String(i.id); });
  Plain<EntityInfo>(b, "EntityInfo", "recordIDs",
                    [](const EntityInfo& i) { return StringList(&i.record_ids); });
  Plain<EntityInfo>(b, "EntityInfo", "obsoleteRecordIDs",
                    [](const EntityInfo& i) { return StringList(&i.obsolete_record_ids); });

  Resolved<model::Metrics>(bc, "Metrics", "assemblyStatus",
                           [](const FieldCall& c, Decoder& d, const model::Metrics& m) {
                             return Object(d.resolvers().Metrics().AssemblyStatus(c.ctx, m));
                           });

  using dispatcher::AssemblyStatusOutput;
  Plain<AssemblyStatusOutput>(b, "AssemblyStatus", "state", [](const AssemblyStatusOutput& s) {
    return FieldValue::Leaf(std::string(s.state));
  });
  Plain<AssemblyStatusOutput>(
      b, "AssemblyStatus", "estimatedTimeRemaining",
      [](const AssemblyStatusOutput& s) { return Int(s.estimated_time_remaining); });

  Plain<dispatcher::SubmitOutput>(
      b, "SubmitOutput", "recordsAdded",
      [](const dispatcher::SubmitOutput& o) { return Int(o.records_added); });
  Plain<model::SubmitWithPreviewOutput>(
      b, "SubmitWithPreviewOutput", "entities",
      [](const model::SubmitWithPreviewOutput& o) { return ObjectList(o.entities); });
  Plain<dispatcher::DisassembleOutput>(
      b, "DisassembleOutput", "triggered",
      [](const dispatcher::DisassembleOutput& o) { return Boolean(o.triggered); });
  Plain<model::RemoveConnectionBanOutput>(
      b, "RemoveConnectionBanOutput", "removed",
      [](const model::RemoveConnectionBanOutput& o) { return Boolean(o.removed); });
}

}  // namespace server::graph::generated
