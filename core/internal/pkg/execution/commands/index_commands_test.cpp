/*
 * Checks the commands that write an index and the ones that rewrite or remove references in it,
 * each run against a fresh test store. The store holds two directions: index keys with their
 * values, and reverse entries that lead from a reference back to its keys. StateOf reads both into
 * sets, so the tests compare final contents and not the order of writes. Two repositories defined
 * here replace the store's index repository to make chosen writes fail. Together the tests pin
 * down that a command can be run again with the same outcome, also after a run that broke off
 * half-way.
 */
#include "core/internal/pkg/execution/commands/index_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "core/internal/pkg/execution/commands/test_store.h"

namespace core::commands {
namespace {

using testing::Ctx;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::TestStore;
using ::testing::UnorderedElementsAre;

using Values = std::map<std::string, std::set<std::string>>;

// The index values under the keys and the reverse entries of the references.
struct IndexState {
  Values index;
  Values reverse;
  bool operator==(const IndexState&) const = default;
};

// Keys without values and references without keys are left out, so an entry emptied by a command
// equals one that was never there. Only what is listed in keys and refs is seen: a leftover under
// another name would go unnoticed, so callers list the old names as well as the new ones.
IndexState StateOf(TestStore& t, const std::vector<std::string>& keys,
                   const std::vector<std::string>& refs) {
  IndexState s;
  for (const auto& item : t.index->FindAllBy(Ctx(), keys)) {
    if (!item.Records.empty())
      s.index[item.MatchingKey] = {item.Records.begin(), item.Records.end()};
  }
  for (const auto& ref : refs) {
    auto item = t.reverse->Find(Ctx(), ref);
    if (!item.MatchingKeys.empty()) {
      s.reverse[ref] = {item.MatchingKeys.begin(), item.MatchingKeys.end()};
    }
  }
  return s;
}

TEST(CreateIndexTest, WritesKeysThenReverseEntries) {
  TestStore t;
  // The reference "a:1" contains a colon, the character that separates the parts of an index
  // value. It is therefore stored as "a\:1", and Reverse has to undo the escape to get back to
  // "a:1".
  ozt::JsonInput input("a:1", {{"email", "A@x"}, {"last", "Doe"}});
  auto made = CreateIndex(Ctx(), input, t.store->mutation_rule_set_groups.at("default").Index);
  ASSERT_NE(made->Made, nullptr);
  EXPECT_TRUE(made->Index.empty());
  EXPECT_EQ(made->Made->AsStrings(), (IndexStrings{{"byEmail:a@x", {"a\\:1"}}}));

  // A second command gets the same entries through Index, the text form, while Made stays null.
  // That lets the test add values by hand.
  auto c = std::make_shared<CreateIndexCommand>();
  c->Index = made->Made->AsStrings();
  c->Index["byEmail:b@x"] = {"a\\:1:extra", "c"};
  // A key stands once per value that names the reference.
  c->Index["byEmail:twice"] = {"a\\:1:p", "a\\:1:q"};
  // The reference is the first part of a value, unescaped: "a\:1:extra" belongs to "a:1" and "c"
  // to itself. The list keeps one key per value, so "byEmail:twice" shows up twice here and once
  // in the stored state below, which is read into a set.
  auto reverse = c->Reverse();
  EXPECT_THAT(reverse["a:1"],
              ElementsAre("byEmail:a@x", "byEmail:b@x", "byEmail:twice", "byEmail:twice"));
  EXPECT_THAT(reverse["c"], ElementsAre("byEmail:b@x"));
  // The joint write is handed the same keys, as views of the index's keys.
  auto views = c->ReverseViews();
  // Equal sizes are needed first: the loop walks the views alone and would not miss a reference
  // that is absent from them.
  ASSERT_EQ(views.size(), reverse.size());
  for (const auto& [ref, keys] : views) {
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()), reverse[ref]) << ref;
  }
  // An unescaped colon ends the reference, so "r2:x:y" belongs to "r2". Reverse is worked out from
  // the current Index, and the key is erased again to keep it out of the store.
  c->Index["byEmail:plain"] = {"r2:x:y"};
  EXPECT_THAT(c->Reverse()["r2"], ElementsAre("byEmail:plain"));
  c->Index.erase("byEmail:plain");

