// A resolver root for tests: every operation answers through a replaceable function, and the
// harness runs operations through the executable schema like a transport does.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/concurrency/mutex.h"
#include "platform/errors/errors.h"
#include "platform/graphql/execution/operation.h"
#include "platform/graphql/language/parser.h"
#include "server/graph/generated/executable_schema.h"
#include "server/graph/generated/response.h"

namespace server::graph::generated::testing {

using nlohmann::json;
namespace execution = platform::graphql::execution;

// Wraps a JSON object as a shared record, with its "id" member copied out into ID. A record
// without "id" gets an empty ID instead of an error, while data that is no JSON object makes
// value() throw.
inline std::shared_ptr<const model::api::Record> APIRecord(json data) {
  auto r = std::make_shared<model::api::Record>();
  // Must come before the move below: a moved-from json is null, and value() throws on null.
  r->ID = data.value("id", "");
  r->Data = std::move(data);
  return r;
}

// Builds an entity whose list members are all non-null, which the default Records below relies on
// when it dereferences APIRecords. The edge is the same whatever records are passed, so an entity
// made without records has an empty record list and still counts one edge.
inline Ref<model::Entity> MakeEntity(std::string id, std::vector<json> records = {}) {
  auto e = std::make_shared<model::Entity>();
  e->ID = std::move(id);
  auto list = std::make_shared<std::vector<std::shared_ptr<const model::api::Record>>>();
  for (auto& r : records) list->push_back(APIRecord(std::move(r)));
  e->APIRecords = list;
  e->Edges = std::make_shared<model::api::Edges>(model::api::Edges{"a:b:R1"});
  e->Duplicates = std::make_shared<model::api::Duplicates>();
  e->Hits = std::make_shared<model::api::Hits>();
  e->Score = 0.5;
  return e;
}

// A queue of events that a test fills; Receive ends when closed and drained or ctx ends.
class FakeQueue : public EntityEventQueue {
 public:
  // A null event may be pushed: Receive hands it out as an item, which is different from the
  // nullopt that ends the stream.
  void Push(Ref<model::EntityEvent> e) EXCLUDES(mu_) {
    platform::concurrency::MutexLock lock(mu_);
    events_.push_back(std::move(e));
    cv_.SignalAll();
  }
  // Closing discards nothing. Events queued before it are still handed out, and a waiting Receive
  // wakes to find the queue closed.
  void Close() EXCLUDES(mu_) {
    platform::concurrency::MutexLock lock(mu_);
    closed_ = true;
    cv_.SignalAll();
  }
  // Blocks while the queue is open and empty and ctx is not done. ctx is looked at before each
  // wait, so a context that has already ended returns at once, without blocking.
  std::optional<Ref<model::EntityEvent>> Receive(const Context& ctx) EXCLUDES(mu_) override {
    platform::concurrency::MutexLock lock(mu_);
    while (!closed_ && events_.empty() && !ctx.Done()) cv_.Wait(mu_);
    // Tests the queue, not closed_, so that events left at closing are drained first. With two
    // events pushed and then Close, the first two calls return them and the third returns nullopt.
    if (events_.empty()) return std::nullopt;
    auto e = events_.front();
    events_.pop_front();
    return e;
  }

