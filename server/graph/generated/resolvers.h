// The seam between the executor and the application: the resolver root with its ten resolver
// interfaces, the directive hooks and the cost functions.
//
// Every operation takes the request context first. An operation fails by throwing
// platform::errors::Error (the error is shown at the field's path); any other exception is a fault
// and becomes "internal system error". Inputs are passed as copies, objects and results by shared
// reference; a result reference may be null, which the schema's null rules then judge. The
// executor calls a root accessor on every resolution and keeps nothing between calls, so every
// operation must be safe to call from several tasks at once.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/concurrency/once_map.h"
#include "platform/context/context.h"
#include "server/graph/model/api.h"
#include "server/graph/model/models.h"

namespace server::graph::generated {

using platform::context::Context;
namespace model = server::graph::model;
namespace dispatcher = ::plugin_api::dispatcher;

template <typename T>
using Ref = std::shared_ptr<const T>;
template <typename T>
using RefList = std::vector<Ref<T>>;
using FilterConditions = std::vector<std::shared_ptr<model::FilterCondition>>;

class QueryResolver {
 public:
  virtual ~QueryResolver() = default;
  virtual Ref<model::SearchOutput> Search(const Context& ctx, model::SearchInput input) = 0;
  virtual Ref<model::EntityOutput> Entity(const Context& ctx, dispatcher::EntityInput input) = 0;
  virtual Ref<model::EntityOutput> EntityByRecord(const Context& ctx,
                                                  dispatcher::EntityByRecordInput input) = 0;
  virtual Ref<model::Metrics> Metrics(const Context& ctx) = 0;
};

class MutationResolver {
 public:
  virtual ~MutationResolver() = default;
  virtual Ref<dispatcher::SubmitOutput> Submit(const Context& ctx, model::SubmitInput input) = 0;
  virtual Ref<model::SubmitWithPreviewOutput> SubmitWithPreview(
      const Context& ctx, model::SubmitWithPreviewInput input) = 0;
  virtual Ref<dispatcher::DisassembleOutput> Disassemble(const Context& ctx,
                                                         dispatcher::DisassembleInput input) = 0;
  virtual Ref<model::RemoveConnectionBanOutput> RemoveConnectionBan(
      const Context& ctx, dispatcher::RemoveConnectionBanInput input) = 0;
};

// The receiving end of a subscription's event queue.
// The encoded responses to one event, by the selection that answered it (see ReceivedEvent).
using EventResponses = platform::concurrency::OnceMap<std::string, std::string>;

// An event with the responses made for it, shared by every subscription that received the same
// event, so that subscriptions selecting alike answer it with one response made once; null
// responses share nothing.
struct ReceivedEvent {
  Ref<model::EntityEvent> event;
  std::shared_ptr<EventResponses> responses;
};

class EntityEventQueue {
 public:
  virtual ~EntityEventQueue() = default;
  // Receive, with the responses shared by the event's subscriptions (by default none).
  virtual std::optional<ReceivedEvent> ReceiveShared(const Context& ctx) {
    std::optional<Ref<model::EntityEvent>> event = Receive(ctx);
    if (!event) return std::nullopt;
    return ReceivedEvent{std::move(*event), nullptr};
  }
  // Waits for the next event. nullopt when the queue was closed or ctx ended; a present optional
  // may hold a null event, which the executor reports as a null error.
  virtual std::optional<Ref<model::EntityEvent>> Receive(const Context& ctx) = 0;
  // Lets a caller wait for events without a thread of its own: wake is called after every event
  // placed in the queue and when it closes (from any thread, with no lock of the queue held), and
  // Ready tells whether Receive would answer at once. False when the queue cannot be watched;
  // then Receive must be waited in.
  virtual bool Watch(std::function<void()> /*wake*/) { return false; }
  virtual bool Ready() { return true; }
};

class SubscriptionResolver {
 public:
  virtual ~SubscriptionResolver() = default;
  virtual std::shared_ptr<EntityEventQueue> EntityEvents(const Context& ctx) = 0;
};

class EntityResolver {
 public:
  virtual ~EntityResolver() = default;
  virtual RefList<model::Record> Records(const Context& ctx, const model::Entity& obj) = 0;
  virtual Ref<model::EdgeInsights> EdgeInsights(const Context& ctx, const model::Entity& obj) = 0;
  virtual Ref<model::RecordInsights> RecordInsights(const Context& ctx,
                                                    const model::Entity& obj) = 0;
};

class EntityEventResolver {
 public:
  virtual ~EntityEventResolver() = default;
  virtual model::EntityEventType Type(const Context& ctx, const model::EntityEvent& obj) = 0;
  virtual std::optional<model::Time> Timestamp(const Context& ctx,
                                               const model::EntityEvent& obj) = 0;
};

class MetricsResolver {
 public:
  virtual ~MetricsResolver() = default;
  virtual Ref<dispatcher::AssemblyStatusOutput> AssemblyStatus(const Context& ctx,
                                                               const model::Metrics& obj) = 0;
};

class EdgeInsightsResolver {
 public:
  virtual ~EdgeInsightsResolver() = default;
  virtual int64_t Count(const Context& ctx, const model::EdgeInsights& obj) = 0;
  virtual RefList<model::FrequencyDistributionEntry> FrequencyDistribution(
      const Context& ctx, const model::EdgeInsights& obj, std::optional<int64_t> top,
      std::optional<model::SortDirection> direction) = 0;
  virtual RefList<model::EdgeMatrixEntry> Matrix(const Context& ctx, const model::EdgeInsights& obj,
                                                 std::optional<std::vector<std::string>> links) = 0;
};

class RecordInsightsResolver {
 public:
  using Obj = model::RecordInsights;
  using ValueList = std::vector<nlohmann::json>;  // a null element is an absent value