  c->Execute(Ctx(), *t.store);
  IndexState s = StateOf(t, {"byEmail:a@x", "byEmail:b@x", "byEmail:twice"}, {"a:1", "c"});
  EXPECT_EQ(s.index["byEmail:b@x"], (std::set<std::string>{"a\\:1:extra", "c"}));
  EXPECT_EQ(s.reverse["a:1"],
            (std::set<std::string>{"byEmail:a@x", "byEmail:b@x", "byEmail:twice"}));
  // A second run must add nothing, neither another value nor another reverse entry.
  c->Execute(Ctx(), *t.store);
  EXPECT_EQ(StateOf(t, {"byEmail:a@x", "byEmail:b@x", "byEmail:twice"}, {"a:1", "c"}), s);

  // An empty index writes nothing and succeeds.
  ozt::JsonInput blank("z", {{"other", 1}});
  auto empty = CreateIndex(Ctx(), blank, t.store->mutation_rule_set_groups.at("default").Index);
  EXPECT_TRUE(empty->Made->empty());
  EXPECT_NO_THROW(empty->Execute(Ctx(), *t.store));
}

std::string JsonOf(const Command& c) {
  platform::json::Writer w;
  c.WriteJSON(w);
  return w.Take();
}

// A command holding the engine's index writes, stores and hands over exactly what the same entries
// as texts do.
TEST(CreateIndexTest, AnEnginesIndexActsAsItsTexts) {
  // AddNewRaw takes the texts as they are, escapes included, which lets a case spell out raw
  // values that no rule has to produce.
  auto index = [](std::vector<std::pair<std::string, std::vector<std::string>>> entries) {
    auto idx = std::make_shared<ozt::index::Index>();
    for (auto& [key, values] : entries) {
      ozt::index::Values list;
      for (auto& v : values) list.emplace_back(std::move(v));
      idx->AddNewRaw(ozt::index::Key(key), std::move(list));
    }
    return idx;
  };
  const std::vector<std::shared_ptr<ozt::index::Index>> cases = {
      index({}),
      index({{"k:1", {"r:1:x", "r:1:y", "s:z"}}, {"k:0", {"r:1:x"}}}),
      // Escaped references, one that shares the raw text of another's first part, and a key
      // without values.
      index({{"k", {"a\\:b:x", "a:x", "a\\\\:y", "a:y"}}, {"e", {}}, {"k:\\:", {"a:z"}}}),
  };
  for (const auto& idx : cases) {
    auto made = std::make_shared<CreateIndexCommand>();
    made->Made = idx;
    auto texts = std::make_shared<CreateIndexCommand>();
    texts->Index = idx->AsStrings();
    // The text command's JSON is the yardstick, and doubles as the trace that tells which case
    // failed.
    const std::string json = JsonOf(*texts);
    SCOPED_TRACE(json);
    EXPECT_EQ(JsonOf(*made), json);
    EXPECT_EQ(made->Reverse(), texts->Reverse());

    // Each form writes to a store of its own, so neither can hide a write that the other left out.
    TestStore a;
    TestStore b;
    made->Execute(Ctx(), *a.store);
    texts->Execute(Ctx(), *b.store);
    std::vector<std::string> keys;
    for (const auto& [key, values] : idx->Entries()) keys.push_back(key.Text());
    std::vector<std::string> refs;
    // The references come from the text command. Those of the engine's index were found equal just
    // above, so one list serves both stores.
    for (const auto& [ref, keys_of] : texts->Reverse()) refs.push_back(ref);
    EXPECT_EQ(StateOf(a, keys, refs), StateOf(b, keys, refs));
    // StateOf drops keys without values and forgets order and duplicates. Comparing the found
    // items themselves covers those too, such as the key "e", which has no values.
    for (const auto& key : keys) {
      EXPECT_EQ(a.index->FindAllBy(Ctx(), {key}), b.index->FindAllBy(Ctx(), {key})) << key;
    }
  }
}

