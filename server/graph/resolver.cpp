/*
 * Answers the schema's GraphQL operations by translating between the generated model types and the
 * dispatcher's types. Query and mutation methods, apart from Metrics, prepare an input, call the
 * dispatcher through the root they refer to and wrap the result; searches, lookups and previews
 * also turn the client's field selection into feature flags. Entities keep their API records,
 * edges and duplicates, from which the entity field resolvers later build nested answers.
 * Subscriptions bypass the dispatcher: they join the shared entity stream and get a queue whose
 * lifetime is their membership.
 */
#include "server/graph/resolver.h"

#include "platform/errors/errors.h"
#include "server/graph/mapping.h"

namespace server::graph {
namespace {

namespace model = gen::model;
namespace dispatcher = gen::dispatcher;

// The receiving end of one subscription's queue in the stream; the subscription leaves the
// stream when the queue is let go (its operation ended).
class EventQueue : public gen::EntityEventQueue {
 public:
  // The subscriber must already belong to this stream, because the destructor unsubscribes it from
  // there.
  EventQueue(std::shared_ptr<stream::EntityStreamSubscription> stream,
             std::shared_ptr<stream::Subscriber> subscriber)
      : stream_(std::move(stream)), subscriber_(std::move(subscriber)) {}
  // Runs before the members are destroyed, so both pointers are still held during the call.
  ~EventQueue() override { stream_->Unsubscribe(subscriber_); }
  // A copy would unsubscribe the same subscriber a second time when it is destroyed.
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Hands on only the event and drops the responses that came with the delivery; ReceiveShared
  // keeps both. An empty delivery is passed on as nullopt.
  std::optional<gen::Ref<model::EntityEvent>> Receive(const gen::Context& ctx) override {
    std::optional<stream::Delivery> d = subscriber_->Receive(ctx);
    if (!d) return std::nullopt;
    return std::move(d->event);
  }
  std::optional<gen::ReceivedEvent> ReceiveShared(const gen::Context& ctx) override {
    std::optional<stream::Delivery> d = subscriber_->Receive(ctx);
    if (!d) return std::nullopt;
    return gen::ReceivedEvent{std::move(d->event), std::move(d->responses)};
  }
  // The callback moves into the subscriber, and the answer is true in every case.
  bool Watch(std::function<void()> wake) override {
    subscriber_->Watch(std::move(wake));
    return true;
  }
  bool Ready() override { return subscriber_->Ready(); }

