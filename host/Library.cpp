/*
 * Finds the shared library that holds the task, loads it and resolves its entry points. The
 * default path is sought relative to the running executable, and the chosen path is checked with
 * stat and access before dlopen sees it. A failure on the way to a usable TaskLibrary becomes a
 * LibraryError that names the path. The object owns one dlopen handle from constructor to
 * destructor, so the resolved functions may be called only while it lives.
 */
#include "Library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tarvesk::host {

namespace {

constexpr const char* kLibraryFile = "libTarvesk.so";

std::string ExecutableDirectory() {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return ".";
  // readlink adds no terminating null, so the string is built from the count it returned.
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/tarvesk" the slash is at 0, and substr(0, 0) would give an empty directory.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string DefaultLibraryPath() {
  const std::string dir = ExecutableDirectory();
  const std::string candidates[] = {
      dir + "/../" + kLibraryFile,
      dir + "/" + kLibraryFile,
      dir + "/" + TARVESK_INSTALLED_LIBRARY_FROM_BIN,
  };
  for (const std::string& c : candidates) {
    if (!IsRegularFile(c)) continue;
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(c, ec);
    return ec ? c : canonical.string();
  }
  // With no candidate present the first is still returned, which gives a later load error a
  // concrete path to name.
  return candidates[0];
}

void CheckLibraryFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    throw LibraryError("cannot read the task library " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) throw LibraryError("the task library " + path + " is not a file");
  if (access(path.c_str(), R_OK) != 0) {
    throw LibraryError("cannot read the task library " + path + ": " + std::strerror(errno));
  }
}

TaskLibrary::TaskLibrary(const std::string& path) : path_(path) {
  CheckLibraryFile(path);
  dlerror();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    throw LibraryError("cannot load the task library " + path + ": " + (why ? why : "unknown error"));
  }
  startFirst_ = reinterpret_cast<TarveskStartFunction>(dlsym(handle_, "StartFirst"));
  startNext_ = reinterpret_cast<TarveskStartFunction>(dlsym(handle_, "StartNext"));
  exitTask_ = reinterpret_cast<TarveskExitFunction>(dlsym(handle_, "ExitTask"));
  if (startFirst_ == nullptr || startNext_ == nullptr || exitTask_ == nullptr) {
    // The destructor does not run for a constructor that throws, so the handle is closed here.
    dlclose(handle_);
    handle_ = nullptr;
    throw LibraryError(path + " is not a task library: StartFirst, StartNext or ExitTask is missing");
  }
}

TaskLibrary::~TaskLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool TaskLibrary::StillLoaded(const std::string& path) {
  // RTLD_NOLOAD loads nothing and yields a handle only if the library is already resident; that
  // handle counts as a reference, which dlclose gives back.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

}  // namespace tarvesk::host