// Fails the writes of one key at once; the writes of every other key take a while.
class SlowIndexRepo : public client::MemoryIndexRepo {
 public:
  std::string failing_key;
  // Atomic, so that writes running on several threads can count themselves. It is raised after the
  // base write returns, hence it counts completed writes only.
  std::atomic<int> finished{0};
  void Create(const client::Context& ctx, const std::string& key,
              const std::vector<std::string>& values) override {
    if (key == failing_key) throw platform::errors::Errorf("cannot write {}", key);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    MemoryIndexRepo::Create(ctx, key, values);
    ++finished;
  }
};

// With 40 keys, "k00" throws at once while the other 39 each sleep 20 ms first. A count of 39 when
// the error arrives shows that the command waited for the writes under way and did not give up on
// the rest. No reverse entry for "r" may exist by then, as reverse entries are due only after all
// index writes succeeded.
TEST(CreateIndexTest, AFailingKeyFailsTheCommandAfterEveryOtherKeyWasWritten) {
  TestStore t;
  auto slow = std::make_shared<SlowIndexRepo>();
  slow->failing_key = "k00";
  t.store->Deps().index_repo = slow;
  auto c = std::make_shared<CreateIndexCommand>();
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) {
    keys.push_back(fmt::format("k{:02}", i));
    c->Index[keys.back()] = {"r"};
  }
  try {
    c->Execute(Ctx(), *t.store);
    ADD_FAILURE() << "no error";
  } catch (const platform::errors::Error& err) {
    EXPECT_EQ(err.Text(), "cannot write k00");
  }
  EXPECT_EQ(slow->finished, 39);
  EXPECT_THAT(t.reverse->Find(Ctx(), "r").MatchingKeys, IsEmpty());
}

// Takes `left` more writes; every write after them fails, as none follows a kill.
class StoppingIndexRepo : public client::MemoryIndexRepo {
 public:
  int left = 1 << 20;
  void Create(const client::Context& ctx, const std::string& key,
              const std::vector<std::string>& values) override {
    Take();
    MemoryIndexRepo::Create(ctx, key, values);
  }
  void Delete(const client::Context& ctx, const std::string& key,
              const std::vector<std::string>& values) override {
    Take();
    MemoryIndexRepo::Delete(ctx, key, values);
  }

 private:
  // The check comes before the base call, so a refused write leaves the store untouched. With left
  // at 1, one write passes and the next one throws.
  void Take() {
    if (left <= 0) throw platform::errors::Error("stopped");
    --left;
  }
};

// Stored before each case: reference a under a key of each group (one value with an escaped
// colon in a later part), c sharing a's email key.
void Seed(TestStore& t) {
  t.index->Create(Ctx(), "byEmail:a@x", {"a", "a:x\\:y", "c"});
  t.index->Create(Ctx(), "byLast:doe", {"a"});
  t.reverse->Create(Ctx(), "a", {"byEmail:a@x", "byLast:doe"});
  t.reverse->Create(Ctx(), "c", {"byEmail:a@x"});
}

const std::vector<std::string> kKeys = {"byEmail:a@x", "byLast:doe"};
// "b" stands beside "b:2" so that a reverse entry filed under the part before the colon would be
// seen.
const std::vector<std::string> kRefs = {"a", "b", "b:2", "c", "d"};

