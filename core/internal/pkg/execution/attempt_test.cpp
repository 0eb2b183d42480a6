#include "core/internal/pkg/execution/attempt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "core/internal/pkg/execution/commands/commands.h"
#include "core/pkg/client/memory_repos.h"
#include "core/pkg/client/memory_storage.h"
#include "core/pkg/e/e.h"
#include "platform/errors/testing.h"

namespace core::execution::attempt_test {
namespace {

using platform::errors::Error;
using ::testing::HasSubstr;

constexpr char kKey[] = "abcd/abcd0000-plan.assemble.json";

Context Ctx() {
  return platform::context::WithTimeout(Context::Background(), std::chrono::seconds(20)).first;
}

// Entity rows whose next lock release fails when armed.
class EntityRepo : public client::MemoryEntityRepo {
 public:
  void ReleaseLock(const Context& ctx, const std::string& id) override {
    if (fail_next_release.exchange(false)) throw Error("injected fault");
    MemoryEntityRepo::ReleaseLock(ctx, id);
  }
  std::atomic<bool> fail_next_release{false};
};

// Plan storage whose plans outlive the process or not, as told; counts the plans stored, and
// fails every read once made unreadable, as a broken disk does.
class PlanRepo : public client::MemoryExecutionPlanRepo {
 public:
  explicit PlanRepo(bool outlives = false) : outlives_(outlives) {}
  void Put(const Context& ctx, const std::string& key, std::string text) override {
    ++puts;
    MemoryExecutionPlanRepo::Put(ctx, key, std::move(text));
  }
  std::unique_ptr<platform::io::ReadCloser> NewReader(const Context& ctx,
                                                      const std::string& key) override {
    if (unreadable) throw Error("read /plans: input/output error");
    return MemoryExecutionPlanRepo::NewReader(ctx, key);
  }
  bool OutlivesProcess() const override { return outlives_; }
  std::atomic<int> puts{0};
  std::atomic<bool> unreadable{false};

 private:
  const bool outlives_;
};

// The store of one attempt over memory repositories that outlive it.
struct World {
  std::shared_ptr<EntityRepo> entities = std::make_shared<EntityRepo>();
  std::shared_ptr<PlanRepo> plans = std::make_shared<PlanRepo>();

