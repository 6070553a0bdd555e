// LoadLibrary and friends through their wide (UTF-16) forms, so that a
// library or program in a folder of any name is found: the host keeps its
// paths as UTF-8 (Utf8Paths.h).
#include <windows.h>

#include <cctype>
#include <string>
#include <vector>

#include "SharedLibrary.h"
#include "Utf8Paths.h"

namespace tarvesk::host {

const char* const kTaskLibraryFile = "Tarvesk.dll";

namespace {

std::string Utf8FromWide(const wchar_t* text, std::size_t length) {
  return Utf8FromPath(std::filesystem::path(std::wstring(text, length)));
}

// text with every insert %1 replaced by path (%10 and up left alone).
std::string FillFileInsert(const std::string& text, const std::string& path) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "%1") == 0 && (i + 2 == text.size() || !std::isdigit(static_cast<unsigned char>(text[i + 2])))) {
      out += path;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The system's text for an error, with its insert %1 (the file, in texts
// such as "%1 is not a valid Win32 application.") filled with path.
std::string ErrorText(DWORD code, const std::string& path) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string s = n > 0 && text ? Utf8FromWide(text, n) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return FillFileInsert(s, Utf8FromPath(PathFromUtf8(path).lexically_normal()));
}

}  // namespace

void* OpenSharedLibrary(const std::string& path, std::string& why) {
  HMODULE module = LoadLibraryW(PathFromUtf8(path).c_str());
  if (module == nullptr) why = ErrorText(GetLastError(), path);
  return reinterpret_cast<void*>(module);
}

void* FindExport(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseSharedLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

bool SharedLibraryLoaded(const std::string& path) {
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, PathFromUtf8(path).c_str(), &module) != 0;
}

std::string ProgramDirectory() {
  // Long paths: grow the buffer until the name fits.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return ".";
    if (n < buffer.size()) return Utf8FromPath(std::filesystem::path(std::wstring(buffer.data(), n)).parent_path());
    if (buffer.size() >= 32768) return ".";
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tarvesk::host
