/*
 * Shows that a plan interrupted at any command or numbered store call, then resumed from its
 * stored form, leaves the same state as a run without interruption. A World holds what outlives an
 * attempt, and its repositories, storage and streams report their calls to one Faults counter that
 * can make a chosen call throw. RunAttempts seeds a World, builds and stores a plan, runs the
 * first attempt and resumes until one succeeds; Capture then reduces the World to a comparable
 * EndState. Faults are armed after seeding and planning, so call numbers count from the start of
 * execution. The remaining tests open or save single plans to check the stored form, refused
 * input, fresh storage keys and locks.
 */
#include "core/internal/pkg/execution/plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <set>

#include "core/internal/pkg/entio/entio.h"
#include "core/internal/pkg/execution/commands/commands.h"
#include "core/pkg/client/memory_repos.h"
#include "core/pkg/client/memory_storage.h"
#include "core/pkg/e/e.h"
#include "core/pkg/model/location.h"
#include "core/pkg/model/testing.h"
#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"
#include "platform/errors/testing.h"
#include "plugin-api/dispatcher/event.h"

namespace core::execution::plan_test {
namespace {

namespace commands = core::commands;
using platform::errors::Error;
using platform::json::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

Context Ctx() {
  return platform::context::WithTimeout(Context::Background(), std::chrono::seconds(20)).first;
}

// Numbers the store calls made while a plan executes; the call numbered fail_at fails.
class Faults {
 public:
  // Numbers calls from 0 again; -1 fails none. Whether a fault fired stays known until the next
  // fault is armed.
  void Arm(int fail_at) {
    calls_ = 0;
    // RunAttempts asks fired() after the first attempt has disarmed with Arm(-1), so clearing the
    // flag for -1 as well would hide the fault from it.
    if (fail_at >= 0) fired_ = false;
    fail_at_ = fail_at;
  }
  void Step(std::string_view what) {
    // The atomic increment gives each call its own number even when calls overlap, so one armed
    // number fails at most one call: Arm(0) fails the first, Arm(3) the fourth.
    int n = calls_++;
    if (n != fail_at_) return;
    fired_ = true;
    throw platform::errors::Errorf("injected fault at call {} ({})", n, what);
  }
  bool fired() const { return fired_; }

 private:
  std::atomic<int> calls_{0};
  std::atomic<int> fail_at_{-1};
  std::atomic<bool> fired_{false};
};

// Each override reports its step before it calls the base class, so an injected fault leaves the
// row as it was. FindLocked and FindAllBy are not overridden, which keeps locking and Capture out
// of the numbering.
class FaultyEntityRepo : public client::MemoryEntityRepo {
 public:
  explicit FaultyEntityRepo(std::shared_ptr<Faults> f) : f_(std::move(f)) {}
  void Create(const Context& c, const model::EntityEntry& e) override {
    f_->Step("entity create");
    MemoryEntityRepo::Create(c, e);
  }
  void Delete(const Context& c, const std::string& id) override {
    f_->Step("entity delete");
    MemoryEntityRepo::Delete(c, id);
  }
  void ReleaseLock(const Context& c, const std::string& id) override {
    f_->Step("release lock");
    MemoryEntityRepo::ReleaseLock(c, id);
  }
  void Update(const Context& c, const std::string& id, const std::string& key, int64_t n,
              const std::string& updated) override {
    f_->Step("entity update");
    MemoryEntityRepo::Update(c, id, key, n, updated);
  }

 private:
  std::shared_ptr<Faults> f_;
};

// Writes of record rows are numbered before they happen, as in FaultyEntityRepo; lookups pass
// through uncounted.
class FaultyRecordRepo : public client::MemoryRecordRepo {
 public:
  explicit FaultyRecordRepo(std::shared_ptr<Faults> f) : f_(std::move(f)) {}
  void Create(const Context& c, const model::RecordEntry& e) override {
    f_->Step("record create");
    MemoryRecordRepo::Create(c, e);
  }
  void Delete(const Context& c, const std::string& id) override {
    f_->Step("record delete");
    MemoryRecordRepo::Delete(c, id);
  }
  void UpdateLocation(const Context& c, const std::string& id, const std::string& location,
                      const std::string& updated) override {
    f_->Step("record update");
    MemoryRecordRepo::UpdateLocation(c, id, location, updated);
  }

 private:
  std::shared_ptr<Faults> f_;
};

// Lookups are numbered here along with the writes, so a fault can also hit a command between
// reading an index entry and changing it. Capture names the base class's FindAllBy to read without
// using up a number.
class FaultyIndexRepo : public client::MemoryIndexRepo {
 public:
  explicit FaultyIndexRepo(std::shared_ptr<Faults> f) : f_(std::move(f)) {}
  void Create(const Context& c, const std::string& k, const std::vector<std::string>& v) override {
    f_->Step("index create");
    MemoryIndexRepo::Create(c, k, v);
  }
  void Delete(const Context& c, const std::string& k, const std::vector<std::string>& v) override {
    f_->Step("index delete");
    MemoryIndexRepo::Delete(c, k, v);
  }
  std::vector<client::IndexItem> FindAllBy(const Context& c,
                                           const std::vector<std::string>& k) override {
    f_->Step("index find");
    return MemoryIndexRepo::FindAllBy(c, k);
  }

 private:
  std::shared_ptr<Faults> f_;
};

// As with the index, Find is numbered too, and Capture goes round it by calling the base class's
// version.
class FaultyReverseIndexRepo : public client::MemoryReverseIndexRepo {
 public:
  explicit FaultyReverseIndexRepo(std::shared_ptr<Faults> f) : f_(std::move(f)) {}
  void Create(const Context& c, const std::string& id, const std::vector<std::string>& k) override {
    f_->Step("reverse create");
    MemoryReverseIndexRepo::Create(c, id, k);
  }
  void Delete(const Context& c, const std::string& id) override {
    f_->Step("reverse delete");
    MemoryReverseIndexRepo::Delete(c, id);
  }
  client::ReverseIndexItem Find(const Context& c, const std::string& id) override {
    f_->Step("reverse find");
    return MemoryReverseIndexRepo::Find(c, id);
  }

