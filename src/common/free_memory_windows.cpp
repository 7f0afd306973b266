// Handing freed heap memory back on Windows: the process heap gives the
// largest blocks (some 512 KiB and more) their own virtual allocations,
// freed the moment the block is, by itself; _heapmin() returns the heap's
// free pages.
#include <malloc.h>

#include "common/free_memory.h"

void mapLargeBlocksApart() {}

bool returnFreeMemory() { return ::_heapmin() == 0; }