 private:
  platform::concurrency::Mutex mu_;
  platform::concurrency::CondVar cv_;
  std::deque<Ref<model::EntityEvent>> events_ GUARDED_BY(mu_);
  // Goes from false to true once and is not reset, so a test needs a new queue for a new stream.
  bool closed_ GUARDED_BY(mu_) = false;
};

// One object plays every resolver, so a test sets behaviour and reads back what was recorded in
// one place. Of the functions, only `records` and `consider` may stay unset; calling one of the
// others while it is empty throws std::bad_function_call, so a test sets those its query reaches.
// The remaining resolvers give fixed answers or derive them from the object they are passed.
class FakeRoot : public ResolverRoot,
                 public QueryResolver,
                 public MutationResolver,
                 public SubscriptionResolver,
                 public EntityResolver,
                 public EntityEventResolver,
                 public MetricsResolver,
                 public EdgeInsightsResolver,
                 public RecordInsightsResolver,
                 public EntityInputResolver,
                 public EntityByRecordInputResolver {
 public:
  using Obj = model::RecordInsights;

  // Replaceable behaviour.
  std::function<Ref<model::SearchOutput>(model::SearchInput)> search;
  std::function<Ref<model::EntityOutput>(dispatcher::EntityInput)> entity;
  std::function<Ref<dispatcher::SubmitOutput>(model::SubmitInput)> submit;
  std::function<Ref<dispatcher::AssemblyStatusOutput>()> assembly_status;
  // Optional. When set it replaces the conversion of APIRecords, for records selected on an entity
  // and on record insights alike, since the latter go through the same method.
  std::function<RefList<model::Record>(const model::Entity&)> records;
  std::function<ValueList(std::string)> values;
  std::function<std::optional<double>(std::string)> average;
  // Optional. It gets the input object by mutable reference along with the conditions, so it can
  // both check what arrived and change the input before the query resolver sees it.
  std::function<void(dispatcher::EntityInput&, std::optional<FilterConditions>)> consider;
  // Handed out as it is by EntityEvents, so it is null until a test sets it, and subscriptions on
  // one root draw from the same queue.
  std::shared_ptr<EntityEventQueue> events;
  // Counts calls of Search, Entity, EntityByRecord, Submit, Records and AssemblyStatus; the other
  // resolvers do not add to it. It is atomic because the schema may run resolvers on several
  // workers.
  std::atomic<int> calls{0};
  std::optional<dispatcher::DisassembleInput> last_disassemble;
  std::optional<Context> submit_ctx;  // the context of the Submit call under way or last made
  // The outer optional tells whether the resolver was called, the inner one whether it was given a
  // value. After a call without `top` the outer one is set and the inner one empty. last_links
  // works alike.
  std::optional<std::optional<int64_t>> last_top;
  std::optional<std::optional<std::vector<std::string>>> last_links;

  // These accessors share names with resolver methods further down, such as Entity() and
  // Entity(ctx, in). The argument list alone tells them apart.
  EdgeInsightsResolver& EdgeInsights() override { return *this; }
  EntityResolver& Entity() override { return *this; }
  EntityByRecordInputResolver& EntityByRecordInput() override { return *this; }
  EntityEventResolver& EntityEvent() override { return *this; }
  EntityInputResolver& EntityInput() override { return *this; }
  MetricsResolver& Metrics() override { return *this; }
  MutationResolver& Mutation() override { return *this; }
  QueryResolver& Query() override { return *this; }
  RecordInsightsResolver& RecordInsights() override { return *this; }
  SubscriptionResolver& Subscription() override { return *this; }

  // Query
  Ref<model::SearchOutput> Search(const Context&, model::SearchInput in) override {
    ++calls;
    return search(std::move(in));
  }
  Ref<model::EntityOutput> Entity(const Context&, dispatcher::EntityInput in) override {
    ++calls;
    return entity(std::move(in));
  }
  // Ignores its input and answers an output left at its defaults, so only the call itself can be
  // observed, through `calls`.
  Ref<model::EntityOutput> EntityByRecord(const Context&,
                                          dispatcher::EntityByRecordInput) override {
    ++calls;
    return std::make_shared<model::EntityOutput>();
  }
  Ref<model::Metrics> Metrics(const Context&) override {
    return std::make_shared<model::Metrics>();
  }
  // Mutation
  Ref<dispatcher::SubmitOutput> Submit(const Context& ctx, model::SubmitInput in) override {
    ++calls;
    // Stored before the function runs, so that `submit` can already look at the context while the
    // call is under way.
    submit_ctx = ctx;
    return submit(std::move(in));
  }
  Ref<model::SubmitWithPreviewOutput> SubmitWithPreview(const Context&,
                                                        model::SubmitWithPreviewInput) override {
    return std::make_shared<model::SubmitWithPreviewOutput>();
  }
  Ref<dispatcher::DisassembleOutput> Disassemble(const Context&,
                                                 dispatcher::DisassembleInput in) override {
    // Kept so that a test can check how the arguments were turned into the input; the answer is
    // the same for any input.
    last_disassemble = in;
    auto out = std::make_shared<dispatcher::DisassembleOutput>();
    out->Triggered = true;
    return out;
  }
  // Fails on every call, which gives tests a mutation whose resolver throws.
  Ref<model::RemoveConnectionBanOutput> RemoveConnectionBan(
      const Context&, dispatcher::RemoveConnectionBanInput) override {
    throw platform::errors::Error("unable to remove connection ban due to missing dependency");
  }
  // Subscription
  std::shared_ptr<EntityEventQueue> EntityEvents(const Context&) override { return events; }
  // Entity
  RefList<model::Record> Records(const Context&, const model::Entity& e) override {
    ++calls;
    if (records) return records(e);
    RefList<model::Record> out;
    // Needs a non-null APIRecords, as MakeEntity provides. The records are converted anew at each
    // call.
    for (const auto& r : *e.APIRecords) {
      out.push_back(std::make_shared<model::Record>(model::RecordFromJSON(r->Data)));
    }
    return out;
  }
  // Shares the entity's edges and duplicates by pointer. Null edges are allowed here, because
  // Count below treats them as zero.
  Ref<model::EdgeInsights> EdgeInsights(const Context&, const model::Entity& e) override {
    auto out = std::make_shared<model::EdgeInsights>();
    out->APIEdges = e.Edges;
    out->APIDuplicates = e.Duplicates;
    return out;
  }
  Ref<model::RecordInsights> RecordInsights(const Context&, const model::Entity& e) override {
    auto out = std::make_shared<model::RecordInsights>();
    out->APIRecords = e.APIRecords;
    return out;
  }
  // EntityEvent
  model::EntityEventType Type(const Context&, const model::EntityEvent& e) override {
    model::EntityEventType t(e.Type);
    // The event carries its type as plain text, so an unknown one is found only here. "MERGE"
    // passes, while "RENAME" throws and becomes an error at the `type` field.
    if (!t.IsValid())
      throw platform::errors::Errorf("invalid type received from server: {}", e.Type);
    return t;
  }
  std::optional<model::Time> Timestamp(const Context&, const model::EntityEvent& e) override {
    return model::ParseRFC3339(e.Timestamp);
  }
  // Metrics
  Ref<dispatcher::AssemblyStatusOutput> AssemblyStatus(const Context&,
                                                       const model::Metrics&) override {
    ++calls;
    return assembly_status();
  }
  // EdgeInsights
  int64_t Count(const Context&, const model::EdgeInsights& o) override {
    return static_cast<int64_t>(o.APIEdges ? o.APIEdges->size() : 0);
  }
  RefList<model::FrequencyDistributionEntry> FrequencyDistribution(
      const Context&, const model::EdgeInsights&, std::optional<int64_t> top,
      std::optional<model::SortDirection>) override {
    // Assigning an empty `top` still sets the outer optional, which is how a test tells a call
    // without the argument from no call.
    last_top = top;
    auto e = std::make_shared<model::FrequencyDistributionEntry>();
    e->Value = "R1";
    e->Frequency = 1;
    e->Percentage = 1;
    return {e};
  }
  RefList<model::EdgeMatrixEntry> Matrix(const Context&, const model::EdgeInsights&,
                                         std::optional<std::vector<std::string>> links) override {
    last_links = links;
    auto e = std::make_shared<model::EdgeMatrixEntry>();
    e->A = "a";
    e->B = "b";
    // A list of pairs that start with a string becomes a JSON object, here one with a true and a
    // false link.
    e->Links = json{{"R1", true}, {"duplicate", false}};
    return {e};
  }
  // RecordInsights
  RefList<model::Record> Records(const Context& ctx, const Obj& o) override {
    // Wraps the insights' records in a temporary entity so that both kinds of `records` field take
    // one path. A replaced `records` function therefore sees an entity with nothing but APIRecords
    // filled in.
    model::Entity e;
    e.APIRecords = o.APIRecords;
    return Records(ctx, e);
  }
  // The conditions are ignored: the copy points at the same records, so selections below a filter
  // see all of them. Sort and Limit do the same with their arguments.
  Ref<Obj> Filter(const Context&, const Obj& o, FilterConditions) override {
    return std::make_shared<Obj>(o);
  }
  Ref<Obj> Sort(const Context&, const Obj& o,
                std::vector<std::shared_ptr<model::SortCriteria>>) override {
    return std::make_shared<Obj>(o);
  }
  // Puts everything in a single group whatever the fields are. For an entity of five records,
  // `group(fields: ["a"]) { count }` gives one group counting 5.
  RefList<Obj> Group(const Context&, const Obj& o, std::vector<std::string>,
                     std::optional<bool>) override {
    return {std::make_shared<Obj>(o)};
  }
  Ref<Obj> Limit(const Context&, const Obj& o, int64_t, std::optional<int64_t>) override {
    return std::make_shared<Obj>(o);
  }
  int64_t Count(const Context&, const Obj& o) override {
    return static_cast<int64_t>(o.APIRecords ? o.APIRecords->size() : 0);
  }
  // Answers the number of fields asked for, not a count of records, so that a test can see the
  // list arrive: ["a","b"] gives 2.
  int64_t CountDistinct(const Context&, const Obj&, std::vector<std::string> fields,
                        std::optional<bool>) override {
    return static_cast<int64_t>(fields.size());
  }
  Ref<model::Record> First(const Context&, const Obj&) override { return nullptr; }
  Ref<model::Record> Last(const Context&, const Obj&) override { return nullptr; }
  ValueList Values(const Context&, const Obj&, std::string field) override {
    return values(std::move(field));
  }
  ValueList ValuesDistinct(const Context&, const Obj&, std::string, std::optional<bool>) override {
    return {};
  }
  RefList<model::FrequencyDistributionEntry> FrequencyDistribution(
      const Context&, const Obj&, std::string, std::optional<bool>, std::optional<int64_t>,
      std::optional<model::SortDirection>) override {
    return {};
  }
  std::optional<double> Average(const Context&, const Obj&, std::string field) override {
    return average(std::move(field));
  }
  // The field name "bad" fails and any other gives 3, so one query can hold a failing field next
  // to one that succeeds.
  std::optional<double> Max(const Context&, const Obj&, std::string field) override {
    if (field == "bad") throw platform::errors::Error("not numeric");
    return 3;
  }
  std::optional<double> Median(const Context&, const Obj&, std::string) override { return {}; }
  std::optional<double> Min(const Context&, const Obj&, std::string) override { return {}; }
  std::optional<double> Sum(const Context&, const Obj&, std::string) override { return {}; }
  std::optional<double> StandardDeviation(const Context&, const Obj&, std::string) override {
    return {};
  }
  std::optional<double> Confidence(const Context&, const Obj&, std::string,
                                   std::optional<bool>) override {
    return {};
  }
  Ref<model::Record> Newest(const Context&, const Obj&, std::string) override { return nullptr; }
  Ref<model::Record> Oldest(const Context&, const Obj&, std::string) override { return nullptr; }
  ValueList Flatten(const Context&, const Obj&, std::string) override { return {}; }
  ValueList FlattenDistinct(const Context&, const Obj&, std::string, std::optional<bool>) override {
    return {};
  }
  // Input fields
  void ConsiderRecords(const Context&, dispatcher::EntityInput& obj,
                       std::optional<FilterConditions> data) override {
    // Without a function the conditions are dropped and the input stays as it was. An absent list
    // arrives as nullopt.
    if (consider) consider(obj, std::move(data));
  }
  void ConsiderRecords(const Context&, dispatcher::EntityByRecordInput&,
                       std::optional<FilterConditions>) override {}
};

// Runs operations against the executable schema with a pass-through privilege hook.
class Harness {
 public:
  // config_ and root() share one FakeRoot, so functions set on root() after construction take
  // effect. The hook calls `next` whatever privilege is named, so fields behind it resolve
  // normally.
  Harness() : root_(std::make_shared<FakeRoot>()) {
    config_.Resolvers = root_;
    config_.Directives.HasPrivilege = [](const Context& ctx, const std::any*, const NextStep& next,
                                         const std::string&) { return next(ctx); };
  }