 private:
  std::shared_ptr<Faults> f_;
};

// Entity-file storage that knows which keys hold content; opening and closing writers may fail.
class FaultyStorage : public client::MemoryEntityStorageRepo {
 public:
  explicit FaultyStorage(std::shared_ptr<Faults> f) : f_(std::move(f)) {}
  std::unique_ptr<platform::io::WriteCloser> NewWriter(const Context& c,
                                                       const std::string& key) override {
    // Comes before the key is noted, so a writer that failed to open leaves no trace in Keys().
    f_->Step("open file writer");
    {
      platform::concurrency::MutexLock lock(mu_);
      // The key counts as stored from the moment its writer opens, not when it closes. A file
      // abandoned half-way therefore shows up in EndState::files unless the resumed plan removes
      // it.
      keys_.insert(key);
    }
    // Wraps the real writer to make closing a numbered step. The fault is thrown before
    // inner->Close(), so the inner writer is not closed by that call.
    struct Writer : platform::io::WriteCloser {
      std::unique_ptr<platform::io::WriteCloser> inner;
      std::shared_ptr<Faults> f;
      void Write(std::string_view data) override { inner->Write(data); }
      void Close() override {
        f->Step("close file writer");
        inner->Close();
      }
    };
    auto w = std::make_unique<Writer>();
    w->inner = client::MemoryEntityStorageRepo::NewWriter(c, key);
    w->f = f_;
    return w;
  }
  void DeleteAsync(const Context& c, const std::string& key) override {
    {
      // Deletions carry no number and so never fail by injection. The inner block releases the
      // lock before the base class is called.
      platform::concurrency::MutexLock lock(mu_);
      keys_.erase(key);
    }
    client::MemoryEntityStorageRepo::DeleteAsync(c, key);
  }
  std::set<std::string> Keys() {
    platform::concurrency::MutexLock lock(mu_);
    return keys_;
  }

 private:
  std::shared_ptr<Faults> f_;
  platform::concurrency::Mutex mu_;
  std::set<std::string> keys_ GUARDED_BY(mu_);
};

class FaultyStream : public client::Stream {
 public:
  explicit FaultyStream(std::shared_ptr<Faults> f) : f_(std::move(f)) {}
  void Flush(const Context&) override {}
  void Write(const Context&, std::shared_ptr<const client::StreamValue> value) override {
    f_->Step("entity stream");
    // Runs that are compared build their plans at different moments, so the one field that follows
    // the clock has to go before the event is kept as text.
    Json event = platform::json::Parse(value->MarshalJSON());
    event.erase("timestamp");  // stamped when the plan was built
    platform::concurrency::MutexLock lock(mu_);
    events_.insert(event.dump());
  }
  // Distinct events, as a rerun sends them again.
  std::set<std::string> Events() {
    platform::concurrency::MutexLock lock(mu_);
    return events_;
  }

 private:
  std::shared_ptr<Faults> f_;
  platform::concurrency::Mutex mu_;
  std::set<std::string> events_ GUARDED_BY(mu_);
};

class FaultyRawDataStream : public client::RawDataStream {
 public:
  explicit FaultyRawDataStream(std::shared_ptr<Faults> f) : f_(std::move(f)) {}
  void Flush(const Context&) override {}
  void Write(const Context&, const plugin_api::dispatcher::AssembleEvent& event) override {
    f_->Step("raw-data queue");
    platform::concurrency::MutexLock lock(mu_);
    // The marshalled text goes in whole, with nothing cut out, so two runs compare equal only if
    // their queued events hold no value that changes from run to run. Being a set, it counts an
    // event repeated by a rerun once.
    events_.insert(plugin_api::dispatcher::MarshalAssembleEvent(event));
  }
  std::set<std::string> Events() {
    platform::concurrency::MutexLock lock(mu_);
    return events_;
  }

 private:
  std::shared_ptr<Faults> f_;
  platform::concurrency::Mutex mu_;
  std::set<std::string> events_ GUARDED_BY(mu_);
};

std::shared_ptr<const ozt::Engine> TestEngine() {
  // Loaded once and shared by the stores of all Worlds. The path is relative to the directory of
  // this test, one level above the commands package.
  static std::shared_ptr<const ozt::Engine> engine = [] {
    std::ifstream in("commands/testdata/rules.json");
    return std::shared_ptr<const ozt::Engine>(ozt::NewEngine(Context::Background(), in));
  }();
  return engine;
}

// Each World stores its plan under this one key, so saving again replaces the earlier form.
constexpr char kPlanKey[] = "abcd/abcd0000-plan.assemble.json";
// The index entries Capture looks up: one for each address used by the seeded records and the
// submissions. An address added to a plan must be added here too, or differences in its entry go
// unseen.
const std::vector<std::string> kIndexKeys = {"byEmail:a@x", "byEmail:b@x", "byEmail:c@x",
                                             "byEmail:n@x"};
// The seeded records and the two submitted ones. Capture reads record rows and reverse entries by
// these IDs, so a record missing from the list is not compared.
const std::vector<std::string> kRecordIDs = {"a1", "a2", "b1", "c1", "c2", "c3", "n1", "n2"};

// Everything that outlives one attempt: the repositories, storages and streams.
struct World {
  // Must stay the first member: members are initialised in order of declaration, and the
  // initialisers below pass this pointer on.
  std::shared_ptr<Faults> faults = std::make_shared<Faults>();
  std::shared_ptr<FaultyEntityRepo> entities = std::make_shared<FaultyEntityRepo>(faults);
  std::shared_ptr<FaultyRecordRepo> records = std::make_shared<FaultyRecordRepo>(faults);
  std::shared_ptr<FaultyIndexRepo> index = std::make_shared<FaultyIndexRepo>(faults);
  std::shared_ptr<FaultyReverseIndexRepo> reverse =
      std::make_shared<FaultyReverseIndexRepo>(faults);
  std::shared_ptr<FaultyStorage> storage = std::make_shared<FaultyStorage>(faults);
  std::shared_ptr<client::MemoryExecutionPlanRepo> plans =
      std::make_shared<client::MemoryExecutionPlanRepo>();
  std::shared_ptr<FaultyStream> stream = std::make_shared<FaultyStream>(faults);
  std::shared_ptr<FaultyRawDataStream> raw = std::make_shared<FaultyRawDataStream>(faults);

