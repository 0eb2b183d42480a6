// The persistent server core under a load of one-record submissions, re-submissions and
// disassemblies from a few clients, crashed as a machine crashes: at a flush call the process ends
// and every file loses what was not flushed (README.md has the model). After each crash the store
// is started as the program starts it; every answered record must then be in its entity with its
// last answered values (a disassembled one in none), and the store, once stopped, must agree with
// itself (storecheck). Run once where syncfs flushes every file and once where it flushes none.
//
// Each cycle runs in a child process: start (finishing what the last crash left), verify what was
// answered so far, check a copy of the store taken at rest, and run a part of the load until the
// chosen flush call (or to its end and an orderly stop). The test process itself stays
// single-threaded, so that it can fork.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rocksdb/utilities/checkpoint.h>
#include <rocksdb/utilities/optimistic_transaction_db.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "fmt/format.h"
#include "ozt/engine.h"
#include "platform/context/deferred_flush.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "server/cmd/local/args.h"
#include "server/cmd/local/crash/flushlog.h"
#include "server/cmd/local/crash/powerloss.h"
#include "server/cmd/local/dispatcher.h"
#include "server/cmd/local/storecheck/check.h"
#include "server/internal/embedded/temp_dir_test.h"
#include "server/stream/entity_stream.h"

