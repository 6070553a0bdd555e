// The exit statuses of tarvesk and how a failure is reported.
#pragma once

#include <string>

namespace tarvesk::host {

inline constexpr int kConvergedStatus = 0;
inline constexpr int kStoppedStatus = 1;      // stopped with a message, failed to start, gradcheck disagrees
inline constexpr int kUsageStatus = 2;        // bad arguments or a library that cannot be loaded
inline constexpr int kCallLimitStatus = 3;    // --max-calls reached without a stop
inline constexpr int kInternalErrorStatus = 4;  // a fault of tarvesk itself (a file it cannot write, ...)

// The list of statuses, as --help shows it.
const char* ExitStatusHelp();

// "tarvesk: <message>" on stderr; with json also {"error": {...}} on stdout.
void ReportFailure(bool json, int status, const std::string& message);

}  // namespace tarvesk::host
