#pragma once
// How the process's allocator treats large blocks, set once when the first runtime starts.
//
// glibc gives a block of at least its mapping threshold a mapping of its own, returned to the
// system on free, but it raises that threshold to the size of every mapped block freed (up to
// 32 MiB). After the first large message has come and gone, the next ones are therefore carved
// from the runtime thread's arena, and what they leave there stays resident: trimming does not
// give it back. A fixed threshold keeps every large block mapped for the life of the process.

#include <cstddef>

namespace node::rt {

// Every block of at least this size gets a mapping of its own.
inline constexpr std::size_t large_block_bytes = std::size_t(1) << 20;

// Fixes the threshold at `large_block_bytes`; only the first call does anything. `Runtime`'s
// constructor calls it, so the node, its test drivers and the benchmarks all run this way.
void map_large_blocks();

}  // namespace node::rt
