/*
 * Builds the immutable answers of resolvers: each factory fills a fresh payload and then holds it
 * as shared const, so copies of a value share one payload. The accessors check the kind before
 * they touch it.
 */
#include "platform/graphql/execution/field_value.h"

namespace platform::graphql::execution {

namespace {
// Returned by reference when a value is read as the wrong kind; a null value has no payload to
// dereference.
const nlohmann::json kNullJson;
const std::vector<FieldValue> kNoItems;
const std::any kNoBound;
}  // namespace

FieldValue FieldValue::Leaf(nlohmann::json value) {
  FieldValue v;
  v.kind_ = Kind::kLeaf;
  auto p = std::make_shared<Payload>();
  p->leaf = std::move(value);
  v.payload_ = std::move(p);
  return v;
}

FieldValue FieldValue::List(std::vector<FieldValue> items) {
  FieldValue v;
  v.kind_ = Kind::kList;
  auto p = std::make_shared<Payload>();
  p->items = std::move(items);
  v.payload_ = std::move(p);
  return v;
}

FieldValue FieldValue::Object(std::any bound, std::string type_name) {
  FieldValue v;
  v.kind_ = Kind::kObject;
  v.type_name_ = std::move(type_name);
  auto p = std::make_shared<Payload>();
  p->bound = std::move(bound);
  v.payload_ = std::move(p);
  return v;
}

const nlohmann::json& FieldValue::leaf() const {
  return kind_ == Kind::kLeaf ? payload_->leaf : kNullJson;
}
const std::vector<FieldValue>& FieldValue::items() const {
  return kind_ == Kind::kList ? payload_->items : kNoItems;
}
const std::any& FieldValue::bound() const {
  return kind_ == Kind::kObject ? payload_->bound : kNoBound;
}

}  // namespace platform::graphql::execution
