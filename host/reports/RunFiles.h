// The files that report a set of runs: three plots and two tables.
//
//   error-norm.svg, functional.svg  history of each run, by iteration or
//                                   by flow solves, an end marker per run
//   roughness.svg                   reference and final roughness along
//                                   the reach
//   summary.csv                     one row per run: its result
//   history.csv                     one row per call of each run
#pragma once

#include <string>
#include <vector>

#include "RunResult.h"
#include "TaskRun.h"

namespace tarvesk::host {

enum class XAxis { Iterations, Solves };

struct ReportedRun {
  TaskResult task;
  RunResult result;
};

// Creates the directory when it is missing and checks that a file can be
// written in it, before any task runs. Throws UsageError.
void CheckOutputDirectory(const std::string& option, const std::string& dir);

// Writes the five files into dir (already checked) and returns their paths.
std::vector<std::string> WriteRunFiles(const std::string& dir, const std::vector<ReportedRun>& runs,
                                       const HostCurve& reference, XAxis xAxis);

// A CSV field in double quotes, inner quotes doubled.
std::string CsvQuote(const std::string& text);

std::string SummaryCsv(const std::vector<ReportedRun>& runs);
std::string HistoryCsv(const std::vector<ReportedRun>& runs);

}  // namespace tarvesk::host