  FakeRoot& root() { return *root_; }
  // Start builds the schema from this configuration, so changes belong before Start or Run. Once
  // Resolvers is replaced, root() still returns the first FakeRoot, which no longer answers.
  Config& config() { return config_; }

  // Every response of the operation, encoded.
  std::vector<json> Run(const std::string& query, const json& variables = json::object(),
                        Context ctx = Context::Background(), size_t workers = 4) {
    ResponseHandler handler = Start(query, variables, ctx, workers);
    std::vector<json> out;
    // Stops after 20 responses, so that an operation that keeps answering cannot loop for ever;
    // further ones are left unread. It does not help against a handler that blocks, such as one
    // waiting on an open, empty queue.
    for (int i = 0; i < 20; ++i) {
      auto r = handler(ctx);
      if (!r) break;
      // Goes through the encoded text so that tests compare what a client would get. Parsing loses
      // the order of members, so a test of that order has to use Start and EncodeResponse.
      out.push_back(json::parse(EncodeResponse(*r)));
    }
    return out;
  }

  json RunOne(const std::string& query, const json& variables = json::object()) {
    auto all = Run(query, variables);
    // A failed EXPECT does not stop the function, hence the check for an empty list before front()
    // below.
    EXPECT_EQ(all.size(), 1u) << query;
    return all.empty() ? json() : all.front();
  }

