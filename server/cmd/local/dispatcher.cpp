#include "server/cmd/local/dispatcher.h"

#include "platform/errors/errors.h"

namespace server::cmd::local {

Backend NewDispatcher(std::shared_ptr<const ozt::Engine>,
                      std::shared_ptr<stream::EntityStreamSubscription>) {
  // NOT WIRED YET: the resolution core's in-memory dispatcher does not exist in this tree. Once it
  // does, build it here with the process limit 1 and the entity stream `events`, and answer its
  // queue drain as Backend::drain.
  throw platform::errors::Error(
      "the resolution core is not part of this build yet: no dispatcher can be made");
}

}  // namespace server::cmd::local
