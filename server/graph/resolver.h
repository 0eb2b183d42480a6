// The resolver root: every GraphQL operation of the schema, answered through the dispatcher and
// the entity stream.
//
// The root and its per-type resolvers hold no state beyond the two references set at start and
// are shared by all requests; every operation may run on several tasks at once. Errors of the
// dispatcher pass through unchanged; a missing entity is no error but a null entity.
#pragma once

#include <memory>

#include "plugin-api/dispatcher/dispatcher.h"
#include "server/graph/generated/resolvers.h"
#include "server/graph/insights_resolvers.h"
#include "server/stream/entity_stream.h"

namespace server::graph {

namespace gen = server::graph::generated;

// Declared ahead so the per-type resolvers can refer to the root that contains them. Methods that
// use r_ have to be defined where Resolver is complete, as in the .cpp file.
class Resolver;

// Per-type resolvers: each holds only the root.
class queryResolver : public gen::QueryResolver {
 public:
  // Runs while the root is still being constructed, so it may bind the reference but should not
  // read through it.
  explicit queryResolver(const Resolver& root) : r_(root) {}
  gen::Ref<gen::model::SearchOutput> Search(const gen::Context& ctx,
                                            gen::model::SearchInput input) override;
  // An unknown ID gives an output with a null entity; an exception means that the lookup itself
  // failed.
  gen::Ref<gen::model::EntityOutput> Entity(const gen::Context& ctx,
                                            gen::dispatcher::EntityInput input) override;
  gen::Ref<gen::model::EntityOutput> EntityByRecord(
      const gen::Context& ctx, gen::dispatcher::EntityByRecordInput input) override;
  gen::Ref<gen::model::Metrics> Metrics(const gen::Context& ctx) override;

 private:
  // Not owned. The reference stays valid because the root holds this resolver as a member and can
  // be neither copied nor moved.
  const Resolver& r_;
};

class mutationResolver : public gen::MutationResolver {
 public:
  explicit mutationResolver(const Resolver& root) : r_(root) {}
  // Takes the input by value, as its records are moved into the form the dispatcher accepts.
  gen::Ref<gen::dispatcher::SubmitOutput> Submit(const gen::Context& ctx,
                                                 gen::model::SubmitInput input) override;
  // Unlike Submit, returns entities, with feature flags taken from the selection; DryRun is passed
  // through for the dispatcher to act on.
  gen::Ref<gen::model::SubmitWithPreviewOutput> SubmitWithPreview(
      const gen::Context& ctx, gen::model::SubmitWithPreviewInput input) override;
  gen::Ref<gen::dispatcher::DisassembleOutput> Disassemble(
      const gen::Context& ctx, gen::dispatcher::DisassembleInput input) override;
  // Failure arrives as an exception, not as a false result.
  gen::Ref<gen::model::RemoveConnectionBanOutput> RemoveConnectionBan(
      const gen::Context& ctx, gen::dispatcher::RemoveConnectionBanInput input) override;

 private:
  const Resolver& r_;
};

class subscriptionResolver : public gen::SubscriptionResolver {
 public:
  explicit subscriptionResolver(const Resolver& root) : r_(root) {}
  // The caller owns the queue, and letting go of the last reference ends the subscription. The
  // queue holds the stream itself, so it does not depend on the root staying alive.
  std::shared_ptr<gen::EntityEventQueue> EntityEvents(const gen::Context& ctx) override;

 private:
  const Resolver& r_;
};

class metricsResolver : public gen::MetricsResolver {
 public:
  explicit metricsResolver(const Resolver& root) : r_(root) {}
  // The parent object carries no data and is ignored; the status is asked from the dispatcher on
  // each call.
  gen::Ref<gen::dispatcher::AssemblyStatusOutput> AssemblyStatus(
      const gen::Context& ctx, const gen::model::Metrics& obj) override;

