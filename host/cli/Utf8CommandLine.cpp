/*
 * Splits the process's wide command line, converts each argument to UTF-8 and points main's argc
 * and argv at the copies; the console switches to UTF-8 last.
 */
#include "Utf8CommandLine.h"

#include <windows.h>
#include <shellapi.h>

#include <filesystem>

#include "Utf8Paths.h"

namespace tarvesk::host {

Utf8CommandLine::Utf8CommandLine(int& argc, char**& argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return;  // keep the ANSI arguments
  for (int i = 0; i < count; ++i) arguments_.push_back(Utf8FromPath(std::filesystem::path(wide[i])));
  LocalFree(wide);
  // Taken only once arguments_ is complete, since a push_back that reallocates can move the
  // characters of short strings.
  for (std::string& a : arguments_) pointers_.push_back(a.data());
  pointers_.push_back(nullptr);
  argc = count;
  argv = pointers_.data();
  consoleCodePage_ = GetConsoleOutputCP();
  if (consoleCodePage_ != 0 && !SetConsoleOutputCP(CP_UTF8)) consoleCodePage_ = 0;
}

Utf8CommandLine::~Utf8CommandLine() {
  if (consoleCodePage_ != 0) SetConsoleOutputCP(consoleCodePage_);
}

}  // namespace tarvesk::host