 private:
  // Shared ownership keeps the stream alive until the destructor has unsubscribed, even if the
  // resolver root is released first.
  const std::shared_ptr<stream::EntityStreamSubscription> stream_;
  const std::shared_ptr<stream::Subscriber> subscriber_;
};

// Serves both lookup inputs, which share these three fields. The copy is made field by field, so a
// field added to either input reaches the dispatcher only once it is copied here too.
template <typename Input>
Input WithFeaturesFromSelection(const gen::Context& ctx, const Input& given) {
  Input input;
  input.ID = given.ID;
  input.ConsiderRecords = given.ConsiderRecords;
  // Features come from the selection alone, and any value in the given input is ignored. Selecting
  // `entity { edgeInsights { count } }` sets just the edges flag.
  input.Features = fieldsToFeatures(getQueriedFields(ctx));
  return input;
}

// A miss gives an output object whose Entity is null, not a null output, so the client sees
// {"entity":{"entity":null}}.
gen::Ref<model::EntityOutput> ToEntityOutput(dispatcher::EntityOutput out) {
  auto result = std::make_shared<model::EntityOutput>();
  if (out.Entity) result->Entity = mapToCustomerEntity(std::move(*out.Entity));
  return result;
}

// Takes the list by value so that each entity can be moved into the mapping; order is kept and an
// empty list stays empty.
std::vector<gen::Ref<model::Entity>> ToEntities(std::vector<api::Entity> entities) {
  std::vector<gen::Ref<model::Entity>> out;
  out.reserve(entities.size());
  for (api::Entity& e : entities) out.push_back(mapToCustomerEntity(std::move(e)));
  return out;
}

}  // namespace

// The arguments are moved from in the first two initialisers, so later code here must use the
// members instead.
Resolver::Resolver(std::shared_ptr<plugin_api::dispatcher::Dispatcher> dispatcher,
                   std::shared_ptr<stream::EntityStreamSubscription> entity_stream)
    : Dispatcher(std::move(dispatcher)),
      EntityStream(std::move(entity_stream)),
      edge_insights_(std::make_unique<edgeInsightsResolver>()),
      record_insights_(std::make_unique<recordInsightsResolver>()) {}

// Members are destroyed in reverse order of declaration, so the per-type resolvers go before the
// dispatcher and stream they reach through the root.
Resolver::~Resolver() = default;

gen::EdgeInsightsResolver& Resolver::EdgeInsights() { return *edge_insights_; }
gen::RecordInsightsResolver& Resolver::RecordInsights() { return *record_insights_; }

// Queries.

gen::Ref<model::SearchOutput> queryResolver::Search(const gen::Context& ctx,
                                                    model::SearchInput input) {
  dispatcher::SearchInput in;
  // The mappers for parameters and sort get raw pointers into input, which keeps ownership for the
  // whole call.
  in.Parameters = MapToSearchParameters(input.Parameters.get());
  std::vector<std::string> paths = getQueriedFields(ctx);
  in.ConsiderRecords = mapToAPIFilterCondition(input.ConsiderRecords);
  in.Sort = mapToEntitySortCriteria(input.Sort.get());
  in.Features = fieldsToFeatures(paths);
  // Page, page size and search rules are passed on as given; no default or limit is applied at
  // this level.
  in.Page = input.Page;
  in.PageSize = input.PageSize;
  in.SearchRules = input.SearchRules;
  dispatcher::SearchOutput out = r_.Dispatcher->Search(ctx, in);
  auto result = std::make_shared<model::SearchOutput>();
  // Only Entities is moved out of the result, so TotalCount can still be read below. That count is
  // the dispatcher's own and is not derived from the entities returned.
  result->Entities = ToEntities(std::move(out.Entities));
  result->TotalCount = out.TotalCount;
  return result;
}

gen::Ref<model::EntityOutput> queryResolver::Entity(const gen::Context& ctx,
                                                    dispatcher::EntityInput input) {
  // ConsiderRecords needs no mapping here: entityInputResolver has already written it into the
  // input in the dispatcher's form.
  return ToEntityOutput(r_.Dispatcher->Entity(ctx, WithFeaturesFromSelection(ctx, input)));
}

// Finds the entity through one of its records: once records a and b are assembled together, asking
// for b returns the entity holding both.
gen::Ref<model::EntityOutput> queryResolver::EntityByRecord(const gen::Context& ctx,
                                                            dispatcher::EntityByRecordInput input) {
  return ToEntityOutput(r_.Dispatcher->EntityByRecord(ctx, WithFeaturesFromSelection(ctx, input)));
}

// The empty object is only a parent for the nested fields. It must not be null, or execution would
// not descend to metricsResolver::AssemblyStatus, which makes the dispatcher call.
gen::Ref<model::Metrics> queryResolver::Metrics(const gen::Context&) {
  return std::make_shared<model::Metrics>();
}

gen::Ref<dispatcher::AssemblyStatusOutput> metricsResolver::AssemblyStatus(const gen::Context& ctx,
                                                                           const model::Metrics&) {
  return std::make_shared<dispatcher::AssemblyStatusOutput>(r_.Dispatcher->AssemblyStatus(ctx));
}

// Mutations.

gen::Ref<dispatcher::SubmitOutput> mutationResolver::Submit(const gen::Context& ctx,
                                                            model::SubmitInput input) {
  dispatcher::SubmitInput in;
  // Throws if a record ID contains a colon. As this happens before the dispatcher is called, one
  // bad record refuses the whole submission and nothing is stored in part.
  in.Records = prepareForSubmission(std::move(input.Records));
  return std::make_shared<dispatcher::SubmitOutput>(r_.Dispatcher->Submit(ctx, std::move(in)));
}

gen::Ref<model::SubmitWithPreviewOutput> mutationResolver::SubmitWithPreview(
    const gen::Context& ctx, model::SubmitWithPreviewInput input) {
  dispatcher::SubmitWithPreviewInput in;
  in.Records = prepareForSubmission(std::move(input.Records));
  // The flags follow the preview's own selection, as in Search.
  in.Features = fieldsToFeatures(getQueriedFields(ctx));
  in.DryRun = input.DryRun;
  dispatcher::SubmitWithPreviewOutput out = r_.Dispatcher->SubmitWithPreview(ctx, in);
  auto result = std::make_shared<model::SubmitWithPreviewOutput>();
  result->Entities = ToEntities(std::move(out.Entities));
  return result;
}

gen::Ref<dispatcher::DisassembleOutput> mutationResolver::Disassemble(
    const gen::Context& ctx, dispatcher::DisassembleInput input) {
  return std::make_shared<dispatcher::DisassembleOutput>(r_.Dispatcher->Disassemble(ctx, input));
}

gen::Ref<model::RemoveConnectionBanOutput> mutationResolver::RemoveConnectionBan(
    const gen::Context& ctx, dispatcher::RemoveConnectionBanInput input) {
  dispatcher::RemoveConnectionBanInput in;
  // Copied field by field into a fresh input, so a new field must be added here to reach the
  // dispatcher.
  in.Reference = input.Reference;
  in.EntityID = input.EntityID;
  in.Others = input.Others;
  in.Meta.User = input.Meta.User;
  in.Meta.Reason = input.Meta.Reason;
  r_.Dispatcher->RemoveConnectionBan(ctx, in);  // its error fails the field
  auto result = std::make_shared<model::RemoveConnectionBanOutput>();
  // Reached only when the dispatcher did not throw, so the client sees either true or an error,
  // never false.
  result->Removed = true;
  return result;
}

// Subscription and entity events.

std::shared_ptr<gen::EntityEventQueue> subscriptionResolver::EntityEvents(const gen::Context& ctx) {
  // Subscribes at once instead of at the first Receive, so events written in between are waiting
  // in the queue.
  return std::make_shared<EventQueue>(r_.EntityStream, r_.EntityStream->Subscribe(ctx));
}

// Checks the type text of the event. "CREATE" passes; "EXPLODE" throws, which makes that one
// response an error while the subscription goes on to the next event.
model::EntityEventType entityEventResolver::Type(const gen::Context&,
                                                 const model::EntityEvent& obj) {
  model::EntityEventType type(obj.Type);
  if (!type.IsValid()) {
    throw platform::errors::Errorf("invalid type received from server: {}", obj.Type);
  }
  return type;
}

std::optional<model::Time> entityEventResolver::Timestamp(const gen::Context&,
                                                          const model::EntityEvent& obj) {
  // The text needs a UTC offset: "2024-03-01T10:15:30+01:00" is returned with its offset, while
  // the same time without one fails the field.
  return model::ParseRFC3339(obj.Timestamp);
}

// Input fields.

void entityInputResolver::ConsiderRecords(const gen::Context&, dispatcher::EntityInput& obj,
                                          std::optional<gen::FilterConditions> data) {
  // A null filter becomes an empty list of conditions, so the dispatcher needs no separate null
  // case.
  obj.ConsiderRecords = mapToAPIFilterCondition(data);
}

void entityByRecordInputResolver::ConsiderRecords(const gen::Context&,
                                                  dispatcher::EntityByRecordInput& obj,
                                                  std::optional<gen::FilterConditions> data) {
  obj.ConsiderRecords = mapToAPIFilterCondition(data);
}

// Entity fields.

gen::RefList<model::Record> entityResolver::Records(const gen::Context&, const model::Entity& obj) {
  // Mapped from the API records each time the field is resolved; nothing is stored back on the
  // entity, which is const here.
  return mapToCustomerRecordList(obj.APIRecords);
}

// Computes nothing itself: it passes the entity's edges and duplicates to the object that the edge
// insights fields are resolved on.
gen::Ref<model::EdgeInsights> entityResolver::EdgeInsights(const gen::Context&,
                                                           const model::Entity& obj) {
  auto out = std::make_shared<model::EdgeInsights>();
  out->APIEdges = obj.Edges;
  out->APIDuplicates = obj.Duplicates;
  return out;
}

// Built from the same API records as the Records field, so for an entity of records a and b the
// count is 2 and the first is a.
gen::Ref<model::RecordInsights> entityResolver::RecordInsights(const gen::Context&,
                                                               const model::Entity& obj) {
  auto out = std::make_shared<model::RecordInsights>();
  out->APIRecords = obj.APIRecords;
  return out;
}

}  // namespace server::graph
