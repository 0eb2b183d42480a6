// What an event holds while the dispatcher's workers assemble it, so that several events can be
// worked on at once and still end as if worked on one after another.
//
// Two events can only meet through what they look up in the store: the index keys of their
// records (a record finds its candidates by the keys of its link and deduplicate rule sets, and
// leaves its own index keys for later events) and the IDs of their records (a record joins the
// entity of its stored version). An assembly of submitted records, whose indexes were made before
// it was queued, therefore holds the stripes of those keys and IDs; two events that share one are
// worked on in queue order, one after the other, and the later one finds what the earlier stored.
// It holds them until its work has ended: by then its records, their index entries and its
// entity rows are stored and its entity locks are released, so the later event neither misses
// the earlier's records nor meets its locks.
//
// Every other event holds every stripe: a disassembly (it splits entities whose records' keys
// it does not know), an event with flags (state rectification works on stored records), and an
// assembly whose records were not all indexed beforehand (an event of the journal or a follow-up
// written by a worker).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/internal/pkg/preindex/preindex.h"
#include "platform/concurrency/striped_locks.h"
#include "plugin-api/dispatcher/event.h"

namespace core::dispatcher {

// Stripes in the dispatcher's key locks: a submission of one record names some tens of keys, and
// two unrelated records then share a stripe by chance about once in a few hundred pairs.
inline constexpr size_t kKeyLockStripes = size_t{1} << 18;

// The stripes in locks of the texts an event's records are found by (key texts and record IDs,
// each marked by kind), or nullopt when the event must hold every stripe. indexes are the event's
// indexes made before it was queued, or null.
std::optional<std::vector<size_t>> AdmissionStripes(
    const platform::concurrency::StripedLocks& locks,
    const plugin_api::dispatcher::AssembleEvent& event, const preindex::Indexes* indexes);

}  // namespace core::dispatcher
