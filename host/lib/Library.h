// The task library, loaded at run time as a host loads it.
#pragma once

#include <stdexcept>
#include <string>

#include "tarvesk/TaskCounts.h"
#include "tarvesk/TaskEndPoint.h"
#include "tarvesk/TaskRecord.h"

namespace tarvesk::host {

class LibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The library built beside this executable: libTarvesk.so (Tarvesk.dll) next to it, one
// directory up (the build tree's layout) or in the installed library
// directory beside the installed program's.
// Returns the first that exists, or the path beside the program when none
// does, so that the error names the place that was looked at first.
std::string DefaultLibraryPath();

class TaskLibrary {
 public:
  // Loads the library and looks up its three entry points (and TaskCounts,
  // which a library may lack); throws
  // LibraryError with a one-line reason when either fails.
  explicit TaskLibrary(const std::string& path);
  // Unloads it; the task state and the message texts go with it.
  ~TaskLibrary();
  TaskLibrary(const TaskLibrary&) = delete;
  TaskLibrary& operator=(const TaskLibrary&) = delete;

  void StartFirst(TaskRecord& record) const { startFirst_(&record); }
  void StartNext(TaskRecord& record) const { startNext_(&record); }
  void ExitTask() const { exitTask_(); }
  const std::string& Path() const { return path_; }

  // True when the library exports TaskCounts (the Linux library does).
  bool HasTaskCounts() const { return taskCounts_ != nullptr; }
  // The task's counts from TaskCounts; false when the library lacks it or
  // it refuses the call.
  bool ReadTaskCounts(TarveskTaskCounts& counts) const {
    return taskCounts_ != nullptr && taskCounts_(&counts, sizeof counts) == 0;
  }

  // True when the library exports TaskEndPoint (the Linux library does).
  bool HasTaskEndPoint() const { return taskEndPoint_ != nullptr; }
  // Where the task stood at its last write-back, from TaskEndPoint; false
  // when the library lacks it or has no written record.
  bool ReadTaskEndPoint(TarveskTaskEndPoint& point) const {
    return taskEndPoint_ != nullptr && taskEndPoint_(&point, sizeof point) == 0;
  }

  // True when a library of this path is still mapped after the last
  // TaskLibrary of it was destroyed (a fresh load would then see old state).
  static bool StillLoaded(const std::string& path);

 private:
  std::string path_;
  void* handle_ = nullptr;
  TarveskStartFunction startFirst_ = nullptr;
  TarveskStartFunction startNext_ = nullptr;
  TarveskExitFunction exitTask_ = nullptr;
  TarveskTaskCountsFunction taskCounts_ = nullptr;
  TarveskTaskEndPointFunction taskEndPoint_ = nullptr;
};

// Throws LibraryError unless path names a readable file.
void CheckLibraryFile(const std::string& path);

}  // namespace tarvesk::host
