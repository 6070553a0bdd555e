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

#include "ResultObject.h"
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

// Writes the five files into dir (already checked) and returns their paths;
// summary.csv ends with extraSummaryRows (LeastSquaresSummaryRow lines).
std::vector<std::string> WriteRunFiles(const std::string& dir, const std::vector<ReportedRun>& runs,
                                       const HostCurve& reference, XAxis xAxis,
                                       const std::string& extraSummaryRows = "");

// A CSV field in double quotes, inner quotes doubled.
std::string CsvQuote(const std::string& text);

std::string SummaryCsv(const std::vector<ReportedRun>& runs);
// A least-squares solve's line of summary.csv, under the same header: no
// method code, no library calls, no initial error norm, named by name.
std::string LeastSquaresSummaryRow(const std::string& name, const LeastSquaresFacts& facts);
std::string HistoryCsv(const std::vector<ReportedRun>& runs);

}  // namespace tarvesk::host