  // The store of one attempt, with a lock ID of its own.
  std::shared_ptr<client::Store> NewAttemptStore() const {
    // The stores share the World's repositories and streams, so what one attempt wrote is there
    // for the next. Lock ID, open files and the list of locked entities belong to the single
    // store.
    auto store =
        client::NewStore({client::WithEntityRepo(entities), client::WithRecordRepo(records),
                          client::WithIndexRepo(index), client::WithReverseIndexRepo(reverse),
                          client::WithEntityStorageRepo(storage),
                          client::WithExecutionPlanRepo(plans), client::WithEntityStream(stream),
                          client::WithSnapshotRepo(std::make_shared<client::NoopSnapshotRepo>()),
                          client::WithOZTEngine(TestEngine()), client::WithMutatorRules()});
    store->Deps().raw_data_stream = raw;
    return store;
  }
};

plugin_api::Record Rec(const std::string& id, const std::string& email) {
  plugin_api::Record r{.ID = id, .Data = {{"email", email}}, .Meta = plugin_api::RecordMeta{}};
  return r;
}

// The same ID gives the same key each time, so a test can name the file an entity was loaded from.
// The key ends in v0, which is why an entity that a plan updates shows up as v1 and an untouched
// one as v0.
std::string SeedKey(const std::string& id) {
  return "date=2024-01-01/time=00-00/prefix=ent-/" + id +
         "_00000000-0000-4000-8000-000000000000_v0.jsonl";
}

// User, reason and time are constants, so the bans in files written by different runs do not
// differ.
api::ConnectionBan Ban(const std::string& other) {
  return api::ConnectionBan{.Other = other,
                            .User = "u",
                            .Reason = "r",
                            .Time = platform::timefmt::Parse("2024-01-01T00:00:00Z")};
}

// Stores one entity as an earlier assembly left it: file, rows and index entries.
void SeedEntity(World& w, const std::string& id, const std::vector<plugin_api::Record>& records,
                const std::vector<std::pair<std::string, std::string>>& edges,
                const std::vector<std::string>& bans) {
  // Rows, file and index entries are made by the same commands that plans use, run one by one on a
  // store of their own. e->Lock stays unset, so the seeded entities are free for an attempt to
  // lock.
  auto store = w.NewAttemptStore();
  auto e = std::make_shared<model::Entity>();
  e->ID = id;
  e->S3Key = SeedKey(id);
  e->Header = model::NewEntityHeader();
  // Nodes are added by themselves because a record may have no edge at all, as b1 in ent-b.
  for (const auto& r : records) e->Header->AddNodes({r.ID});
  for (const auto& [a, b] : edges) e->Header->AddEdge(a, b, "byEmail", 90);
  for (const auto& other : bans) e->Header->ConnectionBans.push_back(Ban(other));
  e->Header->Created = e->Header->Updated = "2024-01-01T00:00:00Z";
  commands::SaveEntity(e, {}, records)->Execute(Ctx(), *store);
  commands::CreateEntityEntry(*e)->Execute(Ctx(), *store);
  for (const auto& r : records) {
    commands::CreateRecordEntry(&r, e.get())->Execute(Ctx(), *store);
    ozt::JsonInput in(r.ID, r.Data);
    commands::CreateIndex(Ctx(), in, store->mutation_rule_set_groups.at("default").Index)
        ->Execute(Ctx(), *store);
  }
  // Lets go of what the seeding commands registered as open before an attempt touches the same
  // files.
  store->closer_registry.Close();
}

void Seed(World& w) {
  // Three entities for the plans to work on: a joined pair, a single record, and the chain
  // c1-c2-c3, which falls apart when its middle record is removed. ent-b and ent-c ban each other,
  // so the split has a ban to pass on.
  SeedEntity(w, "ent-a", {Rec("a1", "a@x"), Rec("a2", "a@x")}, {{"a1", "a2"}}, {});
  SeedEntity(w, "ent-b", {Rec("b1", "b@x")}, {}, {"ent-c"});
  SeedEntity(w, "ent-c", {Rec("c1", "c@x"), Rec("c2", "c@x"), Rec("c3", "c@x")},
             {{"c1", "c2"}, {"c2", "c3"}}, {"ent-b"});
}

// Looks an entity up and locks it as the assembler does, with its file open.
std::shared_ptr<model::Entity> Load(client::Store& store, const std::string& id) {
  model::EntityEntry row = store.Deps().entity_repo->FindLocked(Ctx(), id, store.lock);
  // MergePlan builds its ReleaseLocks command from this list, so an entity locked but not added
  // here would stay locked after the run.
  store.locked_entities.Add({id});
  auto e = std::make_shared<model::Entity>();
  e->ID = id;
  // Both keys start at the stored file. Planning an update later moves S3Key to the key to be
  // written, while OldS3Key keeps naming the file to read from.
  e->S3Key = e->OldS3Key = row.S3Key;
  e->Lock = row.Lock;
  e->File = entio::Open(store.Deps().entity_loader, row.S3Key);
  // Ties the open file to the attempt: RunAttempts closes the registry whether the attempt
  // succeeded or not.
  store.closer_registry.Add(e->File);
  e->Header = e->File->Header(Ctx());
  return e;
}

// Takes the record IDs from the header as it stands at the call, so plans call it after they have
// changed the graph.
api::EntityInfo Info(const model::Entity& e) {
  return api::EntityInfo{
      .ID = e.ID, .RecordIDs = e.Header->Nodes(), .ObsoleteRecordIDs = {}, .Insights = {}};
}

using Builder = std::function<std::unique_ptr<Plan>(std::shared_ptr<client::Store>)>;

// A submission of n1 that joins entities A and B into A, as an assembly plans it.
std::unique_ptr<Plan> MergePlan(std::shared_ptr<client::Store> store) {
  auto a = Load(*store, "ent-a");
  auto b = Load(*store, "ent-b");
  plugin_api::Record n1 = Rec("n1", "a@x");
  // These two edges bring b1 and n1 into A's graph; with a1 and a2 that makes the four records
  // counted in its row.
  a->Header->AddEdge("a1", "b1", "byEmail", 80);
  a->Header->AddEdge("a1", "n1", "byEmail", 90);
  auto plan = NewPlan(store);
  // Built before the save but added after it, so the row points to the new file only once the
  // command that writes that file has run.
  auto row = commands::UpdateEntityEntry(*a, false);
  plan->Add(commands::SaveEntity(a, {a, b}, {n1}));
  plan->Add(row);
  plan->Add(commands::CreateRecordEntry(&n1, a.get()));
  plan->Add(commands::RelocateRecords(*a, {b}));
  ozt::JsonInput in(n1.ID, n1.Data);
  plan->Add(commands::CreateIndex(Ctx(), in, store->mutation_rule_set_groups.at("default").Index));
  plan->Add(commands::SendEntityEvents({api::NewMergeEntityEvent(Info(*a), {"ent-b"})}));
  plan->Add(commands::DeleteSnapshots({"ent-b"}, {}));
  plan->Add(commands::SendDisassembleOutdated({"a1:0"}));
  plan->Add(commands::TriggerStateRectification({Rec("a2", "a@x")}));
  // The list is read while the plan is built and holds ent-a and ent-b, the two that Load locked.
  // The plan therefore names them itself and can be resumed without the first store.
  plan->Add(commands::ReleaseLocks(store->locked_entities.AsSlice()));
  // Stays last because a resumed plan starts again from its first command and reads the old files
  // of A and B once more; they may go only when the other commands are done.
  plan->Add(commands::CleanUp(a.get(), {}, {b}, {}));
  return plan;
}

// A submission of n2 that matches nothing and becomes a new entity.
std::unique_ptr<Plan> CreatePlan(std::shared_ptr<client::Store> store) {
  plugin_api::Record n2 = Rec("n2", "n@x");
  auto n = std::make_shared<model::Entity>();
  n->ID = "ent-n";
  n->S3Key = model::NewEntityLocation(n->ID, 0);
  // The entity has no row yet and did not pass through Load, so its lock is set by hand from the
  // store that is to own it.
  n->Lock = store->lock;
  n->Header = model::NewEntityHeader();
  n->Header->AddNodes({"n2"});
  // A constant date lets the tests expect an exact created value in the row.
  n->Header->Created = n->Header->Updated = "2024-02-01T00:00:00Z";
  auto plan = NewPlan(store);
  plan->Add(commands::SaveEntity(n, {}, {n2}));
  plan->Add(commands::CreateEntityEntry(*n));
  plan->Add(commands::CreateRecordEntry(&n2, n.get()));
  ozt::JsonInput in(n2.ID, n2.Data);
  plan->Add(commands::CreateIndex(Ctx(), in, store->mutation_rule_set_groups.at("default").Index));
  plan->Add(commands::SendEntityEvents({api::NewCreateEntityEvent(Info(*n))}));
  // Names the entity directly, since store->locked_entities holds only what Load locked and this
  // plan loads nothing.
  plan->Add(commands::ReleaseLocks({n->ID}));
  return plan;
}

// The removal of c2 from C (c1-c2-c3): C keeps c1, c3 splits off as a new entity that inherits
// C's ban on B, and B gains a ban on it, as a disassembly plans it.
std::unique_ptr<Plan> SplitPlan(std::shared_ptr<client::Store> store) {
  auto c = Load(*store, "ent-c");
  auto b = Load(*store, "ent-b");
  auto kept = model::NewEntityHeader();
  kept->AddNodes({"c1"});
  // Replaces the graph alone. C's bans and creation time stay in the header, while c2, c3 and both
  // edges disappear from it.
  c->Header->Graph = kept->Graph;
  auto s = std::make_shared<model::Entity>();
  s->ID = "ent-s";
  s->S3Key = model::NewEntityLocation(s->ID, 0);
  s->Lock = store->lock;
  s->Header = model::NewEntityHeader();
  s->Header->AddNodes({"c3"});
  // Copied from C before anything else touches its bans, so S starts with the ban on ent-b. The
  // line that adds a ban to B makes the pair mutual again.
  s->Header->ConnectionBans = c->Header->ConnectionBans;
  s->Header->Created = s->Header->Updated = "2024-02-01T00:00:00Z";
  b->Header->ConnectionBans.push_back(Ban("ent-s"));

  auto plan = NewPlan(store);
  auto create = commands::CreateEntityEntry(*s);
  plan->Add(commands::ModifyIndexes({}, {"c2"}));
  plan->Add(commands::UpdateEntities({b}, false));
  auto update = commands::UpdateEntityEntry(*c, false);
  // Writes the files of C and S. The multi-command after it creates S's row and updates C's, so
  // neither row names a file before the command that writes it has run.
  plan->Add(commands::SaveSplitEntity(c, {s}));
  plan->Add(commands::CreateMultiCommand({create, update}));
  plan->Add(commands::RewriteRecords({s}));
  plan->Add(commands::SendEntityEvents({api::NewSplitEntityEvent({Info(*c), Info(*s)})}));
  plan->Add(commands::DeleteSnapshots({}, {"c2"}));
  // Listed by hand because ent-s is new and so missing from the store's locked entities, though
  // its row is created with this run's lock.
  plan->Add(commands::ReleaseLocks({"ent-c", "ent-s", "ent-b"}));
  // Removes the previous files of C and B and the row of c2. As in the merge, this waits until the
  // end because a resumption reads the old files again.
  plan->Add(commands::CleanUp(c.get(), {b}, {}, {"c2"}));
  // Removing c2 deletes one record and its two edges, c1-c2 and c2-c3. The variables are part of
  // the stored form, so they make the trip through storage with the commands.
  plan->SetInt("deletedRecords", 1);
  plan->SetInt("deletedEdges", 2);
  plan->SetStrings("entityIDs", {"ent-s", "ent-c"});
  return plan;
}

// What a plan leaves behind, without what differs from run to run (times, random key parts).
struct EndState {
  std::map<std::string, std::string> entities;  // entity row and its file
  std::map<std::string, std::string> records;   // record rows: version, location
  std::map<std::string, std::set<std::string>> index;
  std::map<std::string, std::set<std::string>> reverse;
  std::vector<std::string> files;  // stored entity files as entity ID and version
  std::set<std::string> events;
  std::set<std::string> queued;
  bool plan_stored = false;
  // Being defaulted, the comparison covers each member, including one added later.
  bool operator==(const EndState&) const = default;
};

// Found by the test library when it prints a mismatch. Index entries, events and queued messages
// appear as counts, while rows and files are written out.
void PrintTo(const EndState& s, std::ostream* os) {
  for (const auto& [id, v] : s.entities) *os << "\n entity " << id << ": " << v;
  for (const auto& [id, v] : s.records) *os << "\n record " << id << ": " << v;
  for (const auto& [k, v] : s.index) *os << "\n index " << k << ": " << v.size();
  for (const auto& [k, v] : s.reverse) *os << "\n reverse " << k << ": " << v.size();
  for (const auto& f : s.files) *os << "\n file " << f;
  *os << "\n events " << s.events.size() << " queued " << s.queued.size() << " plan "
      << s.plan_stored;
}

std::string FileContent(World& w, const std::string& key) {
  std::string text;
  try {
    auto r = w.storage->NewReader(Ctx(), key);
    text = platform::io::ReadAll(*r);
  } catch (const Error& err) {
    // A file that cannot be read becomes part of the compared text, so the test reports a
    // differing state instead of ending on an exception.
    return "unreadable: " + err.Text();
  }
  return model::WithoutTimes(text);
}

EndState Capture(World& w) {
  EndState s;
  // Asks the repository which rows exist instead of using a fixed list, so a row that should have
  // been deleted, or that nobody expected, shows up.
  std::vector<std::string> ids = w.entities->EntityIDs();
  for (const auto& row : w.entities->FindAllBy(Ctx(), ids)) {
    // The full key differs between runs, as a fresh one is made for each attempt; the entity ID
    // and version in it do not, so they alone are compared.
    auto [id, version] = model::ParseEntityLocation(row.S3Key);
    s.entities[row.ID] = fmt::format("count={} created={} lock={} file={} v{}\n{}", row.RecordCount,
                                     row.Created, row.Lock, id, version, FileContent(w, row.S3Key));
  }
  for (const auto& row : w.records->FindAllBy(Ctx(), kRecordIDs)) {
    s.records[row.ID] = fmt::format("v{} at {}", row.Version, row.Location);
  }
  for (const auto& item : w.index->MemoryIndexRepo::FindAllBy(Ctx(), kIndexKeys)) {
    // An entry emptied of its records and one that never existed are treated alike: neither enters
    // the state.
    if (!item.Records.empty())
      s.index[item.MatchingKey] = {item.Records.begin(), item.Records.end()};
  }
  for (const auto& ref : kRecordIDs) {
    auto item = w.reverse->MemoryReverseIndexRepo::Find(Ctx(), ref);
    if (!item.MatchingKeys.empty())
      s.reverse[ref] = {item.MatchingKeys.begin(), item.MatchingKeys.end()};
  }
  for (const auto& key : w.storage->Keys()) {
    auto [id, version] = model::ParseEntityLocation(key);
    s.files.push_back(fmt::format("{} v{}", id, version));
  }
  // Keys() is ordered by the full key, whose other parts vary between runs. Sorting the shortened
  // names gives an order that depends on ID and version alone.
  std::sort(s.files.begin(), s.files.end());
  s.events = w.stream->Events();
  s.queued = w.raw->Events();
  try {
    // Opened just to see whether it throws; the reader is dropped at once.
    w.plans->NewReader(Ctx(), kPlanKey);
    s.plan_stored = true;
  } catch (const Error&) {
  }
  return s;
}

// Stores through Plan::Save and a storage writer. The function of the same name in
// core::execution, which encodes first and then calls Put, is tested under its qualified name.
void SavePlan(World& w, const Plan& plan) {
  auto writer = w.plans->NewWriter(Ctx(), kPlanKey);
  plan.Save(Ctx(), *writer);
}

// How the first attempt goes; true when it ran the plan to its end.
using FirstAttempt = std::function<bool(World&, Plan&)>;

struct Outcome {
  EndState state;
  bool fault_fired = false;      // false: the first fault's call number was never reached
  bool fault_swallowed = false;  // an attempt succeeded although its fault fired
  int attempts = 0;
};

// When the first attempt stores its plan: before it runs (a store that outlives the process), or
// only once its execution failed (a store that ends with the process).
enum class Storing { kBeforeRun, kAfterFailure };

// Builds and stores the plan, runs the first attempt, then lets every later attempt open the
// stored plan, store it again and execute it (later_faults[i] arms a fault in attempt i + 2),
// until one succeeds; each attempt's store is closed at its end.
Outcome RunAttempts(const Builder& build, const FirstAttempt& first,
                    std::vector<int> later_faults = {}, Storing storing = Storing::kBeforeRun) {
  // A new World for each call, so nothing a former run left behind can affect the result.
  World w;
  Seed(w);
  Outcome out;
  auto store = w.NewAttemptStore();
  // Building the plan already locks and opens the entities, using the first store's lock ID. That
  // ID goes into the plan and is what lets later attempts take the same rows again.
  auto plan = build(store);
  if (storing == Storing::kBeforeRun) SavePlan(w, *plan);
  bool done = first(w, *plan);
  if (!done && storing == Storing::kAfterFailure) SavePlan(w, *plan);
  // Must be read here, because arming a fault for a later attempt clears the flag.
  out.fault_fired = w.faults->fired();
  out.fault_swallowed = done && out.fault_fired;
  store->closer_registry.Close();
  if (done) plan->DeleteSilent(Ctx(), kPlanKey);
  out.attempts = 1;
  // The limit keeps a plan that never succeeds from looping for ever; the check after the loop
  // then fails the test. One later fault needs three attempts: the first two fail and the third
  // finishes.
  while (!done && out.attempts < 5) {
    auto next = w.NewAttemptStore();
    auto reader = w.plans->NewReader(Ctx(), kPlanKey);
    std::unique_ptr<Plan> resumed;
    try {
      resumed = OpenPlan(Ctx(), next, *reader);
    } catch (const Error& err) {
      ADD_FAILURE() << "resuming failed: " << err.Text();
      break;
    }
    reader->Close();
    // The resumed store must have given up its own lock ID for the stored one, since the rows may
    // still be held under that ID by the failed attempt.
    EXPECT_EQ(next->lock, store->lock);
    // The resumed form has new storage keys and a command that removes the abandoned ones. Without
    // storing it, a third attempt would open the older form and know nothing of the files the
    // second one wrote.
    SavePlan(w, *resumed);
    // attempts counts finished attempts, so the second attempt, with attempts at 1, uses
    // later_faults[0].
    size_t i = static_cast<size_t>(out.attempts - 1);
    // Armed after opening and storing, so number 0 is the first store call of Execute, just as in
    // the first attempt.
    w.faults->Arm(i < later_faults.size() ? later_faults[i] : -1);
    try {
      resumed->Execute(Ctx());
      done = true;
      resumed->DeleteSilent(Ctx(), kPlanKey);
      if (i < later_faults.size() && w.faults->fired()) out.fault_swallowed = true;
    } catch (const Error&) {
    }
    // Disarmed before the store is closed and the next attempt begins, so a number that was not
    // reached cannot strike there.
    w.faults->Arm(-1);
    next->closer_registry.Close();
    ++out.attempts;
  }
  EXPECT_TRUE(done);
  out.state = Capture(w);
  return out;
}

// Arms no fault and catches nothing, so an error here ends the test rather than starting a
// resumption.
bool Uninterrupted(World&, Plan& plan) {
  plan.Execute(Ctx());
  return true;
}

struct PlanCase {
  std::string name;
  Builder build;
};

const std::vector<PlanCase>& Plans() {
  static const std::vector<PlanCase> plans = {
      {"merge", MergePlan}, {"create", CreatePlan}, {"split", SplitPlan}};
  return plans;
}

TEST(PlanResumeTest, TheUninterruptedRunsLeaveTheExpectedState) {
  for (const auto& p : Plans()) {
    SCOPED_TRACE(p.name);
    EndState s = RunAttempts(p.build, Uninterrupted).state;
    EXPECT_FALSE(s.plan_stored);
    // Capture prints the lock between two spaces, so " lock= " matches only an empty one: each
    // remaining row must have been released.
    for (const auto& [id, row] : s.entities) EXPECT_THAT(row, HasSubstr(" lock= ")) << id;
    if (p.name == "merge") {
      EXPECT_EQ(s.entities.count("ent-b"), 0u);
      EXPECT_THAT(s.entities["ent-a"], HasSubstr("count=4"));
      // One version above the seeded v0, because the plan updated the entity once.
      EXPECT_THAT(s.entities["ent-a"], HasSubstr("file=ent-a v1"));
      EXPECT_EQ(s.records["b1"], "v0 at ent-a");
      EXPECT_EQ(s.records["n1"], "v0 at ent-a");
      EXPECT_EQ(s.index["byEmail:a@x"], (std::set<std::string>{"a1", "a2", "n1"}));
      // The clean-up removed the old files of A and B. ent-c took no part and keeps its seeded
      // file.
      EXPECT_THAT(s.files, ElementsAre("ent-a v1", "ent-c v0"));
      // One message for the outdated version a1:0 and one for the rectification of a2.
      EXPECT_EQ(s.queued.size(), 2u);
    } else if (p.name == "create") {
      EXPECT_THAT(s.entities["ent-n"], HasSubstr("count=1 created=2024-02-01T00:00:00Z"));
      EXPECT_EQ(s.records["n2"], "v0 at ent-n");
      EXPECT_THAT(s.files, ElementsAre("ent-a v0", "ent-b v0", "ent-c v0", "ent-n v0"));
    } else {
      EXPECT_THAT(s.entities["ent-c"], HasSubstr("file=ent-c v1"));
      EXPECT_THAT(s.entities["ent-s"], HasSubstr("\"c3\""));
      // The quotes make the search look for the record ID as a JSON string and not for any text
      // containing c2.
      EXPECT_THAT(s.entities["ent-s"], Not(HasSubstr("\"c2\"")));
      // B is not split itself, but its file is rewritten with the new ban, hence also its step to
      // v1 in the file list.
      EXPECT_THAT(s.entities["ent-b"], HasSubstr("ent-s"));
      EXPECT_EQ(s.records.count("c2"), 0u);
      EXPECT_EQ(s.records["c3"], "v0 at ent-s");
      EXPECT_EQ(s.index["byEmail:c@x"], (std::set<std::string>{"c1", "c3"}));
      EXPECT_EQ(s.reverse.count("c2"), 0u);
      EXPECT_THAT(s.files, ElementsAre("ent-a v0", "ent-b v1", "ent-c v1", "ent-s v0"));
    }
  }
}

// An attempt that stops after any command, and one that meets a failing store call anywhere,
// are finished by the next attempt from the stored plan with the same end state; so is an
// attempt whose resumed plan fails again.
TEST(PlanResumeTest, InterruptedRunsResumeToTheSameEndState) {
  for (const auto& p : Plans()) {
    SCOPED_TRACE(p.name);
    // The reference comes from the same builder in a World of its own, so the comparison covers
    // effects the previous test does not spell out.
    const EndState want = RunAttempts(p.build, Uninterrupted).state;
    size_t count = 0;
    {
      // This World serves only to count the plan's commands; nothing in it is executed.
      World w;
      Seed(w);
      count = p.build(w.NewAttemptStore())->Commands.size();
    }
    for (size_t stop = 0; stop < count; ++stop) {
      SCOPED_TRACE("stopped before command " + std::to_string(stop));
      Outcome out = RunAttempts(p.build, [stop](World&, Plan& plan) {
        // Runs the first commands singly, without ExecuteAll, and returns false, so RunAttempts
        // treats the attempt as broken off. With stop at 0 nothing has run and the second attempt
        // does all the work.
        for (size_t i = 0; i < stop; ++i) plan.Commands[i]->Execute(Ctx(), *plan.store);
        return false;
      });
      EXPECT_EQ(out.state, want);
    }
    int reached = 0;
    // Has no upper bound because the number of store calls is not known beforehand. If a plan
    // makes 12 calls, numbers 0 to 11 fire; number 12 is never reached, fault_fired stays false
    // and the loop ends.
    for (int call = 0;; ++call) {
      SCOPED_TRACE("fault at store call " + std::to_string(call));
      auto faulty = [call](World& w, Plan& plan) {
        w.faults->Arm(call);
        bool done = true;
        try {
          plan.Execute(Ctx());
        } catch (const Error& err) {
          // An error of another origin would also end the attempt, so the text is checked to be
          // sure the injected fault did it.
          EXPECT_THAT(err.Text(), HasSubstr("injected fault"));
          done = false;
        }
        w.faults->Arm(-1);
        return done;
      };
      Outcome once = RunAttempts(p.build, faulty);
      if (!once.fault_fired) break;
      reached = call;
      // A silent delete swallows its fault by design and leaves its row behind.
      if (once.fault_swallowed) continue;
      EXPECT_EQ(once.state, want);
      // Arms the same call number in the second attempt too, so a plan that was already resumed
      // fails and has to be resumed once more.
      Outcome twice = RunAttempts(p.build, faulty, {call});
      if (!twice.fault_swallowed) {
        EXPECT_EQ(twice.state, want);
      }
      // Running leaves the commands as they were built: the plan stored after the failure
      // resumes as the one stored before the run.
      EXPECT_EQ(RunAttempts(p.build, faulty, {}, Storing::kAfterFailure).state, want);
    }
    // Guards against a loop that ends at once because the store calls bypass the counter. Passing
    // requires that call number 6 was reached, which means at least seven calls.
    EXPECT_GT(reached, 5);
  }
}

TEST(PlanTest, StoredFormAndEmptyPlan) {
  World w;
  auto store = w.NewAttemptStore();
  auto plan = NewPlan(store);
  plan->Add(nullptr);
  EXPECT_TRUE(plan->Commands.empty());
  EXPECT_NO_THROW(plan->Execute(Ctx()));
  // Without commands the list is written as null rather than as an empty array, while the two
  // variable maps are written as empty objects.
  EXPECT_EQ(plan->MarshalJSON(),
            R"({"commands":null,"lock":")" + store->lock + R"(","intVar":{},"stringsVar":{}})");
  plan->Add(commands::ReleaseLocks({"<e>"}));
  plan->SetInt("n", 1);
  // Sets the same name a second time: the later value replaces the first, so the stored form below
  // has n as 2.
  plan->SetInt("n", 2);
  plan->SetStrings("s", {});
  SavePlan(w, *plan);
  auto r = w.plans->NewReader(Ctx(), kPlanKey);
  // The angle brackets of the entity ID come out as escapes, the empty string list as null, and
  // the text ends with one line break.
  EXPECT_EQ(platform::io::ReadAll(*r),
            R"({"commands":[{"type":"RELEASE_LOCKS","entityIDs":["\u003ce\u003e"]}],"lock":")" +
                store->lock +
                R"(","intVar":{"n":2},"stringsVar":{"s":null}})"
                "\n");
}

