// Entity files on the local file system, below one root folder.
//
// A key is a relative path made by the entity model; keys that would leave the folder (absolute,
// with ".." climbing above it, or holding a NUL byte) are refused, and files are opened, created
// and removed beneath the folder without following symbolic links. Keys ending in ".gz" are written
// and read as gzip. Deletions run one after another on a task of their own, fed by a queue of 100
// paths; a failed removal prints "could not remove entity file {}: {}" (the key, the cause's text)
// on standard output.
//
// With unflushed, a file is added to it when its writer's Close returns, before the caller can
// name it anywhere, and is flushed with the next batch (unflushed_files.h). Without, flushing is
// left to the system.
//
// Reading a file that is missing, empty or not a regular file (a FIFO, a directory: opened without
// waiting and refused before any read) is store damage (storedamage.h): "the store is damaged:
// entity file <path> is missing" ("is empty", "is not a regular file").
//
// A failure to create or write a file for lack of room is the store's out-of-space error
// (storedamage.h): "the store is out of space: ...".
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "core/pkg/client/entitystoragerepo.h"
#include "core/pkg/client/unflushed_files.h"
#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"
#include "platform/io/beneath.h"

namespace core::client {

// Takes over the removal of entity files, to carry it out only once nothing that may still run
// can read them (the persistent store's retirement).
class EntityFileRemovals {
 public:
  virtual ~EntityFileRemovals() = default;
  // rel: the cleaned key, relative to the root folder.
  virtual void Remove(const std::string& rel) = 0;
};

class FSEntityStorageRepo : public EntityStorageRepo {
 public:
  // With removals, DeleteAsync hands every removal to it instead of the queue. unflushed: see
  // above (its folder must be this one).
  explicit FSEntityStorageRepo(std::string folder,
                               std::shared_ptr<EntityFileRemovals> removals = nullptr,
                               std::shared_ptr<UnflushedFiles> unflushed = nullptr);
  ~FSEntityStorageRepo() override;
  FSEntityStorageRepo(const FSEntityStorageRepo&) = delete;
  FSEntityStorageRepo& operator=(const FSEntityStorageRepo&) = delete;

  void DeleteAsync(const Context& ctx, const std::string& key) override;
  std::unique_ptr<platform::io::ReadCloser> NewReader(const Context& ctx,
                                                      const std::string& key) override;
  std::unique_ptr<platform::io::WriteCloser> NewWriter(const Context& ctx,
                                                       const std::string& key) override;
  // The file's path (PathOf); the key as it is when it would leave the folder.
  std::string Describe(const std::string& key) const override;
  // Closes the deletion queue and waits until every queued deletion has finished.
  void Finalize();

  // The cleaned path of a key below the folder; throws for keys that would leave it.
  std::string PathOf(const std::string& key) const;
  // The cleaned key relative to the folder; throws for keys that would leave it.
  std::string RelativeOf(const std::string& key) const;

 private:
  void Scavenge();
  // A writer of the new file rel made in one open, when its directory was made (or found) by an
  // earlier writer, or its directory's parent was and the directory is made here in one step, the
  // file then opened beneath that parent (an entity file's directory is new for nearly every file;
  // the ones above it are shared); null otherwise, or when a step failed (the caller takes the
  // full way, which reports why).
  std::unique_ptr<platform::io::WriteCloser> CreateFast(const std::string& rel) EXCLUDES(made_mu_);
  // The file rel opened from the root (OpenBeneath); null when that failed.
  std::unique_ptr<platform::io::WriteCloser> CreateFromRoot(
      const std::string& rel, const platform::io::BeneathOptions& options);
  // Makes (or finds) the last element of the relative directory dir, whose parent dir[0, up)
  // beneath the folder is opened without following links: the parent's descriptor (O_PATH, the
  // caller's to close), or -1 when a step failed.
  int MakeLastDirectory(const std::string& dir, size_t up);
  // rel's directory, and every one above it, exists now.
  void NoteDirectory(const std::string& rel) EXCLUDES(made_mu_);

  static constexpr size_t kQueueSize = 100;
  static constexpr unsigned kDirMode = 0750;  // permissions of the directories made
  static constexpr size_t kMadeDirsBound = 10000;

  std::string folder_;                    // root folder of the entity files
  std::atomic<bool> folder_made_{false};  // the root folder was made (or found) by a writer
  // Readers open with O_NOATIME; cleared when the system refused it for a file that opens without.
  std::atomic<bool> open_without_atime_{true};
  const std::shared_ptr<EntityFileRemovals> removals_;
  const std::shared_ptr<UnflushedFiles> unflushed_;
  platform::concurrency::Mutex made_mu_;
  // Directories (relative) that earlier writers made or found.
  std::set<std::string> made_dirs_ GUARDED_BY(made_mu_);
  platform::concurrency::Mutex mu_;
  platform::concurrency::CondVar cv_;
  std::deque<std::string> scavenger_ GUARDED_BY(mu_);  // relative paths waiting for deletion
  size_t pending_ GUARDED_BY(mu_) = 0;                 // deletions queued and not yet finished
  bool closed_ GUARDED_BY(mu_) = false;                // Finalize was called
  std::thread deleter_;
};

}  // namespace core::client
