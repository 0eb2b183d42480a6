/*
 * Turns API calls into either queued events or direct reads of a shared base store. A submission
 * or disassembly is checked, held against the refusal message and written to the raw-data stream
 * as one event, and nothing here waits for its assembly; entity, preview and search calls go
 * straight to the search layer. Operations settle on a deadline first, and one that calls another
 * hands on its bounded context, so both spend the same time budget. The refusal message can be set
 * while requests run, so it is read and written under its mutex.
 */
#include "core/pkg/dispatcher/dispatcher.h"

#include <chrono>
#include <thread>
#include <unordered_set>

#include "core/internal/pkg/metrics/metrics.h"
#include "core/internal/pkg/regraph/regraph.h"
#include "core/internal/pkg/search/search.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/timefmt/timefmt.h"
#include "plugin-api/record_id.h"

namespace core::dispatcher {

namespace errors = platform::errors;
namespace log = platform::log;
using errors::Error;
using platform::json::Json;

namespace {

constexpr auto kDefaultTimeout = std::chrono::seconds(30);

// The caller's context when it has a deadline, else one that ends 30 s from now.
class EnforcedTimeout {
 public:
  // A deadline set by the caller wins even when it is later than the default: a caller with two
  // minutes left keeps two minutes, while one without a deadline gets 30 s.
  explicit EnforcedTimeout(const Context& ctx) : ctx_(ctx) {
    if (!ctx.Deadline())
      std::tie(ctx_, cancel_) = platform::context::WithTimeout(ctx, kDefaultTimeout);
  }
  ~EnforcedTimeout() { cancel_(); }
  // A copy would share the cancel function, and destroying it would end the context while the
  // original is still in use.
  EnforcedTimeout(const EnforcedTimeout&) = delete;
  EnforcedTimeout& operator=(const EnforcedTimeout&) = delete;
  const Context& ctx() const { return ctx_; }

 private:
  Context ctx_;
  platform::context::CancelFunc cancel_;
};

// Dumping the text as a JSON string adds the quotes and escapes control characters, so odd input
// stays readable on one line of an error message.
std::string Quoted(std::string_view text) { return Json(std::string(text)).dump(); }

void VerifyRecordID(const std::string& id) {
  if (id.empty()) throw Error("invalid record ID \"\": it must not be empty");
  plugin_api::ValidateRecordID(id);
}

// Stops at the first bad record. The insert doubles as the duplicate test: for the IDs a, b, a the
// third insert reports that nothing was added, and the whole batch is refused.
void VerifyRecords(const std::vector<plugin_api::Record>& records) {
  std::unordered_set<std::string> seen;
  for (const plugin_api::Record& record : records) {
    VerifyRecordID(record.ID);
    plugin_api::ValidateRecordText(record.ID, record.Data);
    if (!seen.insert(record.ID).second) {
      throw errors::Errorf("a single request contains the same ID ({}) multiple times", record.ID);
    }
  }
}

void VerifyReference(const std::string& reference) {
  plugin_api::ValidateRecordReference(reference);
  // The ID is parsed out of the reference before the test, so a reference that is not empty itself
  // but has an empty ID part is refused too.
  if (plugin_api::ParseRecordIDWithOptionalVersion(reference).ID.empty()) {
    throw errors::Errorf("invalid record reference {}: the record ID is empty", Quoted(reference));
  }
}

// Either list may be empty, but not both. Both ends of an edge must be valid references, and one
// bad reference refuses the whole request.
void VerifyDisassembleInput(const api::DisassembleInput& input) {
  if (input.RecordIDs.empty() && input.Edges.empty()) {
    throw Error("at least one value for the attributes recordIDs or edges is required");
  }
  for (const std::string& reference : input.RecordIDs) VerifyReference(reference);
  for (const api::DisassembleEdge& edge : input.Edges) {
    VerifyReference(edge.A);
    VerifyReference(edge.B);
  }
}

void AddRecordFilter(std::vector<search::Option>& options,
                     const std::vector<plugin_api::FilterCondition>& conditions) {
  // Without conditions no option is added at all, so the search runs unfiltered.
  if (conditions.empty()) return;
  options.push_back(search::WithRegraphOption(regraph::WithRecordFilter(conditions)));
}

Json RemoveConnectionBanRequest(const api::RemoveConnectionBanInput& input) {
  return Json{{"reference", input.Reference},
              {"entityID", input.EntityID},
              {"others", input.Others},
              {"meta", Json{{"user", input.Meta.User}, {"reason", input.Meta.Reason}}}};
}

// Returns normally only when one of three synchronous calls succeeds. If all three fail, two
// pauses of 1 s have passed and the request is sent asynchronously once. Only Error is retried;
// another exception type leaves at once.
void InvokeWithRetry(client::Invoker& invoker, const Json& request) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    try {
      invoker.Invoke(request);
      return;
    } catch (const Error& err) {
      if (attempt < 3) {
        log::Error()
            .Err(err)
            .Field("request", request)
            .Field("attempt", attempt)
            .Field("retryDelay", "1s")
            .Msg("received error while calling lambda");
        std::this_thread::sleep_for(std::chrono::seconds(1));
      } else {
        log::Error()
            .Err(err)
            .Field("request", request)
            .Field("attempt", attempt)
            .Msg("received error while calling lambda, going to send asynchronously");
      }
    }
  }
  try {
    invoker.InvokeAsync(request);
  } catch (const Error& err) {
    throw errors::Wrapf(err, "received error while calling lambda asynchronously: {}", err.Text());
  }
  // Reached when the asynchronous call was accepted. It still throws, because the outcome of that
  // call is not known here and the caller must not take the request as done.
  throw Error(
      "received too many errors while calling lambda synchronously, but an asynchronous "
      "invocation was made");
}

}  // namespace

