/*
 * Finds, checks and loads the task library and keeps its entry points for as long as a TaskLibrary
 * lives. The constructor runs CheckLibraryFile first, so that a wrong path gets a plain reason
 * rather than the loader's, then opens the library and looks up the exports. The function pointers
 * point into the loaded library and are void once the destructor closes it. Failures are thrown as
 * LibraryError.
 */
#include "Library.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "SharedLibrary.h"
#include "Utf8Paths.h"

namespace tarvesk::host {

namespace fs = std::filesystem;

std::string DefaultLibraryPath() {
  const fs::path dir = PathFromUtf8(ProgramDirectory());
  const fs::path candidates[] = {
      dir / kTaskLibraryFile,
      dir / ".." / kTaskLibraryFile,
      dir / TARVESK_INSTALLED_LIBRARY_FROM_BIN,
  };
  for (const fs::path& c : candidates) {
    std::error_code ec;
    // With the error code passed, a candidate that cannot be examined is skipped instead of
    // throwing.
    if (!fs::is_regular_file(c, ec)) continue;
    const fs::path canonical = fs::weakly_canonical(c, ec);
    return Utf8FromPath(ec ? c.lexically_normal() : canonical);
  }
  // None is there: the error names the place beside the program.
  return Utf8FromPath(candidates[0].lexically_normal());
}

namespace {

// A path as the errors name it: without "." and ".." steps, in the
// platform's separators.
std::string Normal(const std::string& path) { return Utf8FromPath(PathFromUtf8(path).lexically_normal()); }

}  // namespace

void CheckLibraryFile(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(PathFromUtf8(path), ec);
  if (ec || !fs::exists(status)) {
    throw LibraryError("cannot read the task library " + Normal(path) + ": " +
                       (ec ? ec.message() : std::string("No such file or directory")));
  }
  if (!fs::is_regular_file(status)) throw LibraryError("the task library " + Normal(path) + " is not a file");
  // The status does not tell whether this process may read the file, so it is opened once and
  // closed again.
  std::FILE* probe = OpenFile(path, "rb");
  if (probe == nullptr) throw LibraryError("cannot read the task library " + Normal(path) + ": permission denied");
  std::fclose(probe);
}

TaskLibrary::TaskLibrary(const std::string& path) : path_(path) {
  CheckLibraryFile(path);
  std::string why;
  handle_ = OpenSharedLibrary(path, why);
  if (handle_ == nullptr) throw LibraryError("cannot load the task library " + Normal(path) + ": " + why);
  startFirst_ = reinterpret_cast<TarveskStartFunction>(FindExport(handle_, "StartFirst"));
  startNext_ = reinterpret_cast<TarveskStartFunction>(FindExport(handle_, "StartNext"));
  exitTask_ = reinterpret_cast<TarveskExitFunction>(FindExport(handle_, "ExitTask"));
  if (startFirst_ == nullptr || startNext_ == nullptr || exitTask_ == nullptr) {
    // A constructor that throws gets no destructor call, so the handle must be closed here or the
    // library would stay loaded.
    CloseSharedLibrary(handle_);
    handle_ = nullptr;
    throw LibraryError(Normal(path) + " is not a task library: StartFirst, StartNext or ExitTask is missing");
  }
  // These two exports are optional: a null pointer is kept, and the Has and Read methods of the
  // class test for it.
  taskCounts_ = reinterpret_cast<TarveskTaskCountsFunction>(FindExport(handle_, "TaskCounts"));
  taskEndPoint_ = reinterpret_cast<TarveskTaskEndPointFunction>(FindExport(handle_, "TaskEndPoint"));
}

TaskLibrary::~TaskLibrary() {
  if (handle_ != nullptr) CloseSharedLibrary(handle_);
}

bool TaskLibrary::StillLoaded(const std::string& path) { return SharedLibraryLoaded(path); }

}  // namespace tarvesk::host
