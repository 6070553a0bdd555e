// tarvesk design: the observation design of one reference (gauges, levels,
// noise, regularisation), what its observations can tell at the reference
// (the singular values and vectors of the exact residual Jacobian, the
// linearised posterior standard deviation of every node), and, with
// --solve, the Levenberg-Marquardt solve in 80-bit reals from the initial
// guess. It prints the table and, with --out, writes the plots.
//
// The unit is reached through the model library's C API, as the Python
// package reaches it: the model is set up as a task's first call sets it
// up; the sensitivities come from the flow solver run in dual numbers,
// beside the task and never through its record. What the data determine of
// the estimate is the model library's verdict, the one Python gives.

#include "DesignCommand.h"

#include <fmt/format.h>

#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "CurveRoughness.h"
#include "ExitStatus.h"
#include "Inputs.h"
#include "LeastSquaresHistory.h"
#include "ResultObject.h"
#include "RunFiles.h"
#include "SvgChart.h"
#include "ModelSession.h"
#include "Units2/flow/ChannelConstants.h"
#include "Units2/kernels/GridKernels.h"
#include "design/Identifiability.h"
#include "design/LeastSquares.h"

namespace tarvesk::host {

namespace {

// Values stay as the text typed until DesignCommand runs; DesignOf and NonNegativeReal then turn
// them into numbers, so a bad value ends in a UsageError that names its option. The initialisers
// are the defaults the help shows.
struct DesignOptions {
  OutputOptions output;
  std::string curve = "varied";
  std::string gauges = "ends";
  std::string levels = "all";
  std::string noise = "0";
  std::string seed = "1";
  std::string sigma;  // empty: the design's noise, or the default
  std::string priorWeight = "0";
  std::string smoothingWeight = "0";
  bool solve = false;
  // The option's IsMember check admits two names, so DesignCommand tests for the tied one and
  // treats anything else as free.
  std::string problem = kFreeProblem.name;
};

// "ends", "all" or a list of indices 0..count-1, each at most once.
std::array<bool, 32> ParseIndexSet(const std::string& option, const std::string& text, int count) {
  // The set has 32 slots whatever count is, so count must not exceed 32; slots from count on stay
  // false. Both callers (13 nodes, 22 levels) fit.
  std::array<bool, 32> set{};
  // "ends" is a word of --gauges only. For --levels it falls through to the list below and is
  // refused there as not an index.
  if (text == "all" || (text == "ends" && option == "--gauges")) {
    // With "all" the text comparison holds for every i; with "ends" only the first and last are
    // set, nodes 0 and 12 of 13.
    for (int i = 0; i < count; ++i) set[i] = text == "all" || i == 0 || i == count - 1;
    return set;
  }
  std::stringstream items(text);
  std::string item;
  int taken = 0;
  while (std::getline(items, item, ',')) {
    char* end = nullptr;
    const long value = std::strtol(item.c_str(), &end, 10);
    // strtol reads an empty item as 0 with nothing left over, so without the explicit test "0,,4"
    // would pass as a second 0. A leftover character refuses "4x", and a number too large for long
    // is clamped to a value that still fails the upper bound. This must come before set[value] is
    // touched.
    if (item.empty() || *end != '\0' || value < 0 || value >= count) {
      throw UsageError(fmt::format("{}: '{}' is not an index 0..{}", option, item, count - 1));
    }
    if (set[value]) throw UsageError(fmt::format("{}: {} is given twice", option, value));
    set[value] = true;
    ++taken;
  }
  // Only an empty text gets here: getline then yields no item, while a lone comma yields an empty
  // one, refused above.
  if (taken == 0) throw UsageError(option + ": no index given");
  return set;
}

// A real from 0 to the largest 64-bit real, which the report shows it as:
// a larger extended real would read "inf".
long double NonNegativeReal(const std::string& option, const std::string& text) {
  const long double v = ParseReal(option, text);
  constexpr long double kLargest = std::numeric_limits<double>::max();
  // Written as a negated range so that a NaN, for which both comparisons are false, is refused as
  // well.
  if (!(v >= 0 && v <= kLargest)) {
    // substr(2) drops the two dashes, so --noise reads "0 <= noise <= ..." in the message.
    throw UsageError(fmt::format("{}: {} is outside 0 <= {} <= {}", option, text, option.substr(2),
                                 static_cast<double>(kLargest)));
  }
  return v;
}

// Decimal digits only, 0 to 2^64 - 1: no sign, no 0x10, no 1e3 (the option
// parser would wrap -1 to 2^64 - 1 and read 0x10 as 16).
std::uint64_t SeedOf(const std::string& text) {
  const std::string t = Trimmed(text);
  // Built before any check because the three refusals below share it.
  const std::string why = fmt::format("--seed: '{}' is not a whole number from 0 to {}", t,
                                      std::numeric_limits<std::uint64_t>::max());
  if (t.empty()) throw UsageError(why);
  std::uint64_t value = 0;
  for (char c : t) {
    // The cast matters where char is signed: isdigit is undefined for negative values other than
    // EOF.
    if (!std::isdigit(static_cast<unsigned char>(c))) throw UsageError(why);
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. For
    // 18446744073709551615 the last step has value 1844674407370955161 and digit 5, and (max - 5)
    // / 10 equals that value, so it passes; with a last digit of 6 the bound drops to ...160 and
    // the number is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) throw UsageError(why);
    value = value * 10 + digit;
  }
  return value;
}

// The model library's design of the options: the system's, with the
// options' gauges, levels, noise and regularisation towards the initial
// guess.
TarveskDesign DesignOf(const DesignOptions& o) {
  TarveskDesign d;
  // Fills every field before the options overwrite some of them. A failure here is not the user's
  // doing, hence a runtime_error and not a UsageError.
  if (TarveskDesignDefault(&d, sizeof d) != TARVESK_MODEL_OK) throw std::runtime_error("the model library's design");
  const auto gauges = ParseIndexSet("--gauges", o.gauges, kNodeCount);
  const auto levels = ParseIndexSet("--levels", o.levels, kLevelCount);
  // The C struct holds its flags as bytes, so the bools are written as 1 or 0; IndexList reads
  // them back in that form.
  for (int j = 0; j < kNodeCount; ++j) d.gauges[j] = gauges[j] ? 1 : 0;
  for (int k = 0; k < kLevelCount; ++k) d.levels[k] = levels[k] ? 1 : 0;
  d.noise = NonNegativeReal("--noise", o.noise);
  d.seed = SeedOf(o.seed);
  d.priorWeight = NonNegativeReal("--prior-weight", o.priorWeight);
  // The prior is uniform: each node is pulled towards the same initial guess. It is set even when
  // the prior weight is 0.
  for (long double& n : d.prior) n = TheModelConstants().initialGuess;
  d.smoothingWeight = NonNegativeReal("--smoothing-weight", o.smoothingWeight);
  return d;
}

// The reverse of ParseIndexSet: flags at 0 and 12 give "0,12", and an empty set gives "".
// PrintJson puts brackets round the text and parses it as a JSON array, so it must stay plain
// integers and commas.
std::string IndexList(const std::uint8_t* set, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (set[i]) text += (text.empty() ? "" : ",") + std::to_string(i);
  }
  return text;
}

double Km(int j) { return static_cast<double>(channel::NodePosition(j)) / 1000; }

// All that the printers and WritePlots read. DesignCommand fills the design, the reference and the
// analysis on every successful run, but the fields from problem down to warnings only with
// --solve, so readers must test solved first.
struct Report {
  TarveskDesign design;
  NodeVector reference{};
  std::size_t rows = 0;
  Real noise = 0;  // of the posterior
  // Taken at the reference on the free problem, even when --solve works on the tied one. The
  // analysis at the estimate is used for the verdict and is not stored here.
  design::Identifiability id;
  // Says that the solve ran to an end, not that it converged; Succeeded tells the latter.
  bool solved = false;
  std::string problem;
  design::LeastSquaresResult solve;
  Real errorNorm = 0;
  // What the data determine of the estimate, at the design's noise, on the
  // problem solved.
  std::array<bool, kNodeCount> determined{};
  // One entry for each line of the library's determination text; empty means that the data
  // determine the estimate at every node.
  std::vector<std::string> warnings;
  // A converged solve does not suffice: one undetermined node makes the run end with status 1.
  // Meaningful only when solved is true.
  bool Succeeded() const { return solve.converged && warnings.empty(); }
};

// One number picks both colour and marker, so series with different numbers can differ in both. y
// must hold kNodeCount values to pair with x; the one caller passing an empty y clears x
// afterwards.
Series AlongReach(const std::string& label, const std::string& id, int colour, const std::vector<double>& y) {
  Series s;
  s.label = label;
  s.id = id;
  s.color = SeriesColor(colour);
  s.marker = SeriesMarker(colour);
  for (int j = 0; j < kNodeCount; ++j) s.x.push_back(Km(j));
  s.y = y;
  return s;
}

// The matrix has a row for each node and a column for each singular vector, in the order of the
// singular values, so c = 0 is the vector the data tell best.
std::vector<double> Column(const design::NodeMatrix& v, int c) {
  std::vector<double> y;
  for (int j = 0; j < kNodeCount; ++j) y.push_back(static_cast<double>(v[j][c]));
  return y;
}

// Called after the report is printed, so a failed write leaves the analysis on standard output.
// create_directories makes missing parents and accepts a directory that already exists.
void WritePlots(const Report& r, const std::string& directory) {
  std::filesystem::create_directories(directory);
  const std::string designText = fmt::format("gauges at nodes {}, condition {:.1f}",
                                             IndexList(r.design.gauges, kNodeCount),
                                             static_cast<double>(r.id.condition));
  Chart values;
  values.title = "Singular values of the residual Jacobian";
  values.subtitle = designText;
  values.x.label = "index (largest first)";
  values.y.label = "singular value (m per s m^(-1/3))";
  values.y.logarithmic = true;
  Series s;
  s.label = "singular value";
  s.id = "singular-values";
  s.marker = Marker::Circle;
  for (int c = 0; c < kNodeCount; ++c) {
    // The axis counts from 1, while the JSON array of singular values counts from 0.
    s.x.push_back(c + 1);
    s.y.push_back(static_cast<double>(r.id.singularValues[c]));
  }
  values.series.push_back(s);
  WriteFileAtomically(directory + "/singular-values.svg", RenderSvg(values));

  Chart vectors;
  vectors.title = "Singular vectors along the reach";
  vectors.subtitle = designText + ": the leading two are told best, the trailing two worst";
  vectors.x.label = "x (km)";
  vectors.x.min = 0;
  vectors.x.max = Km(kLastNode);
  vectors.y.label = "component";
  vectors.series = {AlongReach("leading 1", "leading-1", 0, Column(r.id.vectors, 0)),
                    AlongReach("leading 2", "leading-2", 1, Column(r.id.vectors, 1)),
                    AlongReach("trailing 2", "trailing-2", 2, Column(r.id.vectors, kLastNode - 1)),
                    AlongReach("trailing 1", "trailing-1", 3, Column(r.id.vectors, kLastNode))};
  WriteFileAtomically(directory + "/singular-vectors.svg", RenderSvg(vectors));

  Chart band;
  band.title = "Linearised posterior band of the roughness";
  band.subtitle = fmt::format("{}, depth noise {} m: estimate +- 2 standard deviations", designText,
                              static_cast<double>(r.noise));
  band.x.label = "x (km)";
  band.x.min = 0;
  band.x.max = Km(kLastNode);
  band.y.label = "Manning n (s m^(-1/3))";
  // The band is centred on the estimate after a solve, but its width still comes from the standard
  // deviations at the reference.
  const NodeVector& centre = r.solved ? r.solve.roughness : r.reference;
  // The band is clipped to the roughness range [0, 0.1], where a roughness
  // can lie; a node where it would reach beyond is marked.
  band.y.min = static_cast<double>(kRoughnessMinimum);
  band.y.max = static_cast<double>(kRoughnessMaximum);
  std::vector<double> ref, mid, low, high;
  // Borrows only the label, colour and id from AlongReach. Its x values are cleared because this
  // series gets points just at the nodes where a limit was cut, and the line is off because those
  // nodes need not be neighbours.
  Series clipped = AlongReach("band clipped to [0, 0.1]", "clipped", 3, {});
  clipped.x.clear();
  clipped.line = false;
  clipped.marker = Marker::Cross;
  for (int j = 0; j < kNodeCount; ++j) {
    ref.push_back(static_cast<double>(r.reference[j]));
    mid.push_back(static_cast<double>(centre[j]));
    // For a centre of 0.035 and a standard deviation of 0.02 the band runs from -0.005 to 0.075:
    // the lower limit is drawn at 0 with a cross, the upper one as it is.
    const Real below = centre[j] - 2 * r.id.posteriorStd[j], above = centre[j] + 2 * r.id.posteriorStd[j];
    low.push_back(static_cast<double>(std::fmax(below, kRoughnessMinimum)));
    high.push_back(static_cast<double>(std::fmin(above, kRoughnessMaximum)));
    // The tests use the unclipped limits, and the crosses sit at the clipped ones, on the edge of
    // the range. The negated form also marks a NaN limit, which fmax and fmin have replaced by the
    // edge. A node cut on both sides gets two crosses.
    if (!(below >= kRoughnessMinimum)) {
      clipped.x.push_back(Km(j));
      clipped.y.push_back(low.back());
    }
    if (!(above <= kRoughnessMaximum)) {
      clipped.x.push_back(Km(j));
      clipped.y.push_back(high.back());
    }
  }
  band.series = {AlongReach("reference", "reference", 0, ref),
                 AlongReach(r.solved ? "least-squares estimate" : "estimate (the reference)", "estimate", 1, mid),
                 AlongReach("- 2 sd", "lower", 2, low), AlongReach("+ 2 sd", "upper", 2, high)};
  // Indices 2 and 3 are the two limits in the list just above; reordering that list would dash the
  // wrong lines.
  band.series[2].dash = band.series[3].dash = "5,4";
  // Added only when it has points, so that an unclipped band shows neither the extra series nor
  // the note.
  if (!clipped.x.empty()) {
    band.series.push_back(clipped);
    band.notes = {"Crosses: the band reaches beyond", "the roughness range there and is", "clipped to it."};
  }
  WriteFileAtomically(directory + "/posterior-band.svg", RenderSvg(band));
}

std::vector<double> Doubles(const NodeVector& v) {
  std::vector<double> out;
  for (Real x : v) out.push_back(static_cast<double>(x));
  return out;
}

// ordered_json keeps the order of insertion, so the keys appear in the output as they are written
// here.
void PrintJson(const Report& r) {
  nlohmann::ordered_json j;
  j["design"] = {{"gauges", nlohmann::json::parse("[" + IndexList(r.design.gauges, kNodeCount) + "]")},
                 {"levels", nlohmann::json::parse("[" + IndexList(r.design.levels, kLevelCount) + "]")},
                 {"noise", static_cast<double>(r.design.noise)},
                 {"seed", r.design.seed},
                 {"prior_weight", static_cast<double>(r.design.priorWeight)},
                 {"smoothing_weight", static_cast<double>(r.design.smoothingWeight)},
                 {"residuals", r.rows}};
  // The noise the library really used for the standard deviations. It can differ from the design's
  // noise above, either through --sigma or through the default when the design has none.
  j["posterior_noise"] = static_cast<double>(r.noise);
  j["singular_values"] = Doubles(r.id.singularValues);
  j["condition"] = static_cast<double>(r.id.condition);
  std::vector<std::vector<double>> vectors;
  // The outer index is the singular vector and the inner one the node, the transpose of how
  // id.vectors is laid out.
  for (int c = 0; c < kNodeCount; ++c) vectors.push_back(Column(r.id.vectors, c));
  j["singular_vectors"] = vectors;
  j["posterior_std"] = Doubles(r.id.posteriorStd);
  j["reference"] = Doubles(r.reference);
  // Without --solve the key least_squares is absent, not null.
  if (r.solved) {
    // The warnings are joined to the message as well as listed on their own, so a reader of the
    // message alone still sees why success is false.
    std::string message = r.solve.message;
    for (const std::string& w : r.warnings) message += "; " + w;
    // Under the keys every result shares (ResultObject.h): status is
    // converged exactly when success, x the 13 nodes.
    j["least_squares"] = {{result_key::kStatus, OutcomeWord(r.Succeeded() ? Outcome::Converged : Outcome::Stopped)},
                          {"success", r.Succeeded()},
                          {"converged", r.solve.converged},
                          {"message", message},
                          {"warnings", r.warnings},
                          {"determined", r.determined},
                          {"nit", r.solve.iterations},
                          {"njev", r.solve.jacobians},
                          {"nfev", r.solve.solves},
                          // scipy's cost: half the sum of squares the solve reports.
                          {"cost", static_cast<double>(r.solve.cost / 2)},
                          {"error_norm", static_cast<double>(r.errorNorm)},
                          {result_key::kX, Doubles(r.solve.roughness)},
                          {result_key::kXParameterisation, kNodeRoughness},
                          {"final_roughness", Doubles(r.solve.roughness)},
                          {"problem", r.problem},
                          {least_squares_key::kHistory, LeastSquaresHistoryJson(r.solve)}};
  }
  std::printf("%s\n", j.dump(2).c_str());
}

void PrintText(const Report& r) {
  std::printf("Observation design: gauges at nodes %s, levels %s, %zu residuals\n",
              IndexList(r.design.gauges, kNodeCount).c_str(),
              IndexList(r.design.levels, kLevelCount).c_str(), r.rows);
  // The seed is cast because uint64_t is unsigned long on some platforms, which would not match
  // %llu.
  std::printf("noise %g m (seed %llu), prior weight %g, smoothing weight %g\n\n", static_cast<double>(r.design.noise),
              static_cast<unsigned long long>(r.design.seed), static_cast<double>(r.design.priorWeight),
              static_cast<double>(r.design.smoothingWeight));
  std::printf("Singular values of the exact residual Jacobian at the reference (condition %.1f):\n",
              static_cast<double>(r.id.condition));
  for (int c = 0; c < kNodeCount; ++c) std::printf("%s%.4g", c == 0 ? "  " : "  ", static_cast<double>(r.id.singularValues[c]));
  std::printf("\n\n%4s %7s %10s %10s %10s %10s %10s", "node", "x_km", "reference", "lead 1", "lead 2", "trail 2",
              "trail 1");
  std::printf(" %12s%s\n", "posterior sd", r.solved ? "   estimate" : "");
  for (int j = 0; j < kNodeCount; ++j) {
    // Columns 0, 1, kLastNode - 1 and kLastNode are the same four vectors that WritePlots draws.
    // The widths must follow those of the heading above.
    std::printf("%4d %7.3f %10.6f %10.4f %10.4f %10.4f %10.4f %12.3e", j, Km(j), static_cast<double>(r.reference[j]),
                static_cast<double>(r.id.vectors[j][0]), static_cast<double>(r.id.vectors[j][1]),
                static_cast<double>(r.id.vectors[j][kLastNode - 1]), static_cast<double>(r.id.vectors[j][kLastNode]),
                static_cast<double>(r.id.posteriorStd[j]));
    if (r.solved) std::printf("   %.6f", static_cast<double>(r.solve.roughness[j]));
    std::printf("\n");
  }
  std::printf("\nPosterior sd: linearised, for depth noise of %g m on every observation.\n",
              static_cast<double>(r.noise));
  if (r.solved) {
    std::printf("\nLeast squares (Levenberg-Marquardt, exact Jacobian, 80-bit) on the %s problem from the initial "
                "guess: %s\n", r.problem.c_str(), r.solve.message.c_str());
    // This is the full sum of squares, whereas the JSON cost is half of it: 2e-6 here reads 1e-6
    // there.
    std::printf("  %d iterations, %lld Jacobians, %lld further solves; sum of squares %.3e m^2, error norm %.3e\n",
                r.solve.iterations, r.solve.jacobians, r.solve.solves, static_cast<double>(r.solve.cost),
                static_cast<double>(r.errorNorm));
    if (r.warnings.empty()) {
      std::printf("  The data determine the estimate at every node.\n");
    }
    for (const std::string& w : r.warnings) std::printf("  Not determined: %s\n", w.c_str());
  }
}

// What the design's observations tell at n on the problem given, with
// noise of that standard deviation (negative: the design's, or the
// library's default).
bool IdentifiabilityAt(ModelSession& model, int problem, const NodeVector& n, Real noise, Real& noiseUsed,
                       design::Identifiability& id) {
  // The C API fills a flat array of 13 * 13 = 169 reals, node by node: component c of node j is at
  // j * 13 + c, so node 2 of vector 3 is at 29. The loop below unpacks it into the matrix.
  std::array<long double, kNodeCount * kNodeCount> vectors{};
  if (!model.Succeeded(TarveskModelIdentifiabilityOn(model.get(), problem, n.data(), n.size(), noise, &noiseUsed,
                                                     &id.condition, id.singularValues.data(),
                                                     id.singularValues.size(), vectors.data(), vectors.size(),
                                                     id.posteriorStd.data(), id.posteriorStd.size()),
                       "identifiability")) {
    return false;
  }
  for (int j = 0; j < kNodeCount; ++j) {
    for (int c = 0; c < kNodeCount; ++c) id.vectors[j][c] = vectors[j * kNodeCount + c];
  }
  return true;
}

// The Levenberg-Marquardt solve from the initial guess on the model's
// design, with its history, as the model library reports it.
bool LeastSquaresFromInitialGuess(ModelSession& model, bool tied, design::LeastSquaresResult& out) {
  NodeVector start;
  start.fill(TheModelConstants().initialGuess);
  // The solver's own default limit, so this solve stops where a caller of the library with default
  // options would.
  const int maxIterations = design::LeastSquaresOptions{}.maxIterations;
  TarveskLeastSquaresResult result;
  // One entry more than the iterations, which leaves room for the starting point.
  std::vector<TarveskLeastSquaresIterate> history(static_cast<std::size_t>(maxIterations) + 1);
  std::size_t points = 0;
  if (!model.Succeeded(TarveskModelLeastSquaresHistory(model.get(), tied ? TARVESK_PROBLEM_TIED : TARVESK_PROBLEM_FREE,
                                                       start.data(), start.size(), maxIterations, &result,
                                                       sizeof result, history.data(), history.size(),
                                                       sizeof(TarveskLeastSquaresIterate), &points),
                       "least squares")) {
    return false;
  }
  for (int j = 0; j < kNodeCount; ++j) out.roughness[j] = result.roughness[j];
  out.cost = result.cost;
  out.iterations = result.iterations;
  out.converged = result.converged != 0;
  out.jacobians = static_cast<long long>(result.jacobians);
  out.solves = static_cast<long long>(result.solves);
  out.message = result.message;
  // Clears any earlier history, so that out may be used again.
  out.history.clear();
  // Bounded by the buffer as well as by the reported count, so the loop cannot read past what was
  // allocated.
  for (std::size_t i = 0; i < points && i < history.size(); ++i) {
    const TarveskLeastSquaresIterate& p = history[i];
    design::LeastSquaresIterate q;
    q.iteration = p.iteration;
    for (int j = 0; j < kNodeCount; ++j) q.roughness[j] = p.roughness[j];
    q.cost = p.cost;
    q.functional = p.functional;
    q.errorNorm = p.errorNorm;
    q.jacobians = static_cast<long long>(p.jacobians);
    q.solves = static_cast<long long>(p.solves);
    out.history.push_back(q);
  }
  return true;
}

Real ErrorNorm(ModelSession& model, const NodeVector& n) {
  long double norm = 0;
  model.Succeeded(TarveskModelErrorNorm(model.get(), n.data(), n.size(), &norm), "error norm");
  return norm;
}

// Works in a fixed order. All options are parsed and the output directory is checked before the
// model exists, so bad arguments cost no flow solve. Then come the analysis at the reference, the
// optional solve with its verdict, the report, and last the plots.
int DesignCommand(const DesignOptions& options) {
  const HostCurve curve = ParseCurve(InputOf(Input::Curve).option, options.curve);
  // Refused before anything runs, as every command does.
  if (!options.output.out.empty()) CheckOutputDirectory("--out", options.output.out);
  Report r;
  r.design = DesignOf(options);
  // -1 stands for "not given" and lets the library choose the noise. It cannot clash with user
  // input, since NonNegativeReal refuses negative values; an explicit 0 is passed on as 0.
  const Real sigma = options.sigma.empty() ? -1 : NonNegativeReal("--sigma", options.sigma);
  const bool json = options.output.format == TableFormat::Json;

  ModelSession model(curve);
  if (!model.ready()) {
    ReportFailure(json, 1, "the task cannot be set up: " + model.setUpFailure());
    return 1;
  }
  model.Succeeded(TarveskModelReference(model.get(), r.reference.data(), r.reference.size()), "reference");
  // The order counts: the design must be set on the model before its residuals are counted and its
  // Jacobian is analysed, and || stops at the first failure. The solve further down works on this
  // same design.
  if (!model.Succeeded(TarveskModelSetDesign(model.get(), &r.design, sizeof r.design), "design") ||
      !model.Succeeded(TarveskModelResidualCount(model.get(), &r.rows), "residual count") ||
      !IdentifiabilityAt(model, TARVESK_PROBLEM_FREE, r.reference, sigma, r.noise, r.id)) {
    ReportFailure(json, 1, "the flow of the reference fails: " + model.message());
    return 1;
  }
  if (options.solve) {
    const bool tied = options.problem == kTiedProblem.name;
    if (!LeastSquaresFromInitialGuess(model, tied, r.solve)) {
      ReportFailure(json, 1, "the least-squares solve fails: " + model.message());
      return 1;
    }
    r.solved = true;
    r.problem = options.problem;
    r.errorNorm = ErrorNorm(model, r.solve.roughness);
    // At the design's own noise, on the problem solved, as Python's least
    // squares judges it.
    const int problem = tied ? TARVESK_PROBLEM_TIED : TARVESK_PROBLEM_FREE;
    // Kept apart from r.noise and r.id, so the printed table and the band still describe the
    // reference. The verdict goes by the design's noise, and --sigma has no influence on it.
    Real noise = 0;
    design::Identifiability at;
    if (!IdentifiabilityAt(model, problem, r.solve.roughness, r.design.noise, noise, at)) {
      ReportFailure(json, 1, "the flow at the estimate fails: " + model.message());
      return 1;
    }
    std::array<std::uint8_t, kNodeCount> determined{};
    char text[1024] = "";
    std::size_t length = 0;
    model.Succeeded(TarveskModelDetermination(r.solve.roughness.data(), kNodeCount, at.posteriorStd.data(), kNodeCount,
                                              noise, problem, determined.data(), determined.size(), text, sizeof text,
                                              &length),
                    "determination");
    for (int j = 0; j < kNodeCount; ++j) r.determined[j] = determined[j] != 0;
    // The library returns its warnings as one text with a line for each; an empty text yields
    // none.
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);) r.warnings.push_back(line);
  }
  if (json) {
    PrintJson(r);
  } else {
    PrintText(r);
  }
  if (!options.output.out.empty()) WritePlots(r, options.output.out);
  // Without --solve a finished analysis ends with 0 however poorly the data determine the
  // roughness; with it, only a converged solve free of warnings does.
  return r.solved && !r.Succeeded() ? 1 : 0;
}

}  // namespace

