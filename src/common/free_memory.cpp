// Handing freed heap memory back: glibc's trim, or the sanitizer's own
// allocator in sanitized builds, where malloc_trim has no heap to walk.
#include "common/free_memory.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define LOBBY_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LOBBY_SANITIZER_ALLOCATOR 1
#endif
#endif

#ifdef LOBBY_SANITIZER_ALLOCATOR
// Part of the sanitizer runtime's allocator interface; declared here, as
// not every compiler ships its header.
extern "C" void __sanitizer_purge_allocator(void);
#endif

void mapLargeBlocksApart() {
#ifndef LOBBY_SANITIZER_ALLOCATOR
  // The sanitizer's allocator maps large blocks apart on its own.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kSeparateMappingBytes));
#endif
}

bool returnFreeMemory() {
#ifdef LOBBY_SANITIZER_ALLOCATOR
  // Empties the quarantine of freed blocks and returns the free pages of
  // its size classes, which it otherwise keeps resident for good.
  __sanitizer_purge_allocator();
  return true;
#else
  return ::malloc_trim(0) != 0;
#endif
}
