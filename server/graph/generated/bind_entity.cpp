// Entity, Record, Address, EntityOutput and SearchOutput.
#include "server/graph/generated/bind.h"

namespace server::graph::generated {

void BindEntityTypes(BindContext& bc) {
  Bindings& b = bc.bindings;
  using model::Entity;
  Plain<Entity>(b, "Entity", "id", [](const Entity& e) { return String(e.id); });
  Resolved<Entity>(bc, "Entity", "records", [](const FieldCall& c, Decoder& d, const Entity& e) {
    return ObjectList(d.resolvers().Entity().Records(c.ctx, e));
  });
  Plain<Entity>(b, "Entity", "edges", [](const Entity& e) { return StringList(e.edges.get()); });
  Plain<Entity>(b, "Entity", "duplicates",
                [](const Entity& e) { return StringListMap(e.duplicates.get()); });
  Plain<Entity>(b, "Entity", "hits", [](const Entity& e) { return StringListMap(e.hits.get()); });
  Plain<Entity>(b, "Entity", "score", [](const Entity& e) { return Float(e.score); });
  Plain<Entity>(b, "Entity", "consistency", [](const Entity& e) { return Float(e.consistency); });
  Plain<Entity>(b, "Entity", "hitScore", [](const Entity& e) { return Float(e.hit_score); });
  Resolved<Entity>(bc, "Entity", "edgeInsights",
                   [](const FieldCall& c, Decoder& d, const Entity& e) {
                     return Object(d.resolvers().Entity().EdgeInsights(c.ctx, e));
                   });
  Resolved<Entity>(bc, "Entity", "recordInsights",
                   [](const FieldCall& c, Decoder& d, const Entity& e) {
                     return Object(d.resolvers().Entity().RecordInsights(c.ctx, e));
                   });

  using model::Record;
  Plain<Record>(b, "Record", "id", [](const Record& r) { return String(r.id); });
  Plain<Record>(b, "Record", "source", [](const Record& r) { return String(r.source); });
  Plain<Record>(b, "Record", "sourceID", [](const Record& r) { return String(r.source_id); });
  Plain<Record>(b, "Record", "firstName", [](const Record& r) { return String(r.first_name); });
  Plain<Record>(b, "Record", "lastName", [](const Record& r) { return String(r.last_name); });
  Plain<Record>(b, "Record", "dateOfBirth",
                [](const Record& r) { return String(r.date_of_birth); });
  Plain<Record>(b, "Record", "email", [](const Record& r) { return String(r.email); });
  Plain<Record>(b, "Record", "phone", [](const Record& r) { return String(r.phone); });
  Plain<Record>(b, "Record", "address", [](const Record& r) { return Object(r.address); });
  Plain<Record>(b, "Record", "recordedAt", [](const Record& r) { return Time(r.recorded_at); });

  using model::Address;
  Plain<Address>(b, "Address", "street", [](const Address& a) { return String(a.street); });
  Plain<Address>(b, "Address", "postalCode",
                 [](const Address& a) { return String(a.postal_code); });
  Plain<Address>(b, "Address", "city", [](const Address& a) { return String(a.city); });
  Plain<Address>(b, "Address", "country", [](const Address& a) { return String(a.country); });
  Plain<Address>(b, "Address", "lat", [](const Address& a) { return String(a.lat); });
  Plain<Address>(b, "Address", "lng", [](const Address& a) { return String(a.lng); });

  Plain<model::EntityOutput>(b, "EntityOutput", "entity",
                             [](const model::EntityOutput& o) { return Object(o.entity); });
  Plain<model::SearchOutput>(b, "SearchOutput", "entities",
                             [](const model::SearchOutput& o) { return ObjectList(o.entities); });
  Plain<model::SearchOutput>(b, "SearchOutput", "totalCount",
                             [](const model::SearchOutput& o) { return Int(o.total_count); });
}

}  // namespace server::graph::generated
