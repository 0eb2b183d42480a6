// The construction of the resolution core's dispatcher, in memory or over the persistent store,
// kept in one place.
#pragma once

#include <memory>

#include "ozt/engine.h"
#include "server/cmd/local/args.h"
#include "server/cmd/local/serve.h"
#include "server/internal/embedded/store.h"

namespace server::cmd::local {

// What start-up built around the core: the backend to serve, and in persistent mode the open
// store (absent in memory), which outlives the backend.
struct Core {
  std::shared_ptr<server::internal::embedded::Store> store;
  Backend backend;
};

// The core's in-process dispatcher over engine, working on two events at once (events that could
// meet wait for each other), writing its entity events to events. Without a store directory in args
// its repositories are in memory. With one, records, entities, index entries and execution plans
// live in the persistent store there and entity files in its sub-directory "entities", and every
// queued event is kept in the store's journal until its work is done; every plan a killed process
// left unfinished is resumed, and then every event it left in the journal assembled, before this
// returns, and the dispatcher is wrapped in the record cap with args.records_elsewhere. The
// backend's drain finalizes the dispatcher's queues, so queued and running assembly events finish;
// when ctx ends with events unfinished, it warns with their count and ends the process at once
// (status 0), as a kill would. Throws an Error when the store cannot be opened, the
// configuration lacks what the core needs, the stored records cannot be counted, a resumed plan or
// queued event meets damage (resume.h; "could not finish the queued work of the last run: the store
// is damaged: ..."), or, checked between the two, an entity file that an entity row names is
// missing, empty, not a regular file, cut short, holds a line past its bound or a record line that
// does not decode, or holds another entity's records (entityfiles.h; "the store is damaged: entity
// file ...").
Core NewDispatcher(std::shared_ptr<const ozt::Engine> engine,
                   std::shared_ptr<stream::EntityStreamSubscription> events, const Args& args);

}  // namespace server::cmd::local