TEST(PlanTest, APlanThatCannotBeEncodedIsNotStored) {
  World w;
  auto plan = NewPlan(w.NewAttemptStore());
  // JSON has no notation for NaN, so encoding this record's data fails.
  plugin_api::Record bad{.ID = "x", .Data = {{"v", std::nan("")}}, .Meta = {}};
  plan->Add(commands::TriggerStateRectification({bad}));
  struct Writer : platform::io::WriteCloser {
    int writes = 0;
    int closes = 0;
    void Write(std::string_view) override { ++writes; }
    void Close() override { ++closes; }
  } writer;
  try {
    plan->Save(Ctx(), writer);
    ADD_FAILURE() << "no error";
  } catch (const Error& err) {
    EXPECT_TRUE(platform::errors::IsOfType(err, e::InvalidJSON()));
    EXPECT_THAT(
        err.Message(),
        StartsWith("failed to marshal the execution plan {commands:[TRIGGER_STATE_RECTIFICATION]"));
  }
  // Save encodes the whole text before it writes, so a failure leaves the writer without a single
  // byte, yet closed exactly once.
  EXPECT_EQ(writer.writes, 0);
  EXPECT_EQ(writer.closes, 1);

  // Stored through the repository, the earlier plan under the key stays as it was.
  auto good = NewPlan(w.NewAttemptStore());
  good->Add(commands::ReleaseLocks({"e"}));
  // Each call gets another store, but these share the World's plan repository, so both saves aim
  // at the same stored plan.
  execution::SavePlan(Ctx(), *w.NewAttemptStore(), kPlanKey, *good);
  try {
    execution::SavePlan(Ctx(), *w.NewAttemptStore(), kPlanKey, *plan);
    ADD_FAILURE() << "no error";
  } catch (const Error& err) {
    EXPECT_TRUE(platform::errors::IsOfType(err, e::InvalidJSON()));
  }
  EXPECT_EQ(platform::io::ReadAll(*w.plans->NewReader(Ctx(), kPlanKey)),
            good->MarshalJSON() + "\n");
}