 private:
  const Resolver& r_;
};

// Holds no root, since both methods work only on the event passed in. Checking happens per field,
// so a bad type or timestamp shows up only if the client selects that field.
class entityEventResolver : public gen::EntityEventResolver {
 public:
  gen::model::EntityEventType Type(const gen::Context& ctx,
                                   const gen::model::EntityEvent& obj) override;
  std::optional<gen::model::Time> Timestamp(const gen::Context& ctx,
                                            const gen::model::EntityEvent& obj) override;
};

// Converts the schema's filter into the dispatcher's form and writes it into the input object in
// place, before the query method receives that input.
class entityInputResolver : public gen::EntityInputResolver {
 public:
  void ConsiderRecords(const gen::Context& ctx, gen::dispatcher::EntityInput& obj,
                       std::optional<gen::FilterConditions> data) override;
};

class entityByRecordInputResolver : public gen::EntityByRecordInputResolver {
 public:
  void ConsiderRecords(const gen::Context& ctx, gen::dispatcher::EntityByRecordInput& obj,
                       std::optional<gen::FilterConditions> data) override;
};

// Needs no root or dispatcher call: the entity already carries the records, edges and duplicates
// from which these fields are built.
class entityResolver : public gen::EntityResolver {
 public:
  gen::RefList<gen::model::Record> Records(const gen::Context& ctx,
                                           const gen::model::Entity& obj) override;
  gen::Ref<gen::model::EdgeInsights> EdgeInsights(const gen::Context& ctx,
                                                  const gen::model::Entity& obj) override;
  gen::Ref<gen::model::RecordInsights> RecordInsights(const gen::Context& ctx,
                                                      const gen::model::Entity& obj) override;
};

class Resolver : public gen::ResolverRoot {
 public:
  // Both pointers must be set: the operations dereference them without a check.
  Resolver(std::shared_ptr<plugin_api::dispatcher::Dispatcher> dispatcher,
           std::shared_ptr<stream::EntityStreamSubscription> entity_stream);
  ~Resolver() override;
  // The per-type resolvers refer to the root's address, so those in a copy would still point at
  // the original.
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The dispatcher every operation goes to, and the stream the core writes entity events to.
  const std::shared_ptr<plugin_api::dispatcher::Dispatcher> Dispatcher;
  // Like the dispatcher, a const pointer set once, so concurrent requests can read it without a
  // lock. Both are declared before the resolvers below and therefore outlive them during
  // destruction.
  const std::shared_ptr<stream::EntityStreamSubscription> EntityStream;

  gen::EdgeInsightsResolver& EdgeInsights() override;
  // This and the other accessors return the same instance on every call, valid only as long as the
  // root lives.
  gen::EntityResolver& Entity() override { return entity_; }
  gen::EntityByRecordInputResolver& EntityByRecordInput() override {
    return entity_by_record_input_;
  }
  gen::EntityEventResolver& EntityEvent() override { return entity_event_; }
  gen::EntityInputResolver& EntityInput() override { return entity_input_; }
  gen::MetricsResolver& Metrics() override { return metrics_; }
  gen::MutationResolver& Mutation() override { return mutation_; }
  gen::QueryResolver& Query() override { return query_; }
  gen::RecordInsightsResolver& RecordInsights() override;
  gen::SubscriptionResolver& Subscription() override { return subscription_; }

 private:
  // Passing *this this early is fine because the constructors only bind the reference.
  queryResolver query_{*this};
  mutationResolver mutation_{*this};
  subscriptionResolver subscription_{*this};
  metricsResolver metrics_{*this};
  entityEventResolver entity_event_;
  entityInputResolver entity_input_;
  entityByRecordInputResolver entity_by_record_input_;
  entityResolver entity_;
  // Filled by the constructor and not reset afterwards; the accessors dereference them unchecked.
  std::unique_ptr<edgeInsightsResolver> edge_insights_;
  std::unique_ptr<recordInsightsResolver> record_insights_;
};

}  // namespace server::graph
