/*
 * Implements the library calls with dlopen: symbols are bound at opening and stay local to the
 * library, and each successful open needs its own close.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <vector>

#include "SharedLibrary.h"

namespace tarvesk::host {

const char* const kTaskLibraryFile = "libTarvesk.so";

void* OpenSharedLibrary(const std::string& path, std::string& why) {
  // Clears an older error, so the text read below belongs to this dlopen.
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = dlerror();
    why = text ? text : "unknown error";
  }
  return handle;
}

void* FindExport(void* library, const char* name) { return dlsym(library, name); }

void CloseSharedLibrary(void* library) { dlclose(library); }

bool SharedLibraryLoaded(const std::string& path) {
  // RTLD_NOLOAD loads nothing, but a hit still adds a reference, which the dlclose below gives
  // back.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

std::string ProgramDirectory() {
  std::vector<char> buffer(4096);
  // readlink adds no terminating zero, so the path is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return ".";
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace tarvesk::host
