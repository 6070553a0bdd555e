// tarvesk calibrate REACH.toml OBS.csv: the roughness parameters of the
// reach from the observed depths, with their posterior sd and
// correlations, what the gauges see, and the fit at every gauge.
// --validate OBS2.csv runs the calibrated roughness on a second event.

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "ExitStatus.h"
#include "FieldCommands.h"
#include "FieldReport.h"
#include "field/Calibration.h"
#include "field/InputError.h"
#include "field/ReachFile.h"

namespace tarvesk::host {

namespace {

// A string stays empty when its option is not given, and Calibrate tests for that: an empty
// validate skips the second event, an empty validateReach reuses the first reach, and an empty out
// writes no files.
struct CalibrateOptions {
  std::string reach, observations, validate, validateReach, out;
  bool json = false, quiet = false;
};

// Reads and checks both events before the fit starts, so that a bad validation file is reported
// before any time is spent on solving. The files are written next and the result is printed last.
// The value returned is a status constant from ExitStatus.h.
int Calibrate(const CalibrateOptions& o) {
  using namespace field;
  Reach reach, event;
  Observations obs, second;
  try {
    reach = ReadReach(o.reach);
    // The start time of the reach goes into reading the observations, so the reach must be read
    // first; the second event uses its own start time in the same way.
    obs = ReadObservations(o.observations, reach.startTime);
    CheckAgainstReach(obs, reach);
    if (!o.validate.empty()) {
      // The second event: its own reach file (its inflow and time), with
      // the same roughness parameters.
      event = o.validateReach.empty() ? reach : ReadReach(o.validateReach);
      // The second run takes result.x as it stands, index by index, so both reaches must have the
      // same number of parameters and the same map from them.
      if (event.Parameters() != reach.Parameters() || event.map != reach.map) {
        throw InputError(event.file, 0, "roughness", "the second event's roughness parameters differ from the reach's");
      }
      second = ReadObservations(o.validate, event.startTime);
      CheckAgainstReach(second, event);
    }
  } catch (const InputError& e) {
    ReportFailure(o.json, kUsageStatus, e.what());
    return kUsageStatus;
  }
  CalibrationOptions options;
  if (!o.quiet) {
    // Progress goes to stderr, which keeps stdout clear for the JSON. The L in these formats and
    // those below needs Real to be long double.
    options.progress = [](int iteration, Real cost, Real step) {
      std::fprintf(stderr, "calibrate: iteration %d, cost %.6Lg, step %.3Lg\n", iteration, cost, step);
    };
  }
  CalibrationResult result;
  // False here means there is no result to report, only a message. A run that returns true may
  // still have success unset, and that one is reported in full and told apart by the exit status
  // at the end.
  if (!field::Calibrate(reach, obs, options, result)) {
    ReportFailure(o.json, kUsageStatus, reach.file + ": " + result.message);
    return kUsageStatus;
  }
  nlohmann::ordered_json json = ResultJson(reach, obs, result, options);
  std::unique_ptr<Evaluation> validated;
  if (!o.validate.empty()) {
    validated = std::make_unique<Evaluation>();
    // A failed second run does not end the command. Its message is copied into the JSON before the
    // reset frees it, and the null pointer then tells WriteCalibrationFiles to draw no validation
    // plot.
    if (!Evaluate(event, second, result.x, false, *validated)) {
      json["validation"] = {{"observations", second.file}, {"error", validated->solution.message}};
      validated.reset();
    } else {
      json["validation"] = ValidationJson(second, *validated);
    }
  }
  // Writing comes after the validation entry is added, so result.json holds it too, and before
  // printing, so a failed write reports only the failure.
  try {
    if (!o.out.empty()) {
      WriteCalibrationFiles(o.out, reach, obs, result, json, validated ? &second : nullptr, validated.get());
    }
  } catch (const std::exception& e) {
    ReportFailure(o.json, kInternalErrorStatus, e.what());
    return kInternalErrorStatus;
  }
  if (o.json) {
    std::printf("%s\n", json.dump(2).c_str());
  } else {
    std::printf("%s\n", result.message.c_str());
    std::printf("%-12s %12s %12s\n", "parameter", "estimate", "sd");
    for (int i = 0; i < reach.Parameters(); ++i) {
      // The string from fmt::format is a temporary that lives until this printf call ends, so its
      // c_str can be used here but not kept.
      std::printf("%-12s %12.6Lf %12s%s\n", reach.parameterNames[i].c_str(), result.x[i],
                  std::isfinite(result.id.sd[i]) ? fmt::format("{:.6f}", static_cast<double>(result.id.sd[i])).c_str()
                                                 : "unbounded",
                  result.determined[i] ? "" : "  not determined");
    }
    std::printf("singular values:");
    for (Real s : result.id.singularValues) std::printf(" %.3Lg", s);
    std::printf("  (rank %d)\n", result.id.rank);
    for (const GaugeFit& f : FitAtGauges(obs, result.at)) {
      std::printf("gauge km %-8g rms %.4f m  bias %+.4f m  (%d observations)\n", f.km, f.rms, f.bias, f.count);
    }
    std::printf("volume balance: %.3Lg m3, %.3Lg of the inflow\n", result.at.solution.volume.error,
                result.at.solution.volume.relative);
    for (const std::string& w : result.warnings) std::printf("warning: %s\n", w.c_str());
    // The fit is present only when the second run succeeded; otherwise the entry holds an error in
    // its place, or there is no entry at all.
    if (json.contains("validation") && json["validation"].contains("fit")) {
      for (const auto& f : json["validation"]["fit"]) {
        std::printf("validation gauge km %-8g rms %.4f m  bias %+.4f m\n", f["gauge_km"].get<double>(),
                    f["rms_m"].get<double>(), f["bias_m"].get<double>());
      }
    }
  }
  return result.success ? kConvergedStatus : kStoppedStatus;
}

}  // namespace

std::function<int()> AddCalibrateCommand(CLI::App* cmd) {
  // CLI11 keeps references to these fields and fills them while parsing, after this function has
  // returned. The returned lambda shares ownership of the options, so it must be kept until
  // parsing is done.
  auto o = std::make_shared<CalibrateOptions>();
  cmd->add_option("reach", o->reach, "the reach file (TOML)")->required();
  cmd->add_option("observations", o->observations, "the observed depths (CSV: gauge_km, time_s or time, depth_m, sd_m)")
      ->required();
  cmd->add_option("--validate", o->validate, "observations of a second event, run with the calibrated roughness");
  cmd->add_option("--validate-reach", o->validateReach,
                  "the reach file of the second event (its inflow and time; default: the reach)");
  cmd->add_option("--out", o->out, "directory for result.json, parameters.csv, fit.csv and the plots");
  cmd->add_flag("--json", o->json, "print the result as JSON");
  cmd->add_flag("--quiet", o->quiet, "no progress lines");
  return [o] { return Calibrate(*o); };
}

}  // namespace tarvesk::host
