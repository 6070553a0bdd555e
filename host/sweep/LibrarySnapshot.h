// The task library of a sweep, read once: its bytes are copied into an
// anonymous in-memory file when the sweep starts, and every task of every
// worker loads that copy afresh. A library rebuilt, moved or overwritten
// while the sweep runs changes nothing that the sweep runs, and every
// result line names the library it ran on. (A library that finds its
// dependencies beside itself, by $ORIGIN, is loaded by its path instead.)
#pragma once

#include <string>

#include "SweepTask.h"

namespace tarvesk::host::sweep {

class LibrarySnapshot {
 public:
  // Throws LibraryError when the file cannot be read.
  explicit LibrarySnapshot(const std::string& path);
  ~LibrarySnapshot();
  LibrarySnapshot(const LibrarySnapshot&) = delete;
  LibrarySnapshot& operator=(const LibrarySnapshot&) = delete;

  // The path a worker loads the copy by (the copy's descriptor, which
  // every forked worker shares).
  const std::string& LoadPath() const { return loadPath_; }
  // {"path": the file as given, absolute; "size": bytes; "build_id": the
  // linker's build id in hex, or null for a file without one}.
  const Json& Identity() const { return identity_; }

 private:
  int fd_ = -1;
  std::string loadPath_;
  Json identity_;
};

// The GNU build id of an ELF shared object held in bytes, in hex; empty
// when the bytes hold none.
std::string BuildId(const std::string& bytes);

}  // namespace tarvesk::host::sweep