  virtual ~RecordInsightsResolver() = default;
  virtual RefList<model::Record> Records(const Context& ctx, const Obj& obj) = 0;
  virtual Ref<Obj> Filter(const Context& ctx, const Obj& obj, FilterConditions conditions) = 0;
  virtual Ref<Obj> Sort(const Context& ctx, const Obj& obj,
                        std::vector<std::shared_ptr<model::SortCriteria>> criteria) = 0;
  virtual RefList<Obj> Group(const Context& ctx, const Obj& obj, std::vector<std::string> fields,
                             std::optional<bool> case_sensitive) = 0;
  virtual Ref<Obj> Limit(const Context& ctx, const Obj& obj, int64_t count,
                         std::optional<int64_t> offset) = 0;
  virtual int64_t Count(const Context& ctx, const Obj& obj) = 0;
  virtual int64_t CountDistinct(const Context& ctx, const Obj& obj, std::vector<std::string> fields,
                                std::optional<bool> case_sensitive) = 0;
  virtual Ref<model::Record> First(const Context& ctx, const Obj& obj) = 0;
  virtual Ref<model::Record> Last(const Context& ctx, const Obj& obj) = 0;
  virtual ValueList Values(const Context& ctx, const Obj& obj, std::string field) = 0;
  virtual ValueList ValuesDistinct(const Context& ctx, const Obj& obj, std::string field,
                                   std::optional<bool> case_sensitive) = 0;
  virtual RefList<model::FrequencyDistributionEntry> FrequencyDistribution(
      const Context& ctx, const Obj& obj, std::string field, std::optional<bool> case_sensitive,
      std::optional<int64_t> top, std::optional<model::SortDirection> direction) = 0;
  virtual std::optional<double> Average(const Context& ctx, const Obj& obj, std::string field) = 0;
  virtual std::optional<double> Max(const Context& ctx, const Obj& obj, std::string field) = 0;
  virtual std::optional<double> Median(const Context& ctx, const Obj& obj, std::string field) = 0;
  virtual std::optional<double> Min(const Context& ctx, const Obj& obj, std::string field) = 0;
  virtual std::optional<double> Sum(const Context& ctx, const Obj& obj, std::string field) = 0;
  virtual std::optional<double> StandardDeviation(const Context& ctx, const Obj& obj,
                                                  std::string field) = 0;
  virtual std::optional<double> Confidence(const Context& ctx, const Obj& obj, std::string field,
                                           std::optional<bool> case_sensitive) = 0;
  virtual Ref<model::Record> Newest(const Context& ctx, const Obj& obj, std::string field) = 0;
  virtual Ref<model::Record> Oldest(const Context& ctx, const Obj& obj, std::string field) = 0;
  virtual ValueList Flatten(const Context& ctx, const Obj& obj, std::string field) = 0;
  virtual ValueList FlattenDistinct(const Context& ctx, const Obj& obj, std::string field,
                                    std::optional<bool> case_sensitive) = 0;
};

// Input-field resolvers: called while an EntityInput / EntityByRecordInput is decoded, only when
// the request holds considerRecords (data is absent when it gave null).
class EntityInputResolver {
 public:
  virtual ~EntityInputResolver() = default;
  virtual void ConsiderRecords(const Context& ctx, dispatcher::EntityInput& obj,
                               std::optional<FilterConditions> data) = 0;
};

class EntityByRecordInputResolver {
 public:
  virtual ~EntityByRecordInputResolver() = default;
  virtual void ConsiderRecords(const Context& ctx, dispatcher::EntityByRecordInput& obj,
                               std::optional<FilterConditions> data) = 0;
};

class ResolverRoot {
 public:
  virtual ~ResolverRoot() = default;
  virtual EdgeInsightsResolver& EdgeInsights() = 0;
  virtual EntityResolver& Entity() = 0;
  virtual EntityByRecordInputResolver& EntityByRecordInput() = 0;
  virtual EntityEventResolver& EntityEvent() = 0;
  virtual EntityInputResolver& EntityInput() = 0;
  virtual MetricsResolver& Metrics() = 0;
  virtual MutationResolver& Mutation() = 0;
  virtual QueryResolver& Query() = 0;
  virtual RecordInsightsResolver& RecordInsights() = 0;
  virtual SubscriptionResolver& Subscription() = 0;
};

// The next step of a privileged field: runs the field's resolver operation with the given request
// context and answers its result (an empty std::any when it answered nothing).
using NextStep = std::function<std::any(const Context& ctx)>;

struct DirectiveRoot {
  // Called for every query and mutation root field with the request context, no object (null), the
  // next step and the privilege name. It answers what the field answers: normally next(ctx).
  std::function<std::any(const Context& ctx, const std::any* obj, const NextStep& next,
                         const std::string& privilege)>
      HasPrivilege;
};

// Cost functions by "Type.field" (e.g. "Entity.records"): child complexity and the field's
// coerced arguments to a cost. This server sets none.
struct ComplexityRoot {
  using CostFunc = std::function<int(int child_complexity, const nlohmann::json& arguments)>;
  std::map<std::string, CostFunc, std::less<>> fields;
};

}  // namespace server::graph::generated
