// tarvesk sweep report: a table per method and SVG plots of a results file.
#pragma once

#include <string>
#include <vector>

namespace tarvesk::host::sweep {

struct ReportOptions {
  std::string results;
  std::string out = "sweep-report";
  std::string plan;  // the plan of the results: only its tasks are reported, and those without a line named
};

int SweepReport(const ReportOptions& options);

// Quantile q (0..1) of the values by linear interpolation between the
// order statistics; NaN for no values.
double Quantile(std::vector<double> values, double q);

}  // namespace tarvesk::host::sweep