// The reader may live on the stack because OpenPlan reads it to the end before returning.
std::unique_ptr<Plan> Open(std::shared_ptr<client::Store> store, const std::string& text) {
  platform::io::StringReader reader(text);
  return OpenPlan(Ctx(), std::move(store), reader);
}

TEST(OpenPlanTest, UnreadablePlansAreRefused) {
  World w;
  // In turn: text cut off too early, a top level that is no object, a command type in lower case,
  // a command list that is an object, and a variable that is a string where a number is needed.
  for (const std::string& text :
       {std::string("{"), std::string("[]"),
        std::string(R"({"commands":[{"type":"release_locks"}]})"),
        std::string(R"({"commands":{}})"), std::string(R"({"intVar":{"n":"x"}})")}) {
    SCOPED_TRACE(text);
    try {
      Open(w.NewAttemptStore(), text);
      ADD_FAILURE() << "no error";
    } catch (const Error& err) {
      EXPECT_TRUE(platform::errors::IsOfType(err, platform::errors::IllegalFormat()));
      EXPECT_THAT(err.Text(), StartsWith("common.illegal_format: could not unmarshal plan"));
    }
  }
  try {
    Open(w.NewAttemptStore(), R"({"commands":[{"type":"release_locks"}]})");
    ADD_FAILURE() << "no error";
  } catch (const Error& err) {
    // The outer message is the same for each refusal, so the cause, with the offending type, has
    // to be part of the full text.
    EXPECT_THAT(err.Text(), HasSubstr("invalid type in command list: release_locks"));
  }
}

