/*
 * ReplaceFile and RemoveFile convert their names with PathFromUtf8 on every platform; OpenFile
 * does so only on Windows and hands the bytes to fopen elsewhere.
 */
#include "Utf8Paths.h"

#include <system_error>

#if defined(_WIN32)
#include <wchar.h>
#endif

namespace tarvesk::host {

namespace fs = std::filesystem;

fs::path PathFromUtf8(const std::string& text) { return fs::u8path(text); }

std::string Utf8FromPath(const fs::path& path) { return path.u8string(); }

std::FILE* OpenFile(const std::string& path, const char* mode) {
#if defined(_WIN32)
  // Modes are ASCII: widening each character is the conversion.
  std::wstring wideMode;
  for (const char* c = mode; *c != '\0'; ++c) wideMode += static_cast<wchar_t>(*c);
  return _wfopen(PathFromUtf8(path).c_str(), wideMode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

bool ReplaceFile(const std::string& from, const std::string& to, std::string& why) {
  std::error_code ec;
  // The error_code overload reports a failed move in ec instead of throwing.
  fs::rename(PathFromUtf8(from), PathFromUtf8(to), ec);
  if (ec) why = ec.message();
  return !ec;
}

// ec is dropped, so a missing file and a failed removal look the same to the caller.
void RemoveFile(const std::string& path) {
  std::error_code ec;
  fs::remove(PathFromUtf8(path), ec);
}

}  // namespace tarvesk::host