// Sets no design on the session, so the model's own default applies. Errors are returned in
// failure, not thrown or printed here, and the caller must look at it before using the numbers.
DefaultLeastSquares SolveDefaultLeastSquares(const TaskInputs& inputs, bool tied) {
  DefaultLeastSquares out;
  ModelSession model(inputs.curve);
  if (!model.ready()) {
    out.failure = "the task cannot be set up: " + model.setUpFailure();
    return out;
  }
  // wall_time is the solve's alone (ResultObject.h).
  const auto started = std::chrono::steady_clock::now();
  // The time is taken before the outcome is looked at, so seconds is filled for a failed solve
  // too. steady_clock is unaffected by changes to the system time.
  const bool solved = LeastSquaresFromInitialGuess(model, tied, out.solve);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!solved) {
    out.failure = "the least-squares solve fails: " + model.message();
    return out;
  }
  // The call delivers the functional and the gradient together; the gradient is not used further.
  NodeVector gradient;
  if (!model.Succeeded(TarveskModelDesignFunctional(model.get(), out.solve.roughness.data(), kNodeCount,
                                                    &out.functional, gradient.data(), gradient.size()),
                       "functional")) {
    out.failure = "the flow at the final roughness fails: " + model.message();
    return out;
  }
  out.errorNorm = ErrorNorm(model, out.solve.roughness);
  return out;
}