TEST(OpenPlanTest, LockIDsAndVariablesAreTakenOver) {
  World w;
  auto store = w.NewAttemptStore();
  std::string own = store->lock;
  // Member names are matched without regard to case, so IntVar is read as intVar, and a member the
  // plan does not know is skipped. An empty stored lock leaves the store its own ID.
  auto plan = Open(store, R"({"Commands":null,"lock":"","IntVar":{"deletedEdges":3},)"
                          R"("stringsVar":{"entityIDs":["e"]},"unknown":1})");
  EXPECT_EQ(store->lock, own);
  EXPECT_EQ(plan->IntVar.at("deletedEdges"), 3);
  EXPECT_THAT(plan->StringsVar.at("entityIDs"), ElementsAre("e"));
  EXPECT_TRUE(plan->Commands.empty());

  auto other = w.NewAttemptStore();
  auto taken = Open(other, R"({"commands":[{"type":"RELEASE_LOCKS","entityIDs":["e"]}],)"
                           R"("lock":"first-run"})");
  EXPECT_EQ(other->lock, "first-run");
  // No command carries a storage key: nothing is appended.
  ASSERT_EQ(taken->Commands.size(), 1u);
}

TEST(OpenPlanTest, FreshKeysKeepIDAndVersionAndAbandonedKeysAreRemovedOnce) {
  World w;
  Seed(w);
  auto store = w.NewAttemptStore();
  auto e = Load(*store, "ent-a");
  auto plan = NewPlan(store);
  auto row = commands::UpdateEntityEntry(*e, false);
  // The entity is its own source here: its records are copied from the file it was loaded from
  // into the new one.
  plan->Add(commands::SaveEntity(e, {e}, {}));
  plan->Add(row);
  // The key the interrupted run would have written to, and so the one the resumption must abandon.
  std::string written = e->S3Key;

  auto resumed = Open(w.NewAttemptStore(), plan->MarshalJSON());
  // The two stored commands and the appended removal of the abandoned key.
  ASSERT_EQ(resumed->Commands.size(), 3u);
  auto save = std::dynamic_pointer_cast<commands::SaveEntityCommand>(resumed->Commands[0]);
  auto update = std::dynamic_pointer_cast<commands::UpdateEntityEntryCommand>(resumed->Commands[1]);
  auto drop = std::dynamic_pointer_cast<commands::DeleteEntityCommand>(resumed->Commands[2]);
  ASSERT_TRUE(save && update && drop);
  EXPECT_NE(update->S3Key, written);
  // Both commands carried the same old key, and RecoverEntities remembers the fresh key it made
  // for it. Two different keys would leave the row pointing to a file the save never wrote.
  EXPECT_EQ(save->entity()->S3Key, update->S3Key);
  EXPECT_EQ(model::ParseEntityLocation(update->S3Key), model::ParseEntityLocation(written));
  // The source is only read, from the file the entity was loaded from.
  EXPECT_EQ(save->copy_records_entities()[0]->S3Key, written);
  EXPECT_EQ(save->copy_records_entities()[0]->OldS3Key, SeedKey("ent-a"));
  // Listed once although two commands carried it, because the keys are gathered in a map by old
  // key.
  EXPECT_THAT(drop->S3Keys, ElementsAre(written));
}

