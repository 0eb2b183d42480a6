// The C library's heap settings of the server process.
#pragma once

namespace server::cmd::local {

// Keeps memory the heap has taken instead of handing it back and taking it again: large blocks
// (up to 32 MiB) come from the heap rather than from a mapping of their own, the heap grows by
// 64 MiB extra at a time and gives memory back only once 256 MiB are free at its top. Under load
// the request threads otherwise spend a good share of their time growing, trimming and
// consolidating the heap. Peak resident memory stays as it was: pages grown into are not touched
// until used. To be called first thing in main, before any thread starts.
void TuneHeap();

}  // namespace server::cmd::local
