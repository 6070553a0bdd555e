// Memory that a 32-bit address field can point to: the message strings that
// the task record shares with its host live here.
#pragma once

#include <cstddef>

namespace tarvesk::platform {

// Zeroed block of at least size bytes whose every address fits in 32 bits,
// or nullptr when none can be had.
void* AllocateLowMemory(std::size_t size);
// Releases a block of AllocateLowMemory with the size it was asked for.
void FreeLowMemory(void* block, std::size_t size);

}  // namespace tarvesk::platform
