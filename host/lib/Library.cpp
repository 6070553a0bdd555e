#include "Library.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "SharedLibrary.h"

namespace tarvesk::host {

namespace fs = std::filesystem;

std::string DefaultLibraryPath() {
  const fs::path dir = ProgramDirectory();
  const fs::path candidates[] = {
      dir / ".." / kTaskLibraryFile,
      dir / kTaskLibraryFile,
      dir / TARVESK_INSTALLED_LIBRARY_FROM_BIN,
  };
  for (const fs::path& c : candidates) {
    std::error_code ec;
    if (!fs::is_regular_file(c, ec)) continue;
    const fs::path canonical = fs::weakly_canonical(c, ec);
    return ec ? c.string() : canonical.string();
  }
  return candidates[0].string();
}

void CheckLibraryFile(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) {
    throw LibraryError("cannot read the task library " + path + ": " +
                       (ec ? ec.message() : std::string("No such file or directory")));
  }
  if (!fs::is_regular_file(status)) throw LibraryError("the task library " + path + " is not a file");
  std::ifstream probe(path, std::ios::binary);
  if (!probe) throw LibraryError("cannot read the task library " + path + ": permission denied");
}

TaskLibrary::TaskLibrary(const std::string& path) : path_(path) {
  CheckLibraryFile(path);
  std::string why;
  handle_ = OpenSharedLibrary(path, why);
  if (handle_ == nullptr) throw LibraryError("cannot load the task library " + path + ": " + why);
  startFirst_ = reinterpret_cast<TarveskStartFunction>(FindExport(handle_, "StartFirst"));
  startNext_ = reinterpret_cast<TarveskStartFunction>(FindExport(handle_, "StartNext"));
  exitTask_ = reinterpret_cast<TarveskExitFunction>(FindExport(handle_, "ExitTask"));
  if (startFirst_ == nullptr || startNext_ == nullptr || exitTask_ == nullptr) {
    CloseSharedLibrary(handle_);
    handle_ = nullptr;
    throw LibraryError(path + " is not a task library: StartFirst, StartNext or ExitTask is missing");
  }
  taskCounts_ = reinterpret_cast<TarveskTaskCountsFunction>(FindExport(handle_, "TaskCounts"));
}

TaskLibrary::~TaskLibrary() {
  if (handle_ != nullptr) CloseSharedLibrary(handle_);
}

bool TaskLibrary::StillLoaded(const std::string& path) { return SharedLibraryLoaded(path); }

}  // namespace tarvesk::host
