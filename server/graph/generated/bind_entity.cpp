// Entity, Record, Address, EntityOutput and SearchOutput.
#include "server/graph/generated/bind.h"

namespace server::graph::generated {

// Plain fields are read from the bound parent in place; only records, edgeInsights and
// recordInsights of Entity go through the resolver root, as their values are built on request.
// Type and field names are bare strings, so the compiler does not catch a misspelt one.
void BindEntityTypes(BindContext& bc) {
  Bindings& b = bc.bindings;
  using model::Entity;
  Plain<Entity>(b, "Entity", "id", [](const Entity& e) { return String(e.ID); });
  // The root behind d.resolvers() is held by the shared pointer that Resolved captures, so it
  // stays alive as long as the stored binding does, even if this field is deferred.
  Resolved<Entity>(bc, "Entity", "records", [](const FieldCall& c, Decoder& d, const Entity& e) {
    return ObjectList(d.resolvers().Entity().Records(c.ctx, e));
  });
  // The raw pointer is passed on unchecked, so an entity without a list leaves the answer for null
  // to StringList.
  Plain<Entity>(b, "Entity", "edges", [](const Entity& e) { return StringList(e.Edges.get()); });
  // PlainCall because StringListMap also takes the call; the field is still read in place, without
  // a resolver.
  PlainCall<Entity>(b, "Entity", "duplicates", [](const FieldCall& c, const Entity& e) {
    return StringListMap(c, e.Duplicates.get());
  });
  PlainCall<Entity>(b, "Entity", "hits", [](const FieldCall& c, const Entity& e) {
    return StringListMap(c, e.Hits.get());
  });
  Plain<Entity>(b, "Entity", "score", [](const Entity& e) { return Float(e.Score); });
  Plain<Entity>(b, "Entity", "consistency", [](const Entity& e) { return Float(e.Consistency); });
  Plain<Entity>(b, "Entity", "hitScore", [](const Entity& e) { return Float(e.HitScore); });
  // The returned object becomes the parent for the EdgeInsights bindings, so a query for
  // edgeInsights { count } makes two resolver calls: this one, then Count on its result.
  Resolved<Entity>(bc, "Entity", "edgeInsights",
                   [](const FieldCall& c, Decoder& d, const Entity& e) {
                     return Object(d.resolvers().Entity().EdgeInsights(c.ctx, e));
                   });
  Resolved<Entity>(bc, "Entity", "recordInsights",
                   [](const FieldCall& c, Decoder& d, const Entity& e) {
                     return Object(d.resolvers().Entity().RecordInsights(c.ctx, e));
                   });

  using model::Record;
  Plain<Record>(b, "Record", "id", [](const Record& r) { return String(r.ID); });
  Plain<Record>(b, "Record", "source", [](const Record& r) { return String(r.Source); });
  Plain<Record>(b, "Record", "sourceID", [](const Record& r) { return String(r.SourceID); });
  Plain<Record>(b, "Record", "firstName", [](const Record& r) { return String(r.FirstName); });
  Plain<Record>(b, "Record", "lastName", [](const Record& r) { return String(r.LastName); });
  Plain<Record>(b, "Record", "dateOfBirth", [](const Record& r) { return String(r.DateOfBirth); });
  Plain<Record>(b, "Record", "email", [](const Record& r) { return String(r.Email); });
  Plain<Record>(b, "Record", "phone", [](const Record& r) { return String(r.Phone); });
  // Hands on the address object itself, which the Address bindings below then read as their
  // parent.
  Plain<Record>(b, "Record", "address", [](const Record& r) { return Object(r.Address); });
  Plain<Record>(b, "Record", "recordedAt", [](const Record& r) { return Time(r.RecordedAt); });

  using model::Address;
  Plain<Address>(b, "Address", "street", [](const Address& a) { return String(a.Street); });
  Plain<Address>(b, "Address", "postalCode", [](const Address& a) { return String(a.PostalCode); });
  Plain<Address>(b, "Address", "city", [](const Address& a) { return String(a.City); });
  Plain<Address>(b, "Address", "country", [](const Address& a) { return String(a.Country); });
  // Coordinates go out as strings, like the other address fields, and not through Float as the
  // entity's scores do.
  Plain<Address>(b, "Address", "lat", [](const Address& a) { return String(a.Lat); });
  Plain<Address>(b, "Address", "lng", [](const Address& a) { return String(a.Lng); });

  Plain<model::EntityOutput>(b, "EntityOutput", "entity",
                             [](const model::EntityOutput& o) { return Object(o.Entity); });
  Plain<model::SearchOutput>(b, "SearchOutput", "entities",
                             [](const model::SearchOutput& o) { return ObjectList(o.Entities); });
  // Read from its own member and not derived from the entities list, so the two numbers may
  // differ.
  Plain<model::SearchOutput>(b, "SearchOutput", "totalCount",
                             [](const model::SearchOutput& o) { return Int(o.TotalCount); });
}

}  // namespace server::graph::generated