CommandHandler AddDesignCommand(CLI::App* cmd) {
  // Shared because CLI11 writes into these fields during parsing, after this function has
  // returned. The handler's copy of the pointer keeps them alive until the command runs.
  auto o = std::make_shared<DesignOptions>();
  AddInputOption(cmd, Input::Curve, o->curve);
  cmd->add_option("--gauges", o->gauges, "observed nodes: ends, all, or a list such as 0,4,12")
      ->capture_default_str();
  cmd->add_option("--levels", o->levels, "observed time levels: all, or a list of 0..21")->capture_default_str();
  cmd->add_option("--noise", o->noise, "standard deviation (m) of the Gaussian noise on the observed depths")
      ->capture_default_str()
      ->type_name("REAL");
  cmd->add_option("--seed", o->seed, "seed of the noise, a whole number from 0 to 2^64 - 1")
      ->capture_default_str()
      ->type_name("UINT");
  // Shows no captured default, because the stored one is an empty string that stands for a rule;
  // the description states that rule instead.
  cmd->add_option("--sigma", o->sigma,
                  "depth noise (m) of the posterior standard deviation (default: --noise, or 0.01 without noise)")
      ->type_name("REAL");
  cmd->add_option("--prior-weight", o->priorWeight, "Tikhonov weight towards the initial guess 0.035")
      ->capture_default_str()
      ->type_name("REAL");
  cmd->add_option("--smoothing-weight", o->smoothingWeight, "Tikhonov weight of the first differences")
      ->capture_default_str()
      ->type_name("REAL");
  cmd->add_flag("--solve", o->solve, "solve the least-squares problem from the initial guess (Levenberg-Marquardt)");
  cmd->add_option("--problem", o->problem,
                  fmt::format("the problem --solve solves: {} ({}) or {} (the task's own: {})", kFreeProblem.name,
                              kFreeProblem.about, kTiedProblem.name, kTiedProblem.about))
      ->check(CLI::IsMember({kFreeProblem.name, kTiedProblem.name}))
      ->capture_default_str();
  // Must come before the removal of --csv below, because get_option throws for an option that has
  // not been added.
  AddOutputOptions(cmd, o->output,
                   "directory for the plots (singular values, vectors, posterior band), created with any missing "
                   "parent folders");
  // design writes text or JSON: --csv is not offered.
  cmd->remove_option(cmd->get_option("--csv"));
  cmd->footer(
      "Exit status:\n"
      "  0  the design's analysis is printed (with --solve: the least-squares solve converged and the data\n"
      "     determine the estimate at every node)\n"
      "  1  the task cannot be set up or the flow of the reference fails; with --solve: the solve did not\n"
      "     converge, or the data do not determine the estimate\n"
      "  2  bad arguments or an --out directory that cannot be written; nothing has run\n"
      "  4  internal error of tarvesk, e.g. a plot that could not be written after the analysis\n");
  return [cmd, o] {
    // Only a warning: the run goes on with the built-in unit.
    if (cmd->count("--library")) Warn("--library does not apply to design, which uses the unit built into tarvesk");
    return DesignCommand(*o);
  };
}

}  // namespace tarvesk::host
