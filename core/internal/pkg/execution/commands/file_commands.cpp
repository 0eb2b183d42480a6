#include "core/internal/pkg/execution/commands/file_commands.h"

#include <cstring>
#include <functional>
#include <optional>

#include "core/internal/pkg/entio/entio.h"
#include "core/internal/pkg/execution/commands/direct_file.h"
#include "core/internal/pkg/execution/commands/internal.h"
#include "core/pkg/resilience/resilience.h"
#include "platform/log/log.h"
#include "platform/timefmt/timefmt.h"

namespace core::commands {
namespace {

namespace log = platform::log;
using internal::BoundedContext;
using internal::Need;
using platform::errors::Error;
using platform::json::Json;

// Hands out one error at the first read: a source that cannot be opened fails the file that copies
// it, so that a cut-off file is never stored as complete.
class FailingReader : public platform::io::Reader {
 public:
  explicit FailingReader(Error err) : err_(std::move(err)) {}
  size_t Read(char*, size_t) override { throw err_; }

 private:
  Error err_;
};

// Gives the entity a readable file at its storage key, closed with the store.
void AttachReadableFile(client::Store& store, model::Entity& entity) {
  Need(store.Deps().entity_loader, "entity loader");
  auto file = entio::Open(store.Deps().entity_loader, entity.S3Key);
  entity.File = file;
  store.closer_registry.Add(file);
}

// The entity's open file; an entity that has none gets one at the key it was loaded from.
std::shared_ptr<model::File> FileOf(client::Store& store, model::Entity& entity) {
  if (!entity.File) {
    Need(store.Deps().entity_loader, "entity loader");
    auto file = entio::Open(store.Deps().entity_loader,
                            entity.OldS3Key.empty() ? entity.S3Key : entity.OldS3Key);
    entity.File = file;
    store.closer_registry.Add(file);
  }
  return entity.File;
}

// Writes one entity file: fill produces it on this task, straight into the storage under the
// entity's key. Returns once it is stored complete; a failure of the storage or of fill is thrown,
// and the storage writer is then left unclosed (a cut-off file never looks complete).
void WriteEntityFile(const Context& ctx, client::Store& store, const model::Entity& entity,
                     const std::function<void(DirectFile&, const Context&)>& fill) {
  auto& saver = Need(store.Deps().entity_saver, "entity saver");
  DirectFile file(saver.NewWriter(ctx, entity.S3Key));
  try {
    fill(file, ctx);
  } catch (const Error&) {
    throw;
  } catch (...) {
    // A fault of any kind fails this file like an error.
    throw platform::errors::FromCurrentException();
  }
  file.Finish();
}

// Copies the raw record lines of a file; a failure to open it ends the file with that error.
void CopyRecordLines(const Context& ctx, model::File& from, model::File& to) {
  std::unique_ptr<platform::io::Reader> reader;
  try {
    reader = from.RecordsReader(ctx);
  } catch (const Error& err) {
    reader = std::make_unique<FailingReader>(err);
  }
  to.WriteRecordsFromReader(*reader);
}

// Whether JSON text written without HTML escapes differs from the plan's escaped form: it holds
// one of the characters that the plan's writer escapes (<, >, &, U+2028, U+2029). The text is
// valid UTF-8, so the bytes E2 80 A8/A9 are those two characters.
bool NeedsHtmlEscapes(std::string_view json) {
  for (char c : {'<', '>', '&'}) {
    if (std::memchr(json.data(), c, json.size()) != nullptr) return true;
  }
  for (size_t i = json.find('\xE2'); i != std::string_view::npos; i = json.find('\xE2', i + 1)) {
    std::string_view rest = json.substr(i);
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return true;
  }
  return false;
}

const model::EntityHeader& HeaderOf(const model::Entity& entity) {
  if (!entity.Header) throw platform::errors::Errorf("entity {} has no header", entity.ID);
  return *entity.Header;
}

void WriteRecords(platform::json::Writer& w, const std::vector<plugin_api::Record>& records) {
  if (records.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& r : records) plugin_api::WriteRecord(w, r);
  w.EndArray();
}

void WriteEntityOrNull(platform::json::Writer& w, const std::shared_ptr<model::Entity>& entity) {
  if (entity) {
    model::WriteEntity(w, *entity);
  } else {
    w.Null();
  }
}

model::EntityList Joined(const std::shared_ptr<model::Entity>& first,
                         const model::EntityList& rest) {
  model::EntityList all{first};
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

}  // namespace

std::shared_ptr<model::Entity> CreateRecoverableEntity(const std::shared_ptr<model::Entity>& e) {
  if (!e) return nullptr;
  auto copy = std::make_shared<model::Entity>();
  copy->ID = e->ID;
  copy->S3Key = e->S3Key;
  copy->OldS3Key = e->OldS3Key;
  copy->Lock = e->Lock;
  copy->Header = e->Header;
  copy->Records = e->Records;
  copy->File = e->File;
  return copy;
}

model::EntityList CreateRecoverableEntities(const model::EntityList& entities) {
  model::EntityList copies;
  copies.reserve(entities.size());
  for (const auto& e : entities) copies.push_back(CreateRecoverableEntity(e));
  return copies;
}

// SAVE_ENTITY

SaveEntityCommand::SaveEntityCommand(std::shared_ptr<model::Entity> entity,
                                     model::EntityList copy_records_entities,
                                     std::vector<plugin_api::Record> records)
    : EntityRecoverable(CreateRecoverableEntity(entity)),
      CopyRecordsEntitiesRecoverable(CreateRecoverableEntities(copy_records_entities)),
      Records(std::move(records)),
      entity_(std::move(entity)),
      copy_records_entities_(std::move(copy_records_entities)) {}

void SaveEntityCommand::Execute(const Context& ctx, client::Store& store) {
  if (!entity_) RecoverableEntities();
  if (!entity_) throw platform::errors::Error("save entity command without entity");
  model::Entity& entity = *entity_;
  const model::EntityHeader& header = HeaderOf(entity);
  BoundedContext bounded(ctx, resilience::LongTimeout);
  // The sources' files are resolved here, as the closer registry belongs to this task.
  std::vector<std::shared_ptr<model::File>> sources;
  std::vector<std::string> source_ids;
  for (const auto& source : copy_records_entities_) {
    if (!source) continue;
    sources.push_back(FileOf(store, *source));
    source_ids.push_back(source->ID);
  }
  std::optional<Error> failure;
  std::optional<entio::HeaderDigest> written_header;
  try {
    WriteEntityFile(bounded.ctx(), store, entity, [&](DirectFile& file, const Context& wctx) {
      if (encoded_header_ && encoded_header_->header_of.get() == &header) {
        file.WriteEncodedHeader(encoded_header_->json);
      } else {
        file.WriteHeader(header);
      }
      written_header = file.WrittenHeader();
      for (const auto& source : sources) CopyRecordLines(wctx, *source, file);
      auto now = platform::timefmt::Clock::now();
      for (auto& record : Records) {
        if (!record.Meta) record.Meta.emplace();
        record.Meta->AssembleTimestamp = now;
        file.WriteRecord(record);
      }
    });
  } catch (const Error& err) {
    failure = err;
  }
  AttachReadableFile(store, entity);
  // The file is known to start with the header just written; a later run reading its records
  // then needs no grammar check of that header.
  if (!failure && written_header) entio::ExpectHeader(*entity.File, *written_header);
  auto line = log::Debug();
  line.Field("entityID", entity.ID).Field("s3Key", entity.S3Key);
  line.Field("copyRecordsEntityIDs", source_ids);
  if (failure) line.Err(*failure);
  line.Msg("saved entity file");
  if (failure) throw *failure;
}

const SaveEntityCommand::EncodedHeader& SaveEntityCommand::EncodedFileHeader(
    const std::shared_ptr<model::EntityHeader>& header) const {
  if (!encoded_header_ || encoded_header_->header_of != header) {
    encoded_header_.reset();
    std::string json = DirectFile::EncodeHeader(*header);
    bool plan_differs = NeedsHtmlEscapes(json);
    encoded_header_ = EncodedHeader{header, std::move(json), plan_differs};
  }
  return *encoded_header_;
}

void SaveEntityCommand::WriteJSON(platform::json::Writer& w) const {
  // The entity's header is encoded once, as its file will hold it; the plan takes that text where
  // it reads the same under the plan's escaping, and the other entities are written as ever.
  auto write_entity = [&](const std::shared_ptr<model::Entity>& e) {
    if (!e) {
      w.Null();
      return;
    }
    if (e->Header && EntityRecoverable && e->Header == EntityRecoverable->Header) {
      const EncodedHeader& encoded = EncodedFileHeader(e->Header);
      if (!encoded.plan_differs) {
        model::WriteEntity(w, *e, encoded.json);
        return;
      }
    }
    model::WriteEntity(w, *e);
  };
  internal::BeginCommand(w, *this);
  w.Key("entity");
  write_entity(EntityRecoverable);
  w.Key("copyRecordsEntities");
  if (CopyRecordsEntitiesRecoverable.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& e : CopyRecordsEntitiesRecoverable) write_entity(e);
    w.EndArray();
  }
  w.Key("records");
  WriteRecords(w, Records);
  w.EndObject();
}

model::EntityList SaveEntityCommand::RecoverableEntities() {
  entity_ = EntityRecoverable;
  copy_records_entities_ = CopyRecordsEntitiesRecoverable;
  return Joined(entity_, copy_records_entities_);
}

void SaveEntityCommand::RecoverLocations(const LocationGenerator& generator) {
  if (!entity_) RecoverableEntities();
  if (entity_) entity_->S3Key = generator(entity_->S3Key);
}

std::shared_ptr<SaveEntityCommand> SaveEntityCommand::FromJson(const Json& json) {
  auto c = std::make_shared<SaveEntityCommand>();
  c->EntityRecoverable = internal::EntityOf(json, "entity");
  c->CopyRecordsEntitiesRecoverable = internal::EntitiesOf(json, "copyRecordsEntities");
  if (const Json* v = internal::decode::Member(json, "records", "command")) {
    c->Records = plugin_api::RecordsFromJson(*v);
  }
  return c;
}

// SAVE_SPLIT_ENTITY

SaveSplitEntityCommand::SaveSplitEntityCommand(std::shared_ptr<model::Entity> entity,
                                               model::EntityList split_off)
    : EntityRecoverable(CreateRecoverableEntity(entity)),
      CopyRecordsEntitiesRecoverable(CreateRecoverableEntities(split_off)),
      entity_(std::move(entity)),
      copy_records_entities_(std::move(split_off)) {}

void SaveSplitEntityCommand::Execute(const Context& ctx, client::Store& store) {
  if (!entity_) RecoverableEntities();
  if (!entity_) throw platform::errors::Error("save split entity command without entity");
  BoundedContext bounded(ctx, resilience::LongTimeout);

  std::vector<plugin_api::Record> records;
  model::RecordSequence sequence = FileOf(store, *entity_)->Records(bounded.ctx());
  while (auto record = sequence.Next()) records.push_back(std::move(*record));

  for (const auto& part : Joined(entity_, copy_records_entities_)) {
    if (!part) continue;
    const model::EntityHeader& header = HeaderOf(*part);
    std::optional<Error> failure;
    try {
      WriteEntityFile(bounded.ctx(), store, *part, [&](model::File& file, const Context&) {
        file.WriteHeader(header);
        for (const auto& record : records) {
          if (header.HasNode(record.IDWithVersion())) file.WriteRecord(record);
        }
      });
    } catch (const Error& err) {
      failure = err;
    }
    AttachReadableFile(store, *part);
    if (failure) throw *failure;
  }
}

void SaveSplitEntityCommand::WriteJSON(platform::json::Writer& w) const {
  internal::BeginCommand(w, *this);
  w.Key("entity");
  WriteEntityOrNull(w, EntityRecoverable);
  w.Key("copyRecordsEntities");
  internal::WriteEntityList(w, CopyRecordsEntitiesRecoverable);
  w.EndObject();
}

model::EntityList SaveSplitEntityCommand::RecoverableEntities() {
  entity_ = EntityRecoverable;
  copy_records_entities_ = CopyRecordsEntitiesRecoverable;
  return Joined(entity_, copy_records_entities_);
}

void SaveSplitEntityCommand::RecoverLocations(const LocationGenerator& generator) {
  if (!entity_) RecoverableEntities();
  for (const auto& part : Joined(entity_, copy_records_entities_)) {
    if (part) part->S3Key = generator(part->S3Key);
  }
}

std::shared_ptr<SaveSplitEntityCommand> SaveSplitEntityCommand::FromJson(const Json& json) {
  auto c = std::make_shared<SaveSplitEntityCommand>();
  c->EntityRecoverable = internal::EntityOf(json, "entity");
  c->CopyRecordsEntitiesRecoverable = internal::EntitiesOf(json, "copyRecordsEntities");
  return c;
}

std::shared_ptr<SaveEntityCommand> SaveEntity(std::shared_ptr<model::Entity> entity,
                                              model::EntityList copy_records_entities,
                                              std::vector<plugin_api::Record> records) {
  return std::make_shared<SaveEntityCommand>(std::move(entity), std::move(copy_records_entities),
                                             std::move(records));
}

std::shared_ptr<SaveSplitEntityCommand> SaveSplitEntity(std::shared_ptr<model::Entity> entity,
                                                        model::EntityList split_off) {
  return std::make_shared<SaveSplitEntityCommand>(std::move(entity), std::move(split_off));
}

}  // namespace core::commands
