// Loading a shared library at run time, on POSIX (dlopen) and on Windows
// (LoadLibrary): the few calls the host needs, one implementation file per
// platform.
#pragma once

#include <string>

namespace tarvesk::host {

// File name of the task library on this platform.
extern const char* const kTaskLibraryFile;

// The loaded library, or nullptr with the system's reason in why.
void* OpenSharedLibrary(const std::string& path, std::string& why);
// The address of an exported function, or nullptr.
void* FindExport(void* library, const char* name);
void CloseSharedLibrary(void* library);
// True when a library of this path is mapped in the process.
bool SharedLibraryLoaded(const std::string& path);

// The directory of the running program ("." if it cannot be told).
std::string ProgramDirectory();

}  // namespace tarvesk::host
