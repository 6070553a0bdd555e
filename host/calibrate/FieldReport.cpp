/*
 * Turns a finished calibration into a JSON object, CSV tables and SVG plots. FitAtGauges reduces
 * the residuals to figures for each gauge, which both JSON builders use, while StageChart draws
 * the same rows one by one. WriteCalibrationFiles does not build the JSON: it writes the object it
 * is given, so the caller must add any validation entry beforehand. Throughout, computed depths
 * are matched to observations by row index, so an Evaluation must be passed with the observations
 * it was computed for.
 */
#include "FieldReport.h"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "SvgChart.h"

namespace tarvesk::host {

namespace {

// JSON, fmt and the charts are fed doubles, so values are narrowed here. Differences are taken in
// Real first and narrowed afterwards, which keeps the digits that subtracting two nearly equal
// depths would lose.
double D(Real v) { return static_cast<double>(v); }

// A JSON number, or null where it is not finite (an undetermined sd).
nlohmann::ordered_json Num(Real v) {
  if (!std::isfinite(v)) return nullptr;
  return D(v);
}

// The roughness band is drawn within the bounds that a roughness can take.
constexpr double kBandLow = 0.0, kBandHigh = 0.1;

}  // namespace

// Residuals are computed minus observed, so a positive bias means the computed depth is too large.
// For residuals of 0.03 and -0.01 m the bias is 0.01, the rms is sqrt(0.001 / 2) = 0.0224 and the
// largest is 0.03. The largest is a magnitude and has lost its sign.
std::vector<GaugeFit> FitAtGauges(const field::Observations& obs, const field::Evaluation& e) {
  std::vector<GaugeFit> fits;
  for (Real g : obs.gauges) {
    GaugeFit f;
    f.km = D(g);
    double sum = 0, sumSq = 0;
    for (std::size_t i = 0; i < obs.rows.size(); ++i) {
      // The comparison is exact, so obs.gauges must hold the very values found in the rows; a
      // rounded copy would match nothing.
      if (obs.rows[i].km != g) continue;
      const double r = D(e.computed[i] - obs.rows[i].depth);
      ++f.count;
      sum += r;
      sumSq += r * r;
      f.largest = std::fmax(f.largest, std::fabs(r));
    }
    // A gauge without rows is left out, which also avoids dividing by zero. The result can
    // therefore be shorter than obs.gauges and must not be indexed by gauge number.
    if (f.count == 0) continue;
    f.bias = sum / f.count;
    f.rms = std::sqrt(sumSq / f.count);
    fits.push_back(f);
  }
  return fits;
}

nlohmann::ordered_json ValidationJson(const field::Observations& obs, const field::Evaluation& e) {
  nlohmann::ordered_json v;
  v["observations"] = obs.file;
  // Half the sum of squares over the first observationRows residuals only, so that any entries
  // after them do not count. Residuals of 1 and -2 give 0.5 * (1 + 4) = 2.5.
  v["cost"] = D(0.5L * [&] {
    Real s = 0;
    for (int i = 0; i < e.observationRows; ++i) s += e.residuals[i] * e.residuals[i];
    return s;
  }());
  v["fit"] = nlohmann::ordered_json::array();
  for (const GaugeFit& f : FitAtGauges(obs, e)) {
    v["fit"].push_back({{"gauge_km", f.km}, {"observations", f.count}, {"rms_m", f.rms}, {"bias_m", f.bias},
                        {"largest_m", f.largest}});
  }
  v["volume_balance"] = {{"stored_m3", D(e.solution.volume.stored)},
                         {"carried_m3", D(e.solution.volume.carried)},
                         {"error_m3", D(e.solution.volume.error)},
                         {"relative_to_inflow", D(e.solution.volume.relative)}};
  return v;
}

nlohmann::ordered_json ResultJson(const field::Reach& reach, const field::Observations& obs,
                                  const field::CalibrationResult& r, const field::CalibrationOptions& options) {
  const int P = reach.Parameters();
  nlohmann::ordered_json j;
  j["reach"] = reach.file;
  j["observations"] = obs.file;
  j["success"] = r.success;
  j["status"] = r.status;
  j["message"] = r.message;
  j["converged"] = r.converged;
  j["warnings"] = r.warnings;
  j["cost"] = D(r.cost);
  j["x"] = nlohmann::ordered_json::array();
  for (Real v : r.x) j["x"].push_back(D(v));
  // An ordered_json object keeps its members in a vector, so adding a key to j can move the
  // others. This reference, like corr and id below, is valid only until the next new key of j, so
  // finish with each before starting another section.
  auto& params = j["parameters"] = nlohmann::ordered_json::array();
  for (int i = 0; i < P; ++i) {
    // The casts to bool make these two entries true or false in the JSON, whatever element type
    // the result stores them in.
    nlohmann::ordered_json p{{"name", reach.parameterNames[i]},
                             {"estimate", D(r.x[i])},
                             {"sd", Num(r.id.sd[i])},
                             {"lower", D(reach.lower[i])},
                             {"upper", D(reach.upper[i])},
                             {"at_bound", static_cast<bool>(r.atBound[i])},
                             {"determined", static_cast<bool>(r.determined[i])}};
    // With a prior, its linearised bias beside the sd: an sd alone would
    // understate the error of a regularised estimate.
    if (r.priorWeight > 0) p["prior_bias"] = D(r.bias[i]);
    // Parameter i belongs to zone i when the reach is split into zones, and otherwise to a single
    // point along it, so a reader of the JSON finds either a km range or one km.
    if (reach.parametrisation == field::Parametrisation::kZones) {
      p["from_km"] = D(reach.zones[i].fromKm);
      p["to_km"] = D(reach.zones[i].toKm);
    } else {
      p["km"] = D(reach.ParameterKm(i));
    }
    params.push_back(p);
  }
  auto& corr = j["correlation"] = nlohmann::ordered_json::array();
  for (int a = 0; a < P; ++a) {
    nlohmann::ordered_json row = nlohmann::ordered_json::array();
    for (int b = 0; b < P; ++b) {
      // The covariance is a flat P by P array stored row by row. A covariance of 2e-6 with sds of
      // 0.002 and 0.004 gives 2e-6 / 8e-6 = 0.25. Where an sd is infinite or zero the quotient may
      // not be finite, and Num then writes null.
      const Real c = r.id.covariance[static_cast<std::size_t>(a) * P + b] / (r.id.sd[a] * r.id.sd[b]);
      row.push_back(Num(c));
    }
    corr.push_back(row);
  }
  auto& id = j["identifiability"];
  id["singular_values"] = nlohmann::ordered_json::array();
  for (Real s : r.id.singularValues) id["singular_values"].push_back(D(s));
  id["vectors"] = nlohmann::ordered_json::array();
  for (int c = 0; c < P; ++c) {
    nlohmann::ordered_json v = nlohmann::ordered_json::array();
    // Vector c is column c of the flat array, so the index steps by P: with P = 3 and c = 1 it
    // reads entries 1, 4 and 7. Each vector is written as one JSON row, in the same order as
    // singular_values.
    for (int i = 0; i < P; ++i) v.push_back(D(r.id.vectors[static_cast<std::size_t>(i) * P + c]));
    id["vectors"].push_back(v);
  }
  id["rank"] = r.id.rank;
  id["rank_threshold"] = D(field::kRankThreshold);
  id["condition"] = Num(r.id.condition);
  id["noise_m"] = D(reach.noise);
  j["fit"] = nlohmann::ordered_json::array();
  for (const GaugeFit& f : FitAtGauges(obs, r.at)) {
    j["fit"].push_back({{"gauge_km", f.km}, {"observations", f.count}, {"rms_m", f.rms}, {"bias_m", f.bias},
                        {"largest_m", f.largest}});
  }
  // The limits stand beside the last values reached, so that the two can be compared without
  // running the calibration again.
  j["stopping_rule"] = {{"ftol", D(options.ftol)},
                        {"xtol", D(options.xtol)},
                        {"gtol", D(options.gtol)},
                        {"max_iterations", options.maxIterations},
                        {"last_cost_fall", D(r.lastCostFall)},
                        {"last_step", D(r.lastStep)},
                        {"gradient_measure", D(r.gradientMeasure)}};
  j["iterations"] = r.iterations;
  j["jacobian_solves"] = r.jacobianSolves;
  j["prior_weight"] = D(r.priorWeight);
  j["prior_rule"] = r.priorRule;
  const field::ReachSolution& s = r.at.solution;
  j["time_step_s"] = D(s.timeStep);
  j["largest_courant"] = D(s.largestCourant);
  j["initial_state"] = reach.initial == field::InitialState::kTwin ? "twin" : "equilibrium";
  if (reach.initial == field::InitialState::kEquilibrium) {
    // Newton's method on one level, or levels marched where it fails.
    j["equilibrium"] = s.equilibriumLevels == 0 ? nlohmann::ordered_json{{"by", "newton"}}
                                                : nlohmann::ordered_json{{"by", "marching"}, {"levels", s.equilibriumLevels}};
  }
  j["volume_balance"] = {{"stored_m3", D(s.volume.stored)},
                         {"carried_m3", D(s.volume.carried)},
                         {"error_m3", D(s.volume.error)},
                         {"relative_to_inflow", D(s.volume.relative)}};
  return j;
}

namespace {

// Builds one chart from the rows of each gauge. As a stage chart it has two series for a gauge,
// observed points and a computed line; as a residual chart it has one series of points.
Chart StageChart(const field::Observations& obs, const field::Evaluation& e, const std::string& title, bool residuals) {
  Chart c;
  c.title = title;
  c.x.label = "time (h)";
  c.y.label = residuals ? "computed - observed depth (cm)" : "depth (m)";
  int g = 0;
  for (Real gauge : obs.gauges) {
    Series observed, computed;
    observed.label = fmt::format("observed, km {:g}", D(gauge));
    observed.id = fmt::format("observed-{:g}", D(gauge));
    computed.label = fmt::format(residuals ? "residual, km {:g}" : "computed, km {:g}", D(gauge));
    computed.id = fmt::format(residuals ? "residual-{:g}" : "computed-{:g}", D(gauge));
    // Both series of a gauge share a colour, and g moves on once for each gauge, so a gauge has
    // the same colour in the stage and residual charts.
    observed.color = computed.color = SeriesColor(g);
    observed.line = false;
    observed.marker = Marker::Circle;
    computed.lineWidth = 1.8;
    if (residuals) {
      computed.line = false;
      computed.marker = Marker::Circle;
    }
    for (std::size_t i = 0; i < obs.rows.size(); ++i) {
      if (obs.rows[i].km != gauge) continue;
      // Times are plotted in hours, so 5400 s is drawn at 1.5. Residuals are plotted in
      // centimetres, so 0.012 m is drawn at 1.2.
      const double t = D(obs.rows[i].time) / 3600;
      if (residuals) {
        computed.x.push_back(t);
        computed.y.push_back(D(e.computed[i] - obs.rows[i].depth) * 100);
      } else {
        observed.x.push_back(t);
        observed.y.push_back(D(obs.rows[i].depth));
        computed.x.push_back(t);
        computed.y.push_back(D(e.computed[i]));
      }
    }
    // In a residual chart the observed series has received no points, so it is not added.
    if (!residuals) c.series.push_back(observed);
    c.series.push_back(computed);
    ++g;
  }
  return c;
}

}  // namespace

// Creates the directory if needed, then writes the files one at a time. An exception leaves the
// files already written in place and passes to the caller. Both validation pointers must be set
// for the validation plot to be drawn; either one null skips it.
void WriteCalibrationFiles(const std::string& dir, const field::Reach& reach, const field::Observations& obs,
                           const field::CalibrationResult& r, const nlohmann::ordered_json& json,
                           const field::Observations* validation, const field::Evaluation* validated) {
  std::filesystem::create_directories(dir);
  const std::filesystem::path d(dir);
  WriteFileAtomically((d / "result.json").string(), json.dump(2) + "\n");
  const int P = reach.Parameters();
  std::string params = "name,estimate,sd,lower,upper,at_bound,determined\n";
  for (int i = 0; i < P; ++i) {
    // An sd that is not finite is written as inf here, whereas result.json has null for it, since
    // JSON has no infinity.
    params += fmt::format("{},{:.10g},{},{:g},{:g},{},{}\n", reach.parameterNames[i], D(r.x[i]),
                          std::isfinite(r.id.sd[i]) ? fmt::format("{:.6g}", D(r.id.sd[i])) : "inf", D(reach.lower[i]),
                          D(reach.upper[i]), r.atBound[i] ? "true" : "false", r.determined[i] ? "true" : "false");
  }
  WriteFileAtomically((d / "parameters.csv").string(), params);
  std::string fit = "gauge_km,time_s,observed_m,computed_m,residual_m\n";
  for (std::size_t i = 0; i < obs.rows.size(); ++i) {
    fit += fmt::format("{:g},{:.10g},{:.6f},{:.6f},{:.6f}\n", D(obs.rows[i].km), D(obs.rows[i].time),
                       D(obs.rows[i].depth), D(r.at.computed[i]), D(r.at.computed[i] - obs.rows[i].depth));
  }
  WriteFileAtomically((d / "fit.csv").string(), fit);

  Chart stage = StageChart(obs, r.at, "Observed and computed depth at each gauge", false);
  stage.subtitle = reach.file;
  WriteFileAtomically((d / "stage.svg").string(), RenderSvg(stage));
  Chart residuals = StageChart(obs, r.at, "Residuals at each gauge", true);
  WriteFileAtomically((d / "residuals.svg").string(), RenderSvg(residuals));
  if (validation != nullptr && validated != nullptr) {
    Chart v = StageChart(*validation, *validated, "Validation: the calibrated roughness on a second event", false);
    v.subtitle = validation->file;
    WriteFileAtomically((d / "validation.svg").string(), RenderSvg(v));
  }

  // The roughness along the reach with its band of two posterior sd,
  // clipped to what a roughness can be.
  Chart rough;
  rough.title = "Roughness along the reach, with two posterior standard deviations";
  rough.x.label = "distance from the upstream end (km)";
  rough.y.label = "Manning's n (s m^-1/3)";
  // The axis is fixed to the same limits that the band is clipped to, so the band never leaves the
  // plot.
  rough.y.min = kBandLow;
  rough.y.max = kBandHigh;
  Series estimate, low, high;
  estimate.label = "estimate";
  estimate.id = "estimate";
  estimate.color = SeriesColor(0);
  estimate.lineWidth = 2.2;
  low.label = "estimate - 2 sd";
  low.id = "band-low";
  high.label = "estimate + 2 sd";
  high.id = "band-high";
  low.color = high.color = SeriesColor(1);
  low.dash = high.dash = "6 4";
  bool clipped = false;
  // A point of the curve and its band: the estimate and sd of parameter i at km.
  auto add = [&](double km, Real value, Real sd) {
    estimate.x.push_back(km);
    estimate.y.push_back(D(value));
    // A value of 0.03 with an sd of 0.01 gives a band from 0.01 to 0.05. With an sd of 0.04 it
    // would run from -0.05 to 0.11, so it is drawn from 0 to 0.1 and the note is added. An sd that
    // is not finite fills the whole band, but does not set clipped by itself, as the limits are
    // only reached and not passed.
    const double lo = std::isfinite(sd) ? D(value - 2 * sd) : kBandLow;
    const double hi = std::isfinite(sd) ? D(value + 2 * sd) : kBandHigh;
    if (lo < kBandLow || hi > kBandHigh) clipped = true;
    low.x.push_back(km);
    high.x.push_back(km);
    low.y.push_back(std::fmax(lo, kBandLow));
    high.y.push_back(std::fmin(hi, kBandHigh));
  };
  if (reach.parametrisation == field::Parametrisation::kZones) {
    // Each zone a step over its km range.
    for (int i = 0; i < P; ++i) {
      // Two points with the same value make the flat part of the step. Zones of 0 to 5 and 5 to 12
      // km give points at 0, 5, 5 and 12, so the jump at 5 is vertical.
      add(D(reach.zones[i].fromKm), r.x[i], r.id.sd[i]);
      add(D(reach.zones[i].toKm), r.x[i], r.id.sd[i]);
    }
  } else {
    for (int j = 0; j < P; ++j) add(D(reach.ParameterKm(j)), r.x[j], r.id.sd[j]);
  }
  // The series are copied into the chart, so this must follow the last call of add; points added
  // later would not be drawn. The clipped flag is also final only now.
  rough.series = {estimate, low, high};
  if (clipped) rough.notes.push_back("the band is clipped to 0 - 0.1 where it reaches beyond");
  WriteFileAtomically((d / "roughness.svg").string(), RenderSvg(rough));

  Chart sv;
  sv.title = "What the gauges see: singular values of the Jacobian";
  sv.x.label = "singular value number";
  sv.y.label = "singular value (m per s m^-1/3)";
  sv.y.logarithmic = true;
  Series values;
  values.label = "singular value";
  values.id = "singular-values";
  values.color = SeriesColor(0);
  values.marker = Marker::Circle;
  for (int c = 0; c < P; ++c) {
    values.x.push_back(c + 1);
    values.y.push_back(D(r.id.singularValues[c]));
  }
  // A combination whose singular value s gives an sd of noise / s beyond
  // the largest sd of a determined parameter (of the first parameter's
  // bounds) is not determined by the gauges.
  Series floor;
  floor.label = "noise / largest determined sd";
  floor.id = "determined-above";
  floor.color = "#888888";
  floor.dash = "6 4";
  // With a noise of 0.02 and a largest determined sd of 0.01 the line lies at 2. A singular value
  // of 1 is below it, as its sd would be 0.02 / 1 = 0.02.
  const double limit = D(reach.noise / field::LargestDeterminedStd(reach, 0));
  floor.x = {1, static_cast<double>(P)};
  floor.y = {limit, limit};
  // An unseen point a decade below the line, so that the axis shows it.
  Series room;
  room.id = "axis-room";
  room.line = false;
  room.inLegend = false;
  room.x = {1};
  room.y = {limit / 10};
  sv.series = {values, floor, room};
  sv.notes.push_back(fmt::format("rank {} of {}", r.id.rank, P));
  sv.notes.push_back("below the grey line: not determined");
  WriteFileAtomically((d / "identifiability.svg").string(), RenderSvg(sv));

  // The singular vectors: the combinations of the parameters that the
  // gauges determine, from the best to the worst.
  Chart vectors;
  vectors.title = "What the gauges see: the singular vectors";
  vectors.x.label = "parameter";
  vectors.y.label = "component";
  // Singular vectors have unit length, so no component lies outside -1 to 1, and the fixed axis
  // keeps plots of different runs comparable.
  vectors.y.min = -1;
  vectors.y.max = 1;
  // The ticks start at 1 to meet the x values of i + 1 used for the points below; change both
  // together or the names will stand beside the wrong components.
  for (int i = 0; i < P; ++i) vectors.x.ticks.push_back({i + 1, reach.parameterNames[i]});
  // At most eight vectors are drawn, to keep the plot readable. With P = 12 the last four are
  // missing here, but result.json holds them all.
  for (int c = 0; c < P && c < 8; ++c) {
    Series v;
    v.label = fmt::format("{}: s = {:.3g}", c + 1, D(r.id.singularValues[c]));
    v.id = fmt::format("vector-{}", c + 1);
    v.color = SeriesColor(c);
    v.marker = SeriesMarker(c);
    for (int i = 0; i < P; ++i) {
      v.x.push_back(i + 1);
      v.y.push_back(D(r.id.vectors[static_cast<std::size_t>(i) * P + c]));
    }
    vectors.series.push_back(v);
  }
  WriteFileAtomically((d / "singular-vectors.svg").string(), RenderSvg(vectors));
}

}  // namespace tarvesk::host
