// File names as the host keeps them: UTF-8 text on every platform.
//
// On Linux a file name is bytes and UTF-8 text passes through unchanged. On
// Windows the narrow file functions read a name in the system's ANSI code
// page, which cannot spell most names a user types (Ω, 水) and misreads
// UTF-8 bytes; these helpers go through the wide (UTF-16) functions instead.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace tarvesk::host {

// The path that UTF-8 text names.
std::filesystem::path PathFromUtf8(const std::string& text);
// A path as UTF-8 text, with the platform's separators.
std::string Utf8FromPath(const std::filesystem::path& path);

// std::fopen for a UTF-8 name; nullptr with errno set when it fails.
std::FILE* OpenFile(const std::string& path, const char* mode);
// Moves from onto to, replacing a file already there; false with the
// system's reason in why when it fails.
bool ReplaceFile(const std::string& from, const std::string& to, std::string& why);
// Removes a file if it exists.
void RemoveFile(const std::string& path);

}  // namespace tarvesk::host
