#include "server/cmd/local/heap.h"

#include <malloc.h>

namespace server::cmd::local {

void TuneHeap() {
  // Each setting also turns off the library's own adjustment of the mapping threshold.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
}

}  // namespace server::cmd::local