  // Prepares the operation and returns the handler that yields one response per call and nullopt
  // at the end. What Parse or PrepareOperation throws leaves through here, before there is a
  // handler.
  ResponseHandler Start(const std::string& query, const json& variables, const Context& ctx,
                        size_t workers = 4) {
    auto doc = std::make_shared<platform::graphql::language::Document>(
        platform::graphql::language::Parse(query));
    auto op = std::make_shared<execution::OperationContext>(
        execution::PrepareOperation(ParsedSchema(), *doc, "", variables));
    // The operation borrows the document: keep both alive together.
    std::shared_ptr<const execution::OperationContext> held(op, op.get());
    // Kept for the life of the harness, so a handler from Start should not be used after its
    // harness is gone.
    documents_.push_back(doc);
    operations_.push_back(op);
    // Each Start makes a new schema, which is what lets two runs on one harness use different
    // numbers of workers.
    schema_ = std::make_shared<ExecutableSchema>(config_, workers);
    return schema_->Exec(execution::WithOperationContext(ctx, held));
  }

 private:
  std::shared_ptr<FakeRoot> root_;
  Config config_;
  std::shared_ptr<ExecutableSchema> schema_;
  // Declared before operations_ because members are destroyed in reverse order: the harness lets
  // go of the operations first, then of the documents they borrow.
  std::vector<std::shared_ptr<platform::graphql::language::Document>> documents_;
  std::vector<std::shared_ptr<execution::OperationContext>> operations_;
};

}  // namespace server::graph::generated::testing
