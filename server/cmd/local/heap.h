// The C library's heap settings of the server process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace server::cmd::local {

// The C library's settings the program runs with (GLIBC_TUNABLES), name=value: each thread keeps
// up to 200 freed blocks of each small size for itself instead of the library's 7, so that a
// thread that allocates and frees hundreds of values per record (a request thread indexing it,
// the assembly worker storing it) or frees what another thread allocated rarely reaches the
// shared heaps, their locks and their consolidation of free blocks. More blocks kept save little
// more and keep more memory resident: each thread's blocks stay out of use by the others.
inline constexpr std::string_view kHeapTunables[] = {"glibc.malloc.tcache_count=200"};

// The GLIBC_TUNABLES value to run with given the current one (nullptr when unset): the current
// settings followed by each of kHeapTunables whose name they do not set; nullopt when they set
// them all. Whoever sets a name in GLIBC_TUNABLES decides its value (the library's default comes
// back with, for instance, glibc.malloc.tcache_count=7).
std::optional<std::string> TunablesToRunWith(const char* current);

// To be called first thing in main, before any thread starts. The library reads its tunables
// only when a program starts, so when GLIBC_TUNABLES lacks one of kHeapTunables the program sets
// it and executes itself again, once (it then has them all), with the same arguments;
// when that fails it runs on with the library's defaults. Not in a program built with a
// sanitizer that replaces the allocator, nor in a privileged (set-user-ID) process, where the
// library ignores the variable.
//
// Then keeps memory the heap has taken instead of handing it back and taking it again: large
// blocks (up to 32 MiB) come from the heap rather than from a mapping of their own, the heap grows
// by 64 MiB extra at a time and gives memory back only once 256 MiB are free at its top. Under
// load the request threads otherwise spend a good share of their time growing, trimming and
// consolidating the heap. Peak resident memory stays as it was: pages grown into are not touched
// until used.
void TuneHeap(char** argv);

}  // namespace server::cmd::local
