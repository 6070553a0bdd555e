// What a calibration writes: the result as JSON, the estimates and the fit
// as CSV, and the plots (stage at each gauge, residuals, roughness along
// the reach with its band, identifiability).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "field/Calibration.h"

namespace tarvesk::host {

struct GaugeFit {
  double km = 0;
  int count = 0;
  double rms = 0, bias = 0, largest = 0;  // m
};
std::vector<GaugeFit> FitAtGauges(const field::Observations& obs, const field::Evaluation& e);

nlohmann::ordered_json ResultJson(const field::Reach& reach, const field::Observations& obs,
                                  const field::CalibrationResult& result, const field::CalibrationOptions& options);
nlohmann::ordered_json ValidationJson(const field::Observations& obs, const field::Evaluation& e);

// result.json, parameters.csv, fit.csv and the four plots into dir.
void WriteCalibrationFiles(const std::string& dir, const field::Reach& reach, const field::Observations& obs,
                           const field::CalibrationResult& result, const nlohmann::ordered_json& json,
                           const field::Observations* validation, const field::Evaluation* validated);

}  // namespace tarvesk::host