namespace {

// The rule sets the assembly indexes a submitted record with: those of each mutation group and
// the consistency rule set.
std::vector<ozt::RuleSet> PreindexedRuleSets(const client::Store& store) {
  std::vector<ozt::RuleSet> rule_sets;
  for (const auto& [group, rules] : store.mutation_rule_set_groups) {
    rule_sets.push_back(rules.Link);
    rule_sets.push_back(rules.Dedup);
    rule_sets.push_back(rules.Index);
  }
  // The consistency rule set belongs to the store, not to a group, so it is added once after the
  // loop.
  rule_sets.push_back(store.consistency_rule_set);
  return rule_sets;
}

}  // namespace

void PrepareForSubmission(std::vector<plugin_api::Record>& records) {
  // The whole batch is checked before the first record is changed, so a refused batch keeps its
  // old metadata.
  VerifyRecords(records);
  const platform::timefmt::TimePoint now = platform::timefmt::Clock::now();
  for (plugin_api::Record& record : records) {
    record.Meta = plugin_api::RecordMeta{};
    record.Meta->SubmitTimestamp = now;
  }
}

void Dispatcher::RefuseWork(const std::string& message) {
  platform::concurrency::MutexLock lock(refusal_mu_);
  // A later message is dropped, so callers keep seeing the first cause.
  if (!refusal_) refusal_ = message;
}

bool Dispatcher::AcceptingWork() const {
  platform::concurrency::MutexLock lock(refusal_mu_);
  return !refusal_;
}

std::optional<std::string> Dispatcher::Refusal() const {
  platform::concurrency::MutexLock lock(refusal_mu_);
  // Answers a copy made under the lock, which stays valid after the lock is released.
  return refusal_;
}

void Dispatcher::CheckAcceptingWork() const {
  platform::concurrency::MutexLock lock(refusal_mu_);
  if (refusal_) throw errors::Error(*refusal_);
}

void Dispatcher::WriteRawDataStreamEvent(const Context& ctx, const api::AssembleEvent& event) {
  // The base store must have a raw-data stream: it is dereferenced without a test.
  client::RawDataStream& stream = *base_store_->Deps().raw_data_stream;
  stream.Write(ctx, event);
  stream.Flush(ctx);
}

api::SubmitOutput Dispatcher::Submit(const Context& caller, api::SubmitInput input) {
  EnforcedTimeout timeout(caller);
  std::vector<plugin_api::Record> records = std::move(input.Records);
  PrepareForSubmission(records);
  // Nothing to assemble: answered as it is, with nothing queued (assembly refuses an empty batch).
  if (records.empty()) return api::SubmitOutput{.RecordsAdded = 0};
  // Comes after the empty-batch answer, so an empty submission succeeds even while work is
  // refused.
  CheckAcceptingWork();
  // Counted before the records are moved into the event, which leaves the vector without them.
  const auto count = static_cast<int64_t>(records.size());
  const api::AssembleEvent event = api::NewAssembleEvent(std::move(records));
  // The indexes must be in the table before the event is written, since a worker may pick the
  // event up as soon as it is on the stream.
  if (preindexed_) {
    // Indexed here, on the request's task, so that the assembly workers do not.
    preindexed_->Put(event, preindex::Indexes::Make(timeout.ctx(), event.Payload,
                                                    PreindexedRuleSets(*base_store_)));
  }
  try {
    WriteRawDataStreamEvent(timeout.ctx(), event);
  } catch (const Error& err) {
    // The write failed, so the entry is taken out again instead of staying in the table for an
    // event the caller was told had failed.
    if (preindexed_) preindexed_->Take(event);
    throw errors::Wrapf(err, "submit failed writing records into the raw data stream {}",
                        err.Text());
  } catch (...) {
    // Other exception types need the same removal, but pass on unchanged.
    if (preindexed_) preindexed_->Take(event);
    throw;
  }
  return api::SubmitOutput{.RecordsAdded = count};
}

