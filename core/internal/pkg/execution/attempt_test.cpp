#include "core/internal/pkg/execution/attempt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// The store of one attempt over memory repositories that outlive it.
struct World {
  std::shared_ptr<client::MemoryEntityRepo> entities = std::make_shared<client::MemoryEntityRepo>();
  std::shared_ptr<client::MemoryExecutionPlanRepo> plans =
      std::make_shared<client::MemoryExecutionPlanRepo>();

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
        EXPECT_TRUE(platform::errors::IsOfType(*result->conflict, e::Locked()));
        EXPECT_THAT(result->conflict->Text(), HasSubstr("assembly: "));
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

}  // namespace
}  // namespace core::execution::attempt_test