TEST(OpenPlanTest, APlanWhoseEntityIsLockedElsewhereIsNotResumed) {
  World w;
  Seed(w);
  auto store = w.NewAttemptStore();
  // Only the text of the plan is kept. The rows stay locked under the first store's ID, as they
  // would after a run that died.
  std::string text = MergePlan(store)->MarshalJSON();
  w.entities->ReleaseLock(Ctx(), "ent-b");
  w.entities->FindLocked(Ctx(), "ent-b", "someone-else");
  try {
    Open(w.NewAttemptStore(), text);
    ADD_FAILURE() << "no error";
  } catch (const Error& err) {
    EXPECT_TRUE(platform::errors::IsOfType(err, e::Locked()));
    EXPECT_THAT(err.Text(), HasSubstr("ent-b"));
  }
  // The locks the failed resumption took are named for the caller to release.
  auto failed = w.NewAttemptStore();
  // ent-a can be locked a second time because both attempts take over the lock ID stored in the
  // plan, which already holds that row.
  EXPECT_THROW(Open(failed, text), Error);
  // Entities are locked one after another and noted right after each success. ent-a came first;
  // ent-b failed and so is not in the list.
  EXPECT_THAT(failed->locked_entities.AsSlice(), ElementsAre("ent-a"));
  for (const auto& row : w.entities->FindAllBy(Ctx(), {"ent-a", "ent-b"})) {
    EXPECT_EQ(row.Lock, row.ID == "ent-a" ? store->lock : "someone-else");
  }
}

