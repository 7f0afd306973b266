#include "common/free_memory.h"

#include <malloc.h>

bool returnFreeMemory() { return ::malloc_trim(0) != 0; }
