// Handing freed heap memory back to the system.
//
// The allocator keeps memory that was freed for later use, so after a
// burst (thousands of clients connecting, a crowded room) a long-running
// server would keep the burst's peak resident for good. The server calls
// this when it has gone quiet.
#pragma once

// Returns the allocator's free pages to the system. True when any were.
// Cost: one walk over the heap, about a millisecond per hundred MiB.
bool returnFreeMemory();
