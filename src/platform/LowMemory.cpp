#include "platform/LowMemory.h"

#include <cstdint>
#include <cstdlib>

#if defined(_WIN32)
// A 32-bit process has no other addresses.
namespace tarvesk::platform {
void* AllocateLowMemory(std::size_t size) { return std::calloc(1, size); }
void FreeLowMemory(void* block, std::size_t) { std::free(block); }
}  // namespace tarvesk::platform
#else
#include <sys/mman.h>

namespace tarvesk::platform {

void* AllocateLowMemory(std::size_t size) {
#if UINTPTR_MAX > 0xFFFFFFFFu
  // MAP_32BIT places the mapping in the first 2 GiB of the address space.
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  if (reinterpret_cast<std::uintptr_t>(block) + size > 0xFFFFFFFFu) {
    munmap(block, size);
    return nullptr;
  }
  return block;
#else
  return std::calloc(1, size);
#endif
}

void FreeLowMemory(void* block, std::size_t size) {
#if UINTPTR_MAX > 0xFFFFFFFFu
  if (block != nullptr) munmap(block, size);
#else
  (void)size;
  std::free(block);
#endif
}

}  // namespace tarvesk::platform
#endif
