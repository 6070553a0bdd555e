// The command line as UTF-8 text on Windows.
//
// The argv that a Windows program's main receives is in the ANSI code page:
// a folder name such as "résultats" arrives as other bytes and "Ω-out" as
// "O-out". The program reads its arguments from the wide (UTF-16) command
// line instead and keeps them as UTF-8, as on Linux; what it prints to a
// console is shown as UTF-8 too.
#pragma once

#include <string>
#include <vector>

namespace tarvesk::host {

class Utf8CommandLine {
 public:
  // Replaces argc and argv by the UTF-8 arguments, which live as long as
  // this object, and shows UTF-8 on the console until then.
  Utf8CommandLine(int& argc, char**& argv);
  // Gives the console back its code page.
  ~Utf8CommandLine();
  Utf8CommandLine(const Utf8CommandLine&) = delete;
  Utf8CommandLine& operator=(const Utf8CommandLine&) = delete;

 private:
  std::vector<std::string> arguments_;
  std::vector<char*> pointers_;
  unsigned consoleCodePage_ = 0;  // 0: no console, or left alone
};

}  // namespace tarvesk::host