  std::shared_ptr<client::Store> NewAttemptStore() const {
    static const std::shared_ptr<const ozt::Engine> engine = [] {
      std::ifstream in("commands/testdata/rules.json");
      return std::shared_ptr<const ozt::Engine>(ozt::NewEngine(Context::Background(), in));
    }();
    return client::NewStore(
        {client::WithEntityRepo(entities),
         client::WithRecordRepo(std::make_shared<client::MemoryRecordRepo>()),
         client::WithIndexRepo(std::make_shared<client::MemoryIndexRepo>()),
         client::WithReverseIndexRepo(std::make_shared<client::MemoryReverseIndexRepo>()),
         client::WithEntityStorageRepo(std::make_shared<client::MemoryEntityStorageRepo>()),
         client::WithExecutionPlanRepo(plans),
         client::WithSnapshotRepo(std::make_shared<client::NoopSnapshotRepo>()),
         client::WithOZTEngine(engine), client::WithMutatorRules()});
  }
};

// The lock holder of an entity's row, "" when free.
std::string LockOf(const World& w, const std::string& id) {
  auto rows = w.entities->FindAllBy(Ctx(), {id});
  return rows.empty() ? "" : rows[0].Lock;
}

// Steps whose preparation counts its calls and finds nothing to do.
AttemptSteps NothingToDo(int& prepared) {
  return AttemptSteps{.prepare =
                          [&prepared](const Context&) {
                            ++prepared;
                            return std::unique_ptr<Plan>();
                          },
                      .release_locks = [](const Context&) {},
                      .decorate = nullptr,
                      .describe_execution = nullptr};
}

Error LockConflict() {
  return platform::errors::WithProperty(e::Locked().New("entity e1 is already locked"),
                                        e::EntityID(), std::string("e1"));
}

// What the preparation of the work comes to decides the attempt's outcome; whatever it comes to
// short of a plan, the locks it took are released once, and no plan stays stored.
TEST(AttemptTest, ThePreparationDecidesTheOutcomeAndReleasesItsLocks) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Plan>(const std::shared_ptr<client::Store>&)> prepare;
    AttemptOutcome want;      // when it returns
    const char* want_thrown;  // or the error it throws (decorated), or nullptr
  };
  const std::vector<Case> cases = {
      {"no work", [](const auto&) { return std::unique_ptr<Plan>(); }, AttemptOutcome::kNothingToDo,
       nullptr},
      {"a plan", [](const auto& store) { return NewPlan(store); }, AttemptOutcome::kDone, nullptr},
      {"a lock conflict", [](const auto&) -> std::unique_ptr<Plan> { throw LockConflict(); },
       AttemptOutcome::kLockConflict, nullptr},
      {"a failure", [](const auto&) -> std::unique_ptr<Plan> { throw Error("disk full"); },
       AttemptOutcome::kDone, "assembly: disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    auto store = w.NewAttemptStore();
    int released = 0;
    const AttemptSteps steps{
        .prepare = [&](const Context&) { return c.prepare(store); },
        .release_locks = [&](const Context&) { ++released; },
        .decorate =
            [](const Error& err) { return platform::errors::Wrap(err, "assembly: " + err.Text()); },
        .describe_execution = nullptr};
    std::optional<AttemptResult> result;
    const std::string thrown =
        platform::errors::ErrorOf([&] { result = RunAttempt(Ctx(), store, kKey, steps); });
    if (c.want_thrown != nullptr) {
      EXPECT_EQ(thrown, c.want_thrown);
    } else {
      ASSERT_TRUE(result) << thrown;
      EXPECT_EQ(result->outcome, c.want);
      EXPECT_EQ(result->conflict.has_value(), c.want == AttemptOutcome::kLockConflict);
      if (result->conflict) {
        EXPECT_EQ(result->conflict->entity_id, "e1");
        EXPECT_TRUE(platform::errors::IsOfType(result->conflict->error, e::Locked()));
        EXPECT_THAT(result->conflict->error.Text(), HasSubstr("assembly: "));
      }
    }
    EXPECT_EQ(released, c.want == AttemptOutcome::kDone && c.want_thrown == nullptr ? 0 : 1);
    EXPECT_EQ(FindStoredPlan(Ctx(), *w.plans, kKey), nullptr);
  }
}

// A fault in the preparation (an exception that is no Error) passes unchanged, after the locks
// are released.
TEST(AttemptTest, AFaultInThePreparationPassesUnchangedAfterTheLocksGo) {
  World w;
  int released = 0;
  const AttemptSteps steps{
      .prepare = [](const Context&) -> std::unique_ptr<Plan> { throw std::out_of_range("x"); },
      .release_locks = [&](const Context&) { ++released; },
      .decorate = nullptr,
      .describe_execution = nullptr};
  EXPECT_THROW(RunAttempt(Ctx(), w.NewAttemptStore(), kKey, steps), std::out_of_range);
  EXPECT_EQ(released, 1);
}

// An attempt that cannot tell whether a plan is stored prepares nothing and locks nothing.
TEST(AttemptTest, AnUnreadablePlanStorageStopsTheAttemptBeforeItPrepares) {
  World w;
  int prepared = 0;
  const AttemptSteps steps = NothingToDo(prepared);
  w.plans->unreadable = true;
  EXPECT_EQ(platform::errors::ErrorOf([&] { RunAttempt(Ctx(), w.NewAttemptStore(), kKey, steps); }),
            "read /plans: input/output error");
  EXPECT_EQ(prepared, 0);
  w.plans->unreadable = false;
  EXPECT_EQ(RunAttempt(Ctx(), w.NewAttemptStore(), kKey, steps).outcome,
            AttemptOutcome::kNothingToDo);
  EXPECT_EQ(prepared, 1);
}

// A fresh plan key spares the first attempt under it the look for a stored plan, and only that
// attempt: a later one (after a failure part-way) must find the plan it left.
TEST(AttemptTest, OnlyTheFirstAttemptUnderAFreshPlanKeySkipsTheLook) {
  World w;
  auto store = w.NewAttemptStore();
  w.plans->unreadable = true;
  int prepared = 0;
  const AttemptSteps steps = NothingToDo(prepared);
  const Context fresh = WithFreshPlanKey(Ctx(), kKey);
  EXPECT_EQ(RunAttempt(fresh, store, kKey, steps).outcome, AttemptOutcome::kNothingToDo);
  EXPECT_EQ(prepared, 1);
  EXPECT_EQ(platform::errors::ErrorOf([&] { RunAttempt(fresh, store, kKey, steps); }),
            "read /plans: input/output error");
  const Context other = WithFreshPlanKey(Ctx(), "another key");
  EXPECT_EQ(platform::errors::ErrorOf([&] { RunAttempt(other, store, kKey, steps); }),
            "read /plans: input/output error");
  EXPECT_EQ(prepared, 1);
}

// Where plans end with the process, an attempt stores its plan only when the execution fails;
// the next attempt resumes it all the same and runs it to its end.
TEST(AttemptTest, APlanIsStoredBeforeItRunsOnlyWhereItOutlivesTheProcess) {
  for (bool outlives : {true, false}) {
    SCOPED_TRACE(outlives ? "plans outlive the process" : "plans end with the process");
    for (bool fail_first : {false, true}) {
      SCOPED_TRACE(fail_first ? "first execution fails" : "first execution succeeds");
      World w;
      w.plans = std::make_shared<PlanRepo>(outlives);
      w.entities->FindLocked(Ctx(), "e", "an earlier run");
      int released = 0;
      auto attempt = [&](const Context& ctx) {
        auto store = w.NewAttemptStore();
        const AttemptSteps steps{.prepare =
                                     [&](const Context&) {
                                       auto plan = NewPlan(store);
                                       plan->Add(commands::ReleaseLocks({"e"}));
                                       return plan;
                                     },
                                 .release_locks = [&](const Context&) { ++released; },
                                 .decorate = nullptr,
                                 .describe_execution = nullptr};
        std::string err = platform::errors::ErrorOf([&] { RunAttempt(ctx, store, kKey, steps); });
        store->closer_registry.Close();
        return err;
      };
      const Context fresh = WithFreshPlanKey(Ctx(), kKey);
      if (!fail_first) {
        EXPECT_EQ(attempt(fresh), "<no error>");
        EXPECT_EQ(w.plans->puts, outlives ? 1 : 0);
      } else {
        w.entities->fail_next_release = true;
        EXPECT_THAT(attempt(fresh), HasSubstr("injected fault"));
        EXPECT_EQ(w.plans->puts, 1);
        EXPECT_NE(FindStoredPlan(Ctx(), *w.plans, kKey), nullptr);
        EXPECT_EQ(LockOf(w, "e"), "an earlier run");
        // Resumed and stored again in its resumed form, then run to its end.
        EXPECT_EQ(attempt(Ctx()), "<no error>");
        EXPECT_EQ(w.plans->puts, 2);
      }
      EXPECT_EQ(released, 0);
      EXPECT_EQ(LockOf(w, "e"), "");
      EXPECT_EQ(FindStoredPlan(Ctx(), *w.plans, kKey), nullptr);
    }
  }
}

// A plan that fails and cannot be stored afterwards cannot be resumed: its locks go, and the
// failure to store it is what the attempt reports.
TEST(AttemptTest, AFailedPlanThatCannotBeStoredReleasesItsLocks) {
  World w;  // plans end with the process
  auto store = w.NewAttemptStore();
  int released = 0;
  const AttemptSteps steps{
      .prepare =
          [&](const Context&) {
            auto plan = NewPlan(store);
            plan->Add(commands::ReleaseLocks({"e"}));
            plugin_api::Record bad{.ID = "x", .Data = {{"v", std::nan("")}}, .Meta = {}};
            plan->Add(commands::TriggerStateRectification({bad}));
            return plan;
          },
      .release_locks = [&](const Context&) { ++released; },
      .decorate = nullptr,
      .describe_execution = nullptr};
  w.entities->fail_next_release = true;
  try {
    RunAttempt(WithFreshPlanKey(Ctx(), kKey), store, kKey, steps);
    ADD_FAILURE() << "no error";
  } catch (const Error& err) {
    EXPECT_TRUE(platform::errors::IsOfType(err, e::InvalidJSON())) << err.Text();
  }
  EXPECT_FALSE(w.entities->fail_next_release);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(FindStoredPlan(Ctx(), *w.plans, kKey), nullptr);
}

}  // namespace
}  // namespace core::execution::attempt_test