TEST(ModifyIndexesTest, RewritesAndRemovals) {
  struct Case {
    std::string name;
    IndexRewrites rewrites;
    std::vector<std::string> deletes;
    IndexState want;
  };
  // In the first case "a" becomes "b:2" under the email key: "a" turns into "b\:2" and "a:x\:y"
  // into "b\:2:x\:y", so only the first part changes and "c" stays. No group given claims
  // "byLast:doe", so its value "a" is removed and the key disappears from the state.
  std::vector<Case> cases = {
      {"the group claims one key, the other key makes the old reference go",
       {{"", {{"a", "b:2"}}}},
       {},
       {.index = {{"byEmail:a@x", {"b\\:2", "b\\:2:x\\:y", "c"}}},
        .reverse = {{"b:2", {"byEmail:a@x"}}, {"c", {"byEmail:a@x"}}}}},
      {"both groups claim their keys",
       {{"", {{"a", "b"}}}, {"names", {{"a", "d"}}}},
       {},
       {.index = {{"byEmail:a@x", {"b", "b:x\\:y", "c"}}, {"byLast:doe", {"d"}}},
        .reverse = {{"b", {"byEmail:a@x"}}, {"c", {"byEmail:a@x"}}, {"d", {"byLast:doe"}}}}},
      {"an empty new reference only deletes",
       {{"default", {{"a", ""}}}, {"names", {{"a", ""}}}},
       {},
       {.index = {{"byEmail:a@x", {"c"}}}, .reverse = {{"c", {"byEmail:a@x"}}}}},
      {"deletes remove every value and the reverse entry",
       {},
       {"a", "unknown"},
       {.index = {{"byEmail:a@x", {"c"}}}, .reverse = {{"c", {"byEmail:a@x"}}}}},
      {"a reference without a reverse entry changes nothing",
       {{"", {{"unknown", "b"}}}},
       {"unknown:3"},
       {.index = {{"byEmail:a@x", {"a", "a:x\\:y", "c"}}, {"byLast:doe", {"a"}}},
        .reverse = {{"a", {"byEmail:a@x", "byLast:doe"}}, {"c", {"byEmail:a@x"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore t;
    Seed(t);
    // One command object serves all stores of a case, so it must not carry anything over from one
    // run to the next.
    auto command = ModifyIndexes(c.rewrites, c.deletes);
    command->Execute(Ctx(), *t.store);
    EXPECT_EQ(StateOf(t, kKeys, kRefs).index, c.want.index);
    EXPECT_EQ(StateOf(t, kKeys, kRefs).reverse, c.want.reverse);
    // Running it again leaves the same state.
    command->Execute(Ctx(), *t.store);
    EXPECT_EQ(StateOf(t, kKeys, kRefs), c.want);

    // So does a run stopped after any number of index writes (as a kill stops it) and run again.
    for (int writes = 0; writes < 8; ++writes) {
      SCOPED_TRACE(fmt::format("stopped after {} index writes", writes));
      TestStore stopped;
      auto index = std::make_shared<StoppingIndexRepo>();
      stopped.store->Deps().index_repo = index;
      // Seed and StateOf go through stopped.index, so it has to be the same repository that the
      // command writes to.
      stopped.index = index;
      Seed(stopped);
      // Set after Seed, whose own two index writes would otherwise use up the allowance.
      index->left = writes;
      try {
        command->Execute(Ctx(), *stopped.store);
      } catch (const platform::errors::Error&) {
        // The stop.
      }
      index->left = 1 << 20;
      command->Execute(Ctx(), *stopped.store);
      EXPECT_EQ(StateOf(stopped, kKeys, kRefs), c.want);
    }
  }
}

TEST(ModifyIndexesTest, AGroupTheStoreLacksIsRefused) {
  TestStore t;
  Seed(t);
  try {
    // Building and running both stand inside the try, so the test does not fix which of them
    // refuses the group, only that the error names it.
    ModifyIndexes({{"nosuch", {{"a", "b"}}}}, {})->Execute(Ctx(), *t.store);
    ADD_FAILURE() << "no error";
  } catch (const platform::errors::Error& err) {
    EXPECT_THAT(err.Text(), HasSubstr("nosuch"));
  }
}

}  // namespace
}  // namespace core::commands
