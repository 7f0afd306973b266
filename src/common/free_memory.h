// Handing freed heap memory back to the system.
//
// The allocator keeps memory that was freed for later use, so after a
// burst (thousands of clients connecting, a crowded room) a long-running
// server would keep the burst's peak resident for good. The server calls
// this when it has gone quiet, or when much of its queued output is gone.
#pragma once

#include <cstddef>

// Blocks of this size and more get mappings of their own, given back to
// the system the moment they are freed: the buffers of a burst (outputs
// of slow consumers, up to 4 MiB each) otherwise stay in the heap, spread
// between small blocks, where no trim can free them. Below it the heap's
// own reuse is cheaper; above it a buffer costs an mmap and munmap per
// growth step, and its pages are faulted in fresh.
inline constexpr size_t kSeparateMappingBytes = 256 * 1024;

// Makes blocks of kSeparateMappingBytes and more get mappings of their
// own (glibc's otherwise moving threshold is fixed there). Call once at
// start-up, before the server allocates its buffers.
void mapLargeBlocksApart();

// Returns the allocator's free pages to the system. True when any were.
// Cost: one walk over the heap, about a millisecond per hundred MiB.
bool returnFreeMemory();