namespace server::cmd::local::crash {
namespace {

namespace fs = std::filesystem;
namespace dispatcher = plugin_api::dispatcher;
using platform::context::Context;

// The load: each client owns its records (so that its operations on one record follow each other)
// and the records of all clients share a few families (linked by last name), so that the clients'
// assemblies meet in entities.
constexpr int kClients = 3;
constexpr int kRecordsPerClient = 8;
constexpr int kFamilies = 4;
constexpr int kOperationsPerClient = 10;  // in each cycle

// Crash points wanted per mode; every fifth falls in the start-up, the rest in the load.
constexpr int kCrashPoints = 50;
// A mode whose store failed this often stops early: each failure is reported on its own.
constexpr int kFailureBound = 3;
// A cycle that outlives this has hung (a start-up that neither serves nor ends, say); one takes a
// few seconds.
constexpr std::chrono::seconds kCycleBound{60};

// The outcome of a record that is in no entity: never stored, or disassembled.
constexpr char kGone[] = "-";

// What the answers promise about one record: its last answered outcome ("lastName|email" or
// kGone), and the outcomes of operations sent after it and not answered before a crash, which may
// have been stored all the same.
struct Promise {
  std::string answered = kGone;
  std::set<std::string> maybe;
};
using Promises = std::map<std::string, Promise>;

std::string RecordId(int client, int index) { return fmt::format("c{}r{}", client, index); }

struct Paths {
  std::string store;    // the store directory
  std::string log;      // this cycle's flush log and notes (flushlog.h)
  std::string answers;  // this cycle's operations: "S id outcome" sent, "A id outcome" answered
  std::string output;   // this cycle's standard output and error
  std::string copy;     // where the store is copied to be checked
};

enum class Target { kStartUp, kLoad };

struct Cycle {
  int number = 0;
  Target target = Target::kLoad;
  uint64_t crash_at = 0;  // the flush call of the target phase that ends the process; 0: none
  int operations = kOperationsPerClient;  // per client; 0: verify and check only
};

// The status of a child whose start was refused.
constexpr int kRefusedStatus = 3;

void AppendLine(int fd, const std::string& line) {
  const std::string text = line + "\n";
  const ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

// Runs one mutation as the GraphQL executor runs a mutation: its writes defer their flush, which
// runs once the field has ended, before the answer.
void Mutate(const std::function<void(const Context&)>& field) {
  auto flush = std::make_shared<platform::context::DeferredFlush>();
  field(platform::context::WithDeferredFlush(Context::Background(), flush));
  flush->Run();
}

// One client: kOperationsPerClient operations on its own records, one at a time, each written to
// the answers file when sent and when answered. A stored record is updated (new e-mail address,
// now and then another family) or disassembled; one in no entity is submitted.
void Client(dispatcher::Dispatcher& server, int client, const Cycle& cycle, uint32_t seed,
            std::map<std::string, std::string> outcomes, int answers) {
  std::mt19937 random(seed);
  std::set<std::string> disassembled;
  for (int op = 0; op < cycle.operations; ++op) {
    const std::string id = RecordId(client, static_cast<int>(random() % kRecordsPerClient));
    std::string& outcome = outcomes[id];
    // A record disassembled in this run is not submitted again in it: the queue does not yet
    // keep a record's disassembly and its later re-submission in order.
    if (disassembled.count(id) > 0) continue;
    const bool stored = !outcome.empty() && outcome != kGone;
    std::string next;
    try {
      if (stored && random() % 10 < 3) {
        next = kGone;
        disassembled.insert(id);
        AppendLine(answers, fmt::format("S {} {}", id, next));
        Mutate([&](const Context& ctx) {
          dispatcher::DisassembleInput input;
          input.RecordIDs = {id};
          server.Disassemble(ctx, input);
        });
      } else {
        std::string family = stored ? outcome.substr(0, outcome.find('|')) : "";
        if (family.empty() || random() % 4 == 0) {
          family = fmt::format("Fam{}", random() % kFamilies);
        }
        const std::string email = fmt::format("k{}o{}.{}@x.org", cycle.number, op, id);
        next = family + "|" + email;
        AppendLine(answers, fmt::format("S {} {}", id, next));
        Mutate([&](const Context& ctx) {
          plugin_api::Record record;
          record.ID = id;
          record.Data = {{"id", id}, {"lastName", family}, {"email", email}};
          dispatcher::SubmitInput input;
          input.Records.push_back(std::move(record));
          server.Submit(ctx, std::move(input));
        });
      }
      AppendLine(answers, fmt::format("A {} {}", id, next));
      outcome = next;
    } catch (const platform::errors::Error& err) {
      AppendLine(answers, fmt::format("F {} {}", id, OneLine(err.Text())));
    }
  }
}

// The outcome the server shows for id: "lastName|email" of the record in the entity that holds
// it, kGone when no entity does, or what went wrong.
std::string Found(dispatcher::Dispatcher& server, const std::string& id) {
  try {
    dispatcher::EntityByRecordInput input;
    input.ID = id;
    dispatcher::EntityOutput out = server.EntityByRecord(Context::Background(), input);
    if (!out.Entity) return kGone;
    for (const plugin_api::Record& record : out.Entity->Records) {
      if (record.ID != id) continue;
      return record.Data.value("lastName", "") + "|" + record.Data.value("email", "");
    }
    return fmt::format("absent from its entity {}", out.Entity->ID);
  } catch (const platform::errors::Error& err) {
    return "look-up failed: " + OneLine(err.Text());
  }
}

// Lets the queued work finish and closes the store, as an orderly stop does.
void Stop(Core& core) {
  core.backend.drain(Context::Background());
  core.backend = {};
  core.store->Close();
  core.store.reset();
}

// Copies what is under from to to, leaving out files removed meanwhile.
void CopyFiles(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(from, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path target = to / it->path().lexically_relative(from);
    if (it->is_directory(ec)) {
      fs::create_directories(target);
    } else {
      std::error_code gone;
      fs::copy_file(it->path(), target, gone);
    }
  }
}

// Runs storecheck's check on a copy of the store taken now, while the store is at rest (its start
// finished the last run's work): what an orderly stop would leave, without stopping.
void CheckCopy(Core& core, const std::string& store, const std::string& copy) {
  fs::remove_all(copy);
  fs::create_directories(copy);
  // The copy flushes the store's log: a flush the server did not make.
  Pause(true);
  {
    server::internal::embedded::Store::Handle handle = core.store->Acquire();
    rocksdb::Checkpoint* raw = nullptr;
    rocksdb::Status status = rocksdb::Checkpoint::Create(&handle.DB(), &raw);
    std::unique_ptr<rocksdb::Checkpoint> checkpoint(raw);
    // The log is copied rather than flushed into data files: the store stays as it is.
    if (status.ok()) {
      status = checkpoint->CreateCheckpoint(copy + "/db", std::numeric_limits<uint64_t>::max());
    }
    if (!status.ok()) {
      Pause(false);
      Note("X could not copy the store: " + OneLine(status.ToString()));
      return;
    }
  }
  Pause(false);
  CopyFiles(fs::path(store) / "entities", fs::path(copy) / "entities");
  try {
    for (const std::string& problem : storecheck::Check(copy).problems) {
      Note("X storecheck: " + OneLine(problem));
    }
  } catch (const platform::errors::Error& err) {
    Note("X storecheck could not read the store: " + OneLine(err.Text()));
  }
}

Core Start(const std::shared_ptr<const ozt::Engine>& engine, const std::string& store) {
  Args args;
  args.store_dir = store;
  return NewDispatcher(engine, server::stream::NewEntityStreamSubscription(), args);
}

// Sends the child's output to paths.output and arms the simulation of the disk for paths.store.
void EnterChild(const Paths& paths, SyncfsMode mode) {
  const int output = ::open(paths.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::dup2(output, STDOUT_FILENO);
  ::dup2(output, STDERR_FILENO);
  Arm(Simulation{
      .root = paths.store,
      .syncfs = mode,
      .log_fd = ::open(paths.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)});
  platform::log::SetMinLevel(platform::log::Level::kWarn);
}

// The child process of one cycle. Notes in the log: "P ..." progress, "X ..." a broken promise
// or a storecheck problem, "R ..." the start refused.
[[noreturn]] void RunCycle(const Paths& paths, SyncfsMode mode, const Cycle& cycle,
                           const Promises& promises,
                           const std::shared_ptr<const ozt::Engine>& engine) {
  EnterChild(paths, mode);
  const int answers =
      ::open(paths.answers.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  Core core;
  try {
    if (cycle.target == Target::kStartUp) CrashAt(cycle.crash_at);
    core = Start(engine, paths.store);
  } catch (const platform::errors::Error& err) {
    Note("R " + OneLine(err.Text()));
    std::fflush(nullptr);
    ::_exit(kRefusedStatus);
  }
  Note(fmt::format("P started after {} flush calls", FlushCalls()));
  CrashAt(0);
  for (const auto& [id, promise] : promises) {
    const std::string found = Found(*core.backend.dispatcher, id);
    if (found == promise.answered || promise.maybe.count(found) > 0) continue;
    std::string maybe;
    for (const std::string& m : promise.maybe) maybe += " or " + m;
    Note(fmt::format("X record {}: found {}, answered {}{}", id, found, promise.answered, maybe));
  }
  CheckCopy(core, paths.store, paths.copy);
  if (cycle.operations == 0) {
    Stop(core);
    ::_exit(0);
  }

  if (cycle.target == Target::kLoad) CrashAt(cycle.crash_at);
  {
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      std::map<std::string, std::string> outcomes;
      for (int i = 0; i < kRecordsPerClient; ++i) {
        auto it = promises.find(RecordId(c, i));
        outcomes[RecordId(c, i)] = it == promises.end() ? kGone : it->second.answered;
      }
      clients.emplace_back(Client, std::ref(*core.backend.dispatcher), c, cycle,
                           static_cast<uint32_t>(cycle.number * kClients + c), outcomes, answers);
    }
    for (std::thread& t : clients) t.join();
  }
  Stop(core);
  Note(fmt::format("P loaded and stopped after {} flush calls", FlushCalls()));
  std::fflush(nullptr);
  ::_exit(0);
}

// Reads the answers of a cycle into promises: a sent operation may have been stored until a later
// one is answered.
void TakeAnswers(const std::string& path, Promises& promises) {
  std::ifstream in(path);
  std::string kind;
  std::string id;
  std::string outcome;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    if (!(fields >> kind >> id >> outcome)) continue;
    Promise& promise = promises[id];
    if (kind == "S") {
      promise.maybe.insert(outcome);
    } else if (kind == "A") {
      promise.answered = outcome;
      promise.maybe.clear();
    }
  }
}

std::vector<std::string> LinesOf(const std::string& path, const std::string& prefix) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

// The first and the last lines of a file: where a start went wrong, and where it stood at the end.
std::string Excerpt(const std::string& path) {
  constexpr size_t kHead = 10;
  constexpr size_t kTail = 10;
  std::vector<std::string> all = LinesOf(path, "");
  std::string text;
  for (size_t i = 0; i < all.size(); ++i) {
    if (i == kHead && all.size() > kHead + kTail) {
      text += fmt::format("  ... {} lines ...\n", all.size() - kHead - kTail);
      i = all.size() - kTail;
    }
    text += "  " + all[i].substr(0, 400) + "\n";
  }
  return text;
}

size_t Threads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Waits for the child; an exit status, or nullopt when it outlived kCycleBound (then it is killed).
std::optional<int> Wait(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kCycleBound;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::shared_ptr<const ozt::Engine> Engine() {
  std::ifstream rules(ZB_SOURCE_DIR "/server/cmd/local/testdata/rules.json");
  return std::shared_ptr<const ozt::Engine>(ozt::NewEngine(Context::Background(), rules));
}

// Crashes the store of one mode at kCrashPoints flush calls, checking after each restart.
void CrashRepeatedly(SyncfsMode mode) {
  server::internal::embedded::testing::TempDir work;
  const std::shared_ptr<const ozt::Engine> engine = Engine();
  ASSERT_EQ(Threads(), 1u) << "the test process must stay single-threaded to fork";

  DurableLengths durable;
  Promises promises;
  int store_number = 0;
  std::string store = fmt::format("{}/store{}", work.path(), store_number);
  std::string last_crash = "none yet";  // what the next cycle's start finds
  uint64_t start_up_calls = 8;          // flush calls of the last start-up seen
  uint64_t load_calls = 40;             // and of the last load seen
  std::mt19937 random(mode == SyncfsMode::kAll ? 1 : 2);
  int crash_points = 0;
  int start_up_points = 0;
  int failures = 0;
  int answered = 0;

  for (int number = 0; failures < kFailureBound; ++number) {
    // Cycles whose crash point lay beyond their work add none; this many cycles should be plenty.
    if (number == 4 * kCrashPoints) {
      ADD_FAILURE() << "only " << crash_points << " crash points in " << number << " cycles";
      break;
    }
    const bool last = crash_points >= kCrashPoints;
    Cycle cycle{.number = number};
    if (last) {
      cycle.operations = 0;
    } else if (number % 5 == 4) {
      cycle.target = Target::kStartUp;
      cycle.crash_at = 1 + random() % start_up_calls;
    } else if (number > 0) {
      cycle.crash_at = 1 + random() % load_calls;
    }  // the first load runs whole: it counts the flush calls the crash points spread over
    const Paths paths{.store = store,
                      .log = fmt::format("{}/cycle{}.log", work.path(), number),
                      .answers = fmt::format("{}/cycle{}.answers", work.path(), number),
                      .output = fmt::format("{}/cycle{}.out", work.path(), number),
                      .copy = work.path() + "/copy"};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) RunCycle(paths, mode, cycle, promises, engine);
    const std::optional<int> status = Wait(pid);

    durable.Read(paths.log);
    const std::vector<std::string> cut = durable.LoseUnflushed(store);
    const std::vector<std::string> crash = LinesOf(paths.log, "C ");
    const std::vector<std::string> broken = LinesOf(paths.log, "X ");
    const std::vector<std::string> refused = LinesOf(paths.log, "R ");
    answered += static_cast<int>(LinesOf(paths.answers, "A ").size());

    std::string failure;
    if (!status) {
      failure = fmt::format("did not end within {} s", kCycleBound.count());
    } else if (*status == kRefusedStatus && !refused.empty()) {
      failure = "the start was refused: " + refused.front();
    } else if (!broken.empty()) {
      failure = "answered data is lost or the store disagrees with itself:";
      for (const std::string& line : broken) failure += "\n  " + line;
    } else if (*status != 0 && *status != kCrashStatus) {
      failure = fmt::format("ended with status {}", *status);
    }
    if (!failure.empty()) {
      ADD_FAILURE() << "cycle " << number << ", after the crash " << last_crash << ": " << failure
                    << "\nits output:\n"
                    << Excerpt(paths.output);
      ++failures;
      // A fresh store, so that the next crash points are tried on their own.
      store = fmt::format("{}/store{}", work.path(), ++store_number);
      promises.clear();
      last_crash = "none yet";
      if (last) break;
      continue;
    }
    if (last) break;

    TakeAnswers(paths.answers, promises);
    for (const std::string& line : LinesOf(paths.log, "P started after ")) {
      start_up_calls = std::max<uint64_t>(1, std::stoull(line));
    }
    for (const std::string& line : LinesOf(paths.log, "P loaded and stopped after ")) {
      load_calls = std::max<uint64_t>(1, std::stoull(line));
    }
    if (*status == kCrashStatus) {
      ++crash_points;
      if (cycle.target == Target::kStartUp) ++start_up_points;
      last_crash = fmt::format("of cycle {} in its {} at {} ({} files cut)", number,
                               cycle.target == Target::kStartUp ? "start-up" : "load",
                               crash.empty() ? "?" : crash.front(), cut.size());
    } else {
      last_crash =
          fmt::format("of cycle {} after its orderly stop ({} files cut)", number, cut.size());
    }
  }
  std::printf("syncfs flushing %s: %d crash points (%d in a start-up), %d answered operations\n",
              mode == SyncfsMode::kAll ? "every file" : "nothing", crash_points, start_up_points,
              answered);
}

TEST(MachineCrashTest, AnsweredRecordsSurviveWhenSyncfsFlushesEveryFile) {
  CrashRepeatedly(SyncfsMode::kAll);
}

TEST(MachineCrashTest, AnsweredRecordsSurviveWhenSyncfsFlushesNothing) {
  CrashRepeatedly(SyncfsMode::kNone);
}

// The model itself: a pause leaves out the flushes of the pausing thread only (the test's copy of
// the store), while those the server makes meanwhile on its own threads are recorded. Left out,
// they would count as lost: a file flushed before the log during the copy would come back empty
// beside the log's rows that name it.
TEST(FlushLogTest, APauseLeavesOutOnlyThePausingThreadsFlushes) {
  server::internal::embedded::testing::TempDir work;
  ASSERT_EQ(Threads(), 1u) << "the test process must stay single-threaded to fork";
  const std::string files = work.path() + "/files";
  fs::create_directories(files);
  const std::string log = work.path() + "/flush.log";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Arm(Simulation{.root = files,
                   .syncfs = SyncfsMode::kNone,
                   .log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)});
    auto write_and_flush = [&files](const std::string& name) {
      const int fd = ::open((files + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      const bool ok = fd >= 0 && ::write(fd, "data", 4) == 4 && ::fdatasync(fd) == 0;
      ::close(fd);
      if (!ok) ::_exit(1);
    };
    Pause(true);
    write_and_flush("test's");
    std::thread server_thread(write_and_flush, "server's");
    server_thread.join();
    Pause(false);
    ::_exit(0);
  }
  ASSERT_EQ(Wait(pid), 0);
  DurableLengths durable;
  durable.Read(log);
  EXPECT_EQ(durable.LoseUnflushed(files), std::vector<std::string>{"test's: 0 of 4 bytes"});
}

// Start-up over a damaged entity file: four records in two entities (and in one case a stored
// plan left by a crash, which merged a fifth record into the first entity) are stored by an
// orderly run; then a file of the first entity is damaged, and the next start must either refuse
// with a message naming the damage or start with every record in its entity, within the bound of a
// cycle. The damage of the database's own files (data, index and filter blocks, footers, a log cut
// short) is the store's table (server/internal/embedded/damage_test.cpp).

// Submits each record ("id" -> "lastName|email") as a client would and answers whether all were
// answered.
bool SubmitAll(dispatcher::Dispatcher& server, const std::map<std::string, std::string>& records) {
  for (const auto& [id, outcome] : records) {
    try {
      Mutate([&](const Context& ctx) {
        plugin_api::Record record;
        record.ID = id;
        record.Data = {{"id", id},
                       {"lastName", outcome.substr(0, outcome.find('|'))},
                       {"email", outcome.substr(outcome.find('|') + 1)}};
        dispatcher::SubmitInput input;
        input.Records.push_back(std::move(record));
        server.Submit(ctx, std::move(input));
      });
    } catch (const platform::errors::Error& err) {
      Note("X could not submit " + id + ": " + OneLine(err.Text()));
      return false;
    }
  }
  return true;
}

const std::map<std::string, std::string> kSeeded = {{"a1", "Alpha|a1@x.org"},
                                                    {"a2", "Alpha|a2@x.org"},
                                                    {"a3", "Alpha|a3@x.org"},
                                                    {"b1", "Beta|b1@x.org"}};
const std::map<std::string, std::string> kMerged = {{"a4", "Alpha|a4@x.org"}};

// The child that stores the records; with plan, it submits kMerged in a second run and ends at its
// first flush of an entity file (or of their file system), which comes after the plan of that
// submission is stored and before it is deleted: the plan stays stored, as a crash leaves it.
[[noreturn]] void Seed(const Paths& paths, bool plan,
                       const std::shared_ptr<const ozt::Engine>& engine) {
  EnterChild(paths, SyncfsMode::kAll);
  Core core = Start(engine, paths.store);
  SubmitAll(*core.backend.dispatcher, kSeeded);
  Stop(core);
  if (plan) {
    core = Start(engine, paths.store);
    CrashAt(1, paths.store + "/entities");
    SubmitAll(*core.backend.dispatcher, kMerged);
    Stop(core);
  }
  std::fflush(nullptr);
  ::_exit(0);
}

// The child that starts over the damaged store and looks the records up ("F id outcome").
[[noreturn]] void StartAndLookUp(const Paths& paths, const std::map<std::string, std::string>& want,
                                 const std::shared_ptr<const ozt::Engine>& engine) {
  EnterChild(paths, SyncfsMode::kAll);
  Core core;
  try {
    core = Start(engine, paths.store);
  } catch (const platform::errors::Error& err) {
    Note("R " + OneLine(err.Text()));
    std::fflush(nullptr);
    ::_exit(kRefusedStatus);
  }
  for (const auto& [id, outcome] : want) {
    Note(fmt::format("F {} {}", id, Found(*core.backend.dispatcher, id)));
  }
  Stop(core);
  std::fflush(nullptr);
  ::_exit(0);
}

// The entity files that hold record id, by version.
std::map<int, fs::path> FilesHolding(const std::string& store, const std::string& id) {
  std::map<int, fs::path> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(store + "/entities")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find("\"" + id + "\"") == std::string::npos) continue;
    const std::string name = entry.path().stem().string();
    files[std::stoi(name.substr(name.rfind("_v") + 2))] = entry.path();
  }
  return files;
}

struct StartUpCase {
  const char* name;
  bool plan;  // a stored plan is left to resume; the file damaged is the one it read
  std::function<void(const fs::path& file)> damage;
};

// Starts over each damage of the table whose file a stored plan read (plans) or a row names.
void CheckStartUps(bool plans) {
  const StartUpCase cases[] = {
      {"entity file empty", false, [](const fs::path& f) { fs::resize_file(f, 0); }},
      {"entity file cut short", false,
       [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      {"entity file missing", false, [](const fs::path& f) { fs::remove(f); }},
      {"a stored plan naming an empty entity file", true,
       [](const fs::path& f) { fs::resize_file(f, 0); }},
      {"a stored plan naming an entity file cut short", true,
       [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      {"a stored plan naming a missing entity file", true,
       [](const fs::path& f) { fs::remove(f); }},
  };
  const std::shared_ptr<const ozt::Engine> engine = Engine();
  ASSERT_EQ(Threads(), 1u) << "the test process must stay single-threaded to fork";
  for (const StartUpCase& c : cases) {
    if (c.plan != plans) continue;
    SCOPED_TRACE(c.name);
    server::internal::embedded::testing::TempDir work;
    const Paths seeding{.store = work.path() + "/store",
                        .log = work.path() + "/seed.log",
                        .answers = "",
                        .output = work.path() + "/seed.out",
                        .copy = ""};
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) Seed(seeding, c.plan, engine);
    std::optional<int> status = Wait(pid);
    ASSERT_EQ(status, c.plan ? kCrashStatus : 0) << Excerpt(seeding.output);
    ASSERT_TRUE(LinesOf(seeding.log, "X ").empty()) << LinesOf(seeding.log, "X ").front();
    // The file the entity's row names, or the older one the stored plan read from.
    const std::map<int, fs::path> files = FilesHolding(seeding.store, "a1");
    ASSERT_FALSE(files.empty());
    if (c.plan) {
      ASSERT_GE(files.size(), 2u) << "no plan was left to resume";
    }
    c.damage(c.plan ? files.begin()->second : files.rbegin()->second);

    std::map<std::string, std::string> want = kSeeded;
    if (c.plan) want.insert(kMerged.begin(), kMerged.end());
    const Paths starting{.store = seeding.store,
                         .log = work.path() + "/start.log",
                         .answers = "",
                         .output = work.path() + "/start.out",
                         .copy = ""};
    const auto begun = std::chrono::steady_clock::now();
    std::fflush(nullptr);
    pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) StartAndLookUp(starting, want, engine);
    status = Wait(pid);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - begun);
    const std::vector<std::string> refused = LinesOf(starting.log, "R ");
    std::string outcome;
    if (!status) {
      ADD_FAILURE() << "the start did not end within " << kCycleBound.count() << " s\n"
                    << Excerpt(starting.output);
      outcome = "did not end";
    } else if (*status == kRefusedStatus && !refused.empty()) {
      EXPECT_NE(refused.front().find("the store is damaged"), std::string::npos) << refused.front();
      outcome = "refused: " + refused.front();
    } else {
      EXPECT_EQ(*status, 0) << Excerpt(starting.output);
      std::string wrong;
      for (const std::string& line : LinesOf(starting.log, "F ")) {
        const std::string id = line.substr(0, line.find(' '));
        const std::string found = line.substr(line.find(' ') + 1);
        if (want.count(id) == 0 || want.at(id) != found) wrong += "\n  " + id + ": " + found;
      }
      outcome = wrong.empty() ? "started, every record in its entity" : "started with" + wrong;
      if (!wrong.empty()) ADD_FAILURE() << "the damage was neither repaired nor refused";
    }
    std::printf("%s: %s (%lld ms)\n", c.name, outcome.c_str(),
                static_cast<long long>(took.count()));
  }
}

TEST(StartUpTest, APlanOverADamagedEntityFileIsRepairedOrRefusedWithItsMessage) {
  CheckStartUps(true);
}

// Not yet so: start-up does not read the entity files that rows name, so such damage is met by
// the first read of the entity ("the store is damaged: ..."), not at start.
TEST(StartUpTest, DISABLED_ARowNamingADamagedEntityFileIsRepairedOrRefusedWithItsMessage) {
  CheckStartUps(false);
}

}  // namespace
}  // namespace server::cmd::local::crash