api::SubmitWithPreviewOutput Dispatcher::SubmitWithPreview(
    const Context& caller, const api::SubmitWithPreviewInput& input) {
  EnforcedTimeout timeout(caller);
  std::vector<plugin_api::Record> records = input.Records;
  PrepareForSubmission(records);
  api::SubmitWithPreviewOutput output;
  // No record makes no entity, and there is nothing to submit.
  if (records.empty()) return output;
  // The preview runs before the submission, so it does not see these records as stored. If the
  // submission then throws, for example because work is refused, the preview is lost with it.
  output.Entities =
      search::Preview(timeout.ctx(), *base_store_, records, {search::WithFeatures(input.Features)});
  // Submit prepares the records again (a new submission time): the previewed ones can move in.
  if (input.DryRun != true) Submit(timeout.ctx(), api::SubmitInput{.Records = std::move(records)});
  return output;
}

api::EntityOutput Dispatcher::Entity(const Context& caller, const api::EntityInput& input) {
  EnforcedTimeout timeout(caller);
  std::vector<search::Option> options;
  AddRecordFilter(options, input.ConsiderRecords);
  options.push_back(search::WithFeatures(input.Features));
  return api::EntityOutput{.Entity = search::ByID(timeout.ctx(), *base_store_, input.ID, options)};
}

api::EntityOutput Dispatcher::EntityByRecord(const Context& caller,
                                             const api::EntityByRecordInput& input) {
  EnforcedTimeout timeout(caller);
  std::vector<search::Option> options;
  AddRecordFilter(options, input.ConsiderRecords);
  options.push_back(search::WithFeatures(input.Features));
  return api::EntityOutput{.Entity =
                               search::ByRecordID(timeout.ctx(), *base_store_, input.ID, options)};
}

api::SearchOutput Dispatcher::Search(const Context& caller, const api::SearchInput& input) {
  EnforcedTimeout timeout(caller);
  std::vector<search::Option> options;
  AddRecordFilter(options, input.ConsiderRecords);
  options.push_back(search::WithPage(input.Page));
  options.push_back(search::WithPageSize(input.PageSize));
  options.push_back(search::WithSearchRules(input.SearchRules));
  options.push_back(search::WithSort(input.Sort));
  options.push_back(search::WithFeatures(input.Features));
  // Absent parameters become an empty JSON object, so the search layer is always given an object.
  const plugin_api::SearchParameters parameters =
      input.Parameters ? *input.Parameters : plugin_api::SearchParameters::object();
  search::SearchResult result = search::ByParams(timeout.ctx(), *base_store_, parameters, options);
  // The total is the search layer's own count, not the number of entities on the returned page.
  return api::SearchOutput{.Entities = std::move(result.entities), .TotalCount = result.total};
}

api::DisassembleOutput Dispatcher::Disassemble(const Context& caller,
                                               const api::DisassembleInput& input) {
  EnforcedTimeout timeout(caller);
  VerifyDisassembleInput(input);
  // Checked after the input, so a malformed request gets its own error even while work is refused.
  CheckAcceptingWork();
  try {
    WriteRawDataStreamEvent(timeout.ctx(), api::NewDisassembleEvent(input));
  } catch (const Error& err) {
    throw errors::Wrapf(err, "disassemble failed putting event into the raw data stream {}",
                        err.Text());
  }
  return api::DisassembleOutput{.Triggered = true};
}

void Dispatcher::RemoveConnectionBan(const Context& caller,
                                     const api::RemoveConnectionBanInput& input) {
  EnforcedTimeout timeout(caller);
  const auto& invoker = base_store_->Deps().remove_connection_ban_invoker;
  // The invoker is optional in the store's dependencies; without one the call fails here, before
  // any attempt or pause.
  if (!invoker) throw Error("unable to remove connection ban due to missing dependency");
  InvokeWithRetry(*invoker, RemoveConnectionBanRequest(input));
}

api::AssemblyStatusOutput Dispatcher::AssemblyStatus(const Context& caller) {
  EnforcedTimeout timeout(caller);
  return metrics::AssemblyStatus(timeout.ctx());
}

}  // namespace core::dispatcher