// The row of an entity the plan read may be gone: deleted by the plan's own clean-up, or by a
// later plan, after this one finished but before its deletion was on stable storage. The
// resumption takes it again (the stored plans run again in their order, and the later plans
// delete it again) rather than leaving the plan's writes undone.
TEST(OpenPlanTest, APlanWhoseEntityRowIsGoneTakesItAgain) {
  World w;
  Seed(w);
  std::string text = MergePlan(w.NewAttemptStore())->MarshalJSON();
  // Calls the base class's Delete directly, so the removal does not pass through the fault
  // counter.
  w.entities->MemoryEntityRepo::Delete(Ctx(), "ent-b");
  auto next = w.NewAttemptStore();
  Open(next, text);
  auto rows = w.entities->FindAllBy(Ctx(), {"ent-b"});
  ASSERT_EQ(rows.size(), 1u);
  // next->lock is by now the ID from the stored plan, as OpenPlan takes it over before it locks
  // anything.
  EXPECT_EQ(rows[0].Lock, next->lock);
  EXPECT_THAT(next->locked_entities.AsSlice(), UnorderedElementsAre("ent-a", "ent-b"));
}

TEST(OpenPlanTest, ANewEntityWithoutRowIsLockedByTheResumingRun) {
  World w;
  Seed(w);
  auto store = w.NewAttemptStore();
  std::string text = CreatePlan(store)->MarshalJSON();
  // Building a plan changes no rows: the new entity's row would appear when its create command
  // runs. Here the resumption itself creates it, by locking an ID that has no row.
  EXPECT_TRUE(w.entities->FindAllBy(Ctx(), {"ent-n"}).empty());
  auto next = w.NewAttemptStore();
  Open(next, text);
  auto rows = w.entities->FindAllBy(Ctx(), {"ent-n"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Lock, store->lock);
}

// A plan storage that reads nothing: every read fails as a broken disk does.
class BrokenPlanRepo : public client::MemoryExecutionPlanRepo {
 public:
  std::unique_ptr<platform::io::ReadCloser> NewReader(const Context&, const std::string&) override {
    // A plain error, not the one for a missing key, so FindStoredPlan must pass it on instead of
    // returning null.
    throw Error("read /plans: input/output error");
  }
};

TEST(LoadPlanTest, AnAbsentPlanIsNoneAndAStorageFaultIsNoAbsentPlan) {
  World w;
  EXPECT_EQ(LoadAndSavePlan(Ctx(), w.NewAttemptStore(), kPlanKey), nullptr);
  EXPECT_EQ(FindStoredPlan(Ctx(), *w.plans, kPlanKey), nullptr);

  auto store = w.NewAttemptStore();
  store->Deps().execution_plan_repo = std::make_shared<BrokenPlanRepo>();
  // The text arrives without any wrapping. Returning null here would let a caller take an
  // unreadable plan for one that was never stored.
  EXPECT_EQ(platform::errors::ErrorOf([&] { LoadAndSavePlan(Ctx(), store, kPlanKey); }),
            "read /plans: input/output error");
}

}  // namespace
}  // namespace core::execution::plan_test
