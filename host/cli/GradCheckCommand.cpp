// tarvesk gradcheck: the adjoint gradient of the misfit functional beside
// central finite differences of the functional, a Taylor remainder test and
// a verdict.
//
// The unit is reached through the model library's C API, as the Python
// package reaches it: the model is set up as a task's first call sets it up
// (observations from the reference roughness), then the functional and the
// adjoint gradient are evaluated at the chosen roughness. Finite differences move one interior
// node at a time; nodes 0 and 12 stay fixed, as the adjoint gradient is
// taken with respect to nodes 1..11 only.
//
// The adjoint sweep accumulates a gradient density along the reach (per
// metre): the derivative of J by the roughness of one node that it stands
// for is dx times it, dx = 1666.66667 m, the weight the methods' inner
// product gives an interior node. Both are shown; the finite differences
// are compared with dx * g.
//
// The adjoint discretises the continuous adjoint equations, so it is not
// the exact derivative of the discrete functional: on the model's curves
// fd / (dx g) lies between 0.99 and 1.21 node by node and the two vectors
// are 2 to 3.4 degrees apart. The verdict allows that accuracy with a
// margin: an angle of at most kMaxAngleDegrees and every node whose
// derivative matters (|fd| at least kSmallShare of the largest) within
// kNodeRatioRange. At a node whose derivative is smaller, a ratio says
// nothing (the derivative may change sign near there): its difference
// must stay within kSmallShare of the largest |fd|, and a sign that differs
// there is named as such. A sign error, a shifted node or a missing factor
// falls far outside all this.
//
// Where the gradient vanishes (J = 0: the point is the reference, a
// minimum; or both gradients exactly zero) there is no direction to
// compare: the verdict says "zero gradient" and the angle is undefined.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "CliOptions.h"
#include "Commands.h"
#include "ExitStatus.h"
#include "Version.h"
#include "CurveRoughness.h"
#include "Inputs.h"
#include "Outcome.h"
#include "ModelSession.h"
#include "Units2/flow/ChannelConstants.h"

namespace tarvesk::host {

namespace {

constexpr int kFirstFree = 1, kLastFree = 11;
const std::array<long double, 5> kTaylorSteps = {1e-2L, 1e-3L, 1e-4L, 1e-5L, 1e-6L};
constexpr double kMaxAngleDegrees = 6.0;
constexpr std::array<double, 2> kNodeRatioRange = {0.9, 1.3};
constexpr double kSmallShare = 0.05;

struct Evaluation {
  bool ok = true;
  long double functional = 0;
  std::string message;
};

Evaluation FunctionalAt(ModelSession& model, const NodeVector& n) {
  Evaluation e;
  e.ok = model.Succeeded(TarveskModelFunctional(model.get(), n.data(), n.size(), &e.functional), "functional");
  if (!e.ok) e.message = model.message();
  return e;
}

// The functional and, from the depths and discharges of the same solve,
// the adjoint gradient (a vanishing gradient is still shown).
struct GradientEvaluation {
  Evaluation value;
  NodeVector g{};
};

GradientEvaluation GradientAt(ModelSession& model, const NodeVector& x) {
  GradientEvaluation r;
  long double norm = 0;
  r.value.ok = model.Succeeded(TarveskModelGradient(model.get(), x.data(), x.size(), &r.value.functional, r.g.data(),
                                                    r.g.size(), &norm),
                               "gradient");
  if (!r.value.ok) r.value.message = model.message();
  return r;
}

long double Dot(const NodeVector& a, const NodeVector& b) {
  long double s = 0;
  for (int j = kFirstFree; j <= kLastFree; ++j) s += a[j] * b[j];
  return s;
}

// log10 of the fall from one row to the next: 1 for a remainder of order h,
// 2 for order h^2 (steps a decade apart).
std::string Order(long double previous, long double current) {
  if (!(previous > 0) || !(current > 0)) return "";
  return fmt::format("{:.2f}", static_cast<double>(std::log10(previous / current)));
}

struct CheckPoint {
  NodeVector x{};
  std::string text;
};

CheckPoint PointOfCheck(const GradCheckOptions& options, long double uniform, const HostCurve& atCurve) {
  CheckPoint p;
  if (!options.at.empty()) {
    p.x = RoughnessAtNodes(atCurve);
    p.text = "the roughness of the curve " + DescribeCurve(atCurve);
  } else {
    p.x.fill(uniform);
    p.text = fmt::format("the uniform roughness {}", static_cast<double>(uniform));
  }
  return p;
}

// Central differences, node by node, with a step relative to the node's
// roughness (nodes 0 and 12 held); NaN throughout when a solve fails.
NodeVector CentralDifferences(ModelSession& model, const NodeVector& x, long double step,
                              std::vector<std::string>& failures) {
  NodeVector fd{};
  if (!model.Succeeded(TarveskModelCentralGradient(model.get(), x.data(), x.size(), step, fd.data(), fd.size()),
                       "central differences")) {
    failures.push_back("central differences: " + model.message());
    fd.fill(std::nanl(""));
  }
  return fd;
}

struct Comparison {
  NodeVector diff{}, ratio{};  // dx g - fd; fd / (dx g)
  long double cosine = 0, angle = 0, normRatio = 0, vectorRel = 0;
};

Comparison CompareGradients(const NodeVector& gs, const NodeVector& fd) {
  Comparison c;
  const long double gg = Dot(gs, gs), ff = Dot(fd, fd), gf = Dot(gs, fd);
  for (int j = kFirstFree; j <= kLastFree; ++j) {
    c.diff[j] = gs[j] - fd[j];
    c.ratio[j] = fd[j] / gs[j];
  }
  // A zero vector has no direction: the angle and the ratios of the norms
  // are undefined (NaN), not 90 or 180 degrees.
  const bool directions = gg > 0 && ff > 0;
  c.cosine = directions ? gf / std::sqrt(gg * ff) : std::nanl("");
  c.angle = directions ? std::acos(std::fmin(1.0L, std::fmax(-1.0L, c.cosine))) * 180.0L / std::acos(-1.0L)
                       : std::nanl("");
  c.normRatio = ff > 0 ? std::sqrt(gg / ff) : std::nanl("");
  c.vectorRel = ff > 0 ? std::sqrt(Dot(c.diff, c.diff) / ff) : std::nanl("");
  return c;
}

// The verdict's words.
constexpr const char* kAgrees = "agrees";
constexpr const char* kDisagrees = "disagrees";
constexpr const char* kZeroGradient = "zero gradient";

struct Verdict {
  bool agrees = false;
  std::string word;  // kAgrees, kDisagrees or kZeroGradient
  std::string text;
  std::vector<int> signChanges;  // nodes where fd and dx g differ in sign
  std::vector<int> smallNodes;   // nodes judged by their difference, not their ratio
};

Verdict Judge(const Comparison& c, const NodeVector& gs, const NodeVector& fd, long double functional,
              const std::vector<std::string>& failures) {
  Verdict v;
  long double largest = 0;
  bool adjointZero = true;
  for (int j = kFirstFree; j <= kLastFree; ++j) {
    largest = std::fmax(largest, std::fabs(fd[j]));
    adjointZero = adjointZero && gs[j] == 0;
  }
  const std::string failed = failures.empty() ? "" : "; some evaluations failed";
  if (failures.empty() && (functional == 0 || (adjointZero && largest == 0))) {
    v.word = kZeroGradient;
    v.agrees = adjointZero;
    v.text = fmt::format("{}: {}; the gradient vanishes and has no direction to compare{}", kZeroGradient,
                         functional == 0 ? "J = 0 here, the observations' own roughness (a minimum)"
                                         : "both gradients are exactly zero",
                         adjointZero ? ", and the adjoint gradient is exactly zero" : ", yet the adjoint is not zero");
    if (!adjointZero) v.word = kDisagrees;
    return v;
  }
  int outside = 0, smallOutside = 0;
  for (int j = kFirstFree; j <= kLastFree; ++j) {
    if ((fd[j] > 0 && gs[j] < 0) || (fd[j] < 0 && gs[j] > 0)) v.signChanges.push_back(j);
    if (std::fabs(fd[j]) < kSmallShare * largest) {
      v.smallNodes.push_back(j);
      if (!(std::fabs(c.diff[j]) <= kSmallShare * largest)) ++smallOutside;
    } else if (!(c.ratio[j] >= kNodeRatioRange[0] && c.ratio[j] <= kNodeRatioRange[1])) {
      ++outside;
    }
  }
  const bool angleOk = c.angle <= kMaxAngleDegrees;
  v.agrees = failures.empty() && outside == 0 && smallOutside == 0 && angleOk;
  v.word = v.agrees ? kAgrees : kDisagrees;
  const int judgedByRatio = 11 - static_cast<int>(v.smallNodes.size());
  v.text = fmt::format("the adjoint gradient {}: angle {} (tolerance {} degrees), {} of {} nodes with fd / (dx g) "
                       "outside [{}, {}]",
                       v.word, std::isnan(c.angle) ? std::string("undefined (a zero gradient)")
                                                   : fmt::format("{:.2f} degrees", static_cast<double>(c.angle)),
                       kMaxAngleDegrees, outside, judgedByRatio, kNodeRatioRange[0], kNodeRatioRange[1]);
  if (!v.smallNodes.empty()) {
    std::string nodes;
    for (int j : v.smallNodes) nodes += (nodes.empty() ? "" : ", ") + std::to_string(j);
    v.text += fmt::format("; {} of {} nodes with |fd| below {} % of the largest ({}), judged by |dx g - fd| within "
                          "that",
                          smallOutside, v.smallNodes.size(), 100 * kSmallShare, nodes);
  }
  for (int j : v.signChanges) {
    const bool small = std::find(v.smallNodes.begin(), v.smallNodes.end(), j) != v.smallNodes.end();
    v.text += fmt::format("; at node {} the adjoint's sign differs from fd's (fd / (dx g) = {:.3g}){}", j,
                          static_cast<double>(c.ratio[j]),
                          small ? fmt::format(", where |fd| is {:.2g} % of the largest and |dx g - fd| {:.2g} %",
                                              static_cast<double>(100 * std::fabs(fd[j]) / largest),
                                              static_cast<double>(100 * std::fabs(c.diff[j]) / largest))
                                : "");
  }
  v.text += failed;
  return v;
}

struct Direction {
  NodeVector d{};
  std::string text;
};

// Direction of the Taylor test, relative to the roughness at each node.
Direction TaylorDirection(const GradCheckOptions& options, const NodeVector& x, const NodeVector& g) {
  Direction r;
  if (options.direction == "ones") {
    for (int j = kFirstFree; j <= kLastFree; ++j) r.d[j] = x[j];
    r.text = "d = x (every interior node raised in proportion)";
  } else if (options.direction == "gradient") {
    long double gmax = 0, xmax = 0;
    for (int j = kFirstFree; j <= kLastFree; ++j) {
      gmax = std::fmax(gmax, std::fabs(g[j]));
      xmax = std::fmax(xmax, std::fabs(x[j]));
    }
    for (int j = kFirstFree; j <= kLastFree; ++j) r.d[j] = gmax > 0 ? -g[j] / gmax * xmax : 0;
    r.text = "d = -g scaled to max |d| = max x (the steepest-descent direction)";
  } else {
    std::mt19937 random(options.seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int j = kFirstFree; j <= kLastFree; ++j) r.d[j] = x[j] * static_cast<long double>(u(random));
    r.text = fmt::format("d = x * u, u uniform in [-1, 1] at nodes 1..11 (seed {})", options.seed);
  }
  return r;
}

struct TaylorRow {
  long double h = 0;
  bool ok = true;
  long double first = 0;   // |J(x + h d) - J(x)|
  long double raw = 0;     // |J(x + h d) - J(x) - h <g, d>|
  long double scaled = 0;  // the same with dx * g
  long double finite = 0;  // the same with the finite-difference gradient
};

struct TaylorTable {
  long double gd = 0, gsd = 0, fdd = 0;  // <g, d>, <dx g, d>, <fd, d>
  std::vector<TaylorRow> rows;
};

TaylorTable TaylorRemainders(ModelSession& model, const NodeVector& x, long double base, const Direction& dir,
                             const NodeVector& g, const NodeVector& gs, const NodeVector& fd,
                             std::vector<std::string>& failures) {
  TaylorTable t;
  t.gd = Dot(g, dir.d);
  t.gsd = Dot(gs, dir.d);
  t.fdd = Dot(fd, dir.d);
  for (long double h : kTaylorSteps) {
    NodeVector moved = x;
    for (int j = kFirstFree; j <= kLastFree; ++j) moved[j] += h * dir.d[j];
    const Evaluation e = FunctionalAt(model, moved);
    TaylorRow row;
    row.h = h;
    row.ok = e.ok;
    if (!e.ok) {
      failures.push_back(fmt::format("Taylor step {}: {}", static_cast<double>(h), e.message));
    } else {
      const long double change = e.functional - base;
      row.first = std::fabs(change);
      row.raw = std::fabs(change - h * t.gd);
      row.scaled = std::fabs(change - h * t.gsd);
      row.finite = std::fabs(change - h * t.fdd);
    }
    t.rows.push_back(row);
  }
  return t;
}

struct Report {
  HostCurve reference{};
  CheckPoint point;
  long double step = 0, functional = 0;
  NodeVector g{}, gs{}, fd{};
  Comparison comparison;
  Direction direction;
  TaylorTable taylor;
  std::vector<std::string> failures;
  Verdict verdict;
};

void PrintJson(const Report& r) {
  nlohmann::ordered_json j;
  j["reference"] = FormatCurve(r.reference);
  j["point"] = r.point.text;
  j["step"] = static_cast<double>(r.step);
  j[result_key::kFun] = static_cast<double>(r.functional);
  nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
  for (int k = kFirstFree; k <= kLastFree; ++k) {
    nodes.push_back({{"node", k},
                     {"x_km", NodeKm(k)},
                     {"roughness", static_cast<double>(r.point.x[k])},
                     {"adjoint", static_cast<double>(r.g[k])},
                     {"adjoint_times_dx", static_cast<double>(r.gs[k])},
                     {"finite_difference", static_cast<double>(r.fd[k])},
                     {"fd_over_dx_adjoint", static_cast<double>(r.comparison.ratio[k])},
                     {"relative_difference", static_cast<double>(std::fabs(r.comparison.diff[k]) / std::fabs(r.fd[k]))}});
  }
  j["nodes"] = nodes;
  const auto defined = [](long double v) {
    return std::isnan(v) ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(static_cast<double>(v));
  };
  j["cosine"] = defined(r.comparison.cosine);
  j["angle_degrees"] = defined(r.comparison.angle);
  j["dx"] = static_cast<double>(channel::kSpacing);
  j["norm_ratio"] = defined(r.comparison.normRatio);
  j["relative_vector_difference"] = defined(r.comparison.vectorRel);
  j["direction"] = r.direction.text;
  j["g_dot_d"] = static_cast<double>(r.taylor.gd);
  j["dx_g_dot_d"] = static_cast<double>(r.taylor.gsd);
  j["fd_dot_d"] = static_cast<double>(r.taylor.fdd);
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const TaylorRow& t : r.taylor.rows) {
    if (!t.ok) {
      rows.push_back({{"h", static_cast<double>(t.h)}, {"failed", true}});
      continue;
    }
    rows.push_back({{"h", static_cast<double>(t.h)},
                    {"first_order", static_cast<double>(t.first)},
                    {"adjoint_remainder", static_cast<double>(t.raw)},
                    {"dx_adjoint_remainder", static_cast<double>(t.scaled)},
                    {"finite_difference_remainder", static_cast<double>(t.finite)}});
  }
  j["taylor"] = rows;
  j["failures"] = r.failures;
  j["verdict"] = {{"agrees", r.verdict.agrees},
                  {"word", r.verdict.word},
                  {"text", r.verdict.text},
                  {"sign_changes", r.verdict.signChanges},
                  {"small_nodes", r.verdict.smallNodes},
                  {"max_angle_degrees", kMaxAngleDegrees},
                  {"node_ratio_range", kNodeRatioRange},
                  {"small_share", kSmallShare}};
  j["units"] = {{result_key::kFun, "m^2 s"}, {"adjoint", "m^(4/3), per metre of reach"},
                {"adjoint_times_dx", "m^(7/3)"}, {"finite_difference", "m^(7/3)"}, {"x", "km"}, {"dx", "m"}};
  j["version"] = TARVESK_VERSION;
  std::printf("%s\n", j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

void PrintText(const Report& r) {
  const Comparison& c = r.comparison;
  std::printf("Gradient check at %s (tarvesk %s)\n", r.point.text.c_str(), TARVESK_VERSION);
  std::printf("Reference %s; functional J(x) = %s m^2 s\n", DescribeCurve(r.reference).c_str(),
              fmt::format("{:.12e}", r.functional).c_str());
  std::printf("g: the adjoint gradient, a density along the reach (per m); dx * g (dx = %s m) the per-node\n"
              "derivative it stands for. fd: central differences, node j moved by +-%s * n_j alone\n"
              "(nodes 0 and 12 fixed). Sums below are plain sums over nodes 1..11.\n\n",
              fmt::format("{}", static_cast<double>(channel::kSpacing)).c_str(),
              fmt::format("{}", static_cast<double>(r.step)).c_str());
  std::printf("%s\n", fmt::format("{:>4}  {:>6}  {:>8}  {:>17}  {:>17}  {:>17}  {:>10}  {:>9}", "node", "x km", "n",
                                  "adjoint g", "dx * g", "fd", "dx*g - fd", "fd/(dx g)")
                          .c_str());
  for (int k = kFirstFree; k <= kLastFree; ++k) {
    std::printf("%s\n", fmt::format("{:>4}  {:>6.3f}  {:>8.6f}  {:>17.9e}  {:>17.9e}  {:>17.9e}  {:>10.3e}  {:>9.4f}",
                                    k, NodeKm(k), r.point.x[k], r.g[k], r.gs[k], r.fd[k], c.diff[k], c.ratio[k])
                            .c_str());
  }
  if (std::isnan(c.angle)) {
    std::printf("\nAngle between the adjoint and the finite-difference gradients: undefined (a zero gradient)\n");
  } else {
    std::printf("\nAngle between the adjoint and the finite-difference gradients: %s degrees (cosine %s)\n",
                fmt::format("{:.4f}", c.angle).c_str(), fmt::format("{:.10f}", c.cosine).c_str());
  }
  std::printf("|dx * g| / |fd| = %s; |dx * g - fd| / |fd| = %s\n", fmt::format("{:.6f}", c.normRatio).c_str(),
              fmt::format("{:.3e}", c.vectorRel).c_str());

  std::printf("\nTaylor remainders along %s\n", r.direction.text.c_str());
  std::printf("<g, d> = %s, <dx * g, d> = %s, <fd, d> = %s\n", fmt::format("{:.10e}", r.taylor.gd).c_str(),
              fmt::format("{:.10e}", r.taylor.gsd).c_str(), fmt::format("{:.10e}", r.taylor.fdd).c_str());
  std::printf("%s\n", fmt::format("{:>6}  {:>14}  {:>5}  {:>16}  {:>5}  {:>16}  {:>5}  {:>16}  {:>5}", "h",
                                  "|dJ|", "order", "|dJ - h<g,d>|", "order", "|dJ - h<dx g,d>|", "order",
                                  "|dJ - h<fd,d>|", "order")
                          .c_str());
  const std::vector<TaylorRow>& rows = r.taylor.rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TaylorRow& t = rows[i];
    if (!t.ok) {
      std::printf("%s\n", fmt::format("{:>6.0e}  the flow failed", t.h).c_str());
      continue;
    }
    const TaylorRow* p = i > 0 && rows[i - 1].ok ? &rows[i - 1] : nullptr;
    std::printf("%s\n",
                fmt::format("{:>6.0e}  {:>14.6e}  {:>5}  {:>16.6e}  {:>5}  {:>16.6e}  {:>5}  {:>16.6e}  {:>5}", t.h,
                            t.first, p ? Order(p->first, t.first) : "", t.raw, p ? Order(p->raw, t.raw) : "",
                            t.scaled, p ? Order(p->scaled, t.scaled) : "", t.finite,
                            p ? Order(p->finite, t.finite) : "")
                    .c_str());
  }
  std::printf(
      "\ndJ = J(x + h d) - J(x), in m^2 s. Order: log10 of the fall from the row above; 1 means the\n"
      "remainder falls like h, 2 like h^2. The adjoint discretises the continuous adjoint equations, so\n"
      "it is not the exact derivative of the discrete functional: a remainder falls like h^2 only while\n"
      "the gradient's own error is below the h^2 term; the fd column shows that term alone.\n");
  for (const std::string& f : r.failures) std::printf("Flow failure: %s\n", f.c_str());
  std::printf("\nVerdict: %s\n", r.verdict.text.c_str());
}

}  // namespace

int GradCheckCommand(const GradCheckOptions& options) {
  const HostCurve curve = ParseCurve(InputOf(Input::Curve).option, options.curve);
  const long double step = ParseReal("--step", options.step);
  if (!(step > 0 && step < 0.1L)) throw UsageError(fmt::format("--step: {} is outside 0 < step < 0.1", options.step));
  long double uniform = TheModelConstants().initialGuess;
  if (!options.roughness.empty()) {
    uniform = ParseReal("--roughness", options.roughness);
    if (!(uniform > 0 && uniform <= 0.1L)) {
      throw UsageError(fmt::format("--roughness: {} is outside 0 < n <= 0.1", options.roughness));
    }
  }
  HostCurve atCurve{};
  if (!options.at.empty()) atCurve = ParseCurve("--at", options.at);
  const bool json = options.output.format == TableFormat::Json;

  ModelSession model(curve);
  if (!model.ready()) {
    ReportFailure(json, 1, "the task cannot be set up: " + model.setUpFailure());
    return 1;
  }

  Report r;
  r.reference = curve;
  r.step = step;
  r.point = PointOfCheck(options, uniform, atCurve);
  const GradientEvaluation base = GradientAt(model, r.point.x);
  if (!base.value.ok) {
    ReportFailure(json, 1, "the flow fails at the point of the check: " + base.value.message);
    return 1;
  }
  r.functional = base.value.functional;
  r.g = base.g;
  for (int j = kFirstFree; j <= kLastFree; ++j) r.gs[j] = channel::kSpacing * r.g[j];
  r.fd = CentralDifferences(model, r.point.x, step, r.failures);
  r.comparison = CompareGradients(r.gs, r.fd);
  r.direction = TaylorDirection(options, r.point.x, r.g);
  r.taylor = TaylorRemainders(model, r.point.x, r.functional, r.direction, r.g, r.gs, r.fd, r.failures);
  r.verdict = Judge(r.comparison, r.gs, r.fd, r.functional, r.failures);

  if (json) {
    PrintJson(r);
  } else {
    PrintText(r);
  }
  return r.verdict.agrees ? 0 : 1;
}

CommandHandler AddGradCheckCommand(CLI::App* cmd) {
  auto grad = std::make_shared<GradCheckOptions>();
  AddInputOption(cmd, Input::Curve, grad->curve);
  CLI::Option* roughOpt =
      cmd->add_option("--roughness", grad->roughness, "uniform roughness at which to check, 0 < n <= 0.1 (default 0.035)")
          ->type_name("REAL");
  cmd->add_option("--at", grad->at, "check at the roughness of this host curve instead (names as for --curve)")
      ->excludes(roughOpt)
      ->type_name("NAME|Y1,...,Y7");
  cmd->add_option("--step", grad->step, "relative step of the central differences, 0 < step < 0.1")
      ->capture_default_str()
      ->type_name("REAL");
  cmd->add_option("--direction", grad->direction,
                  "direction of the Taylor test: random, ones or gradient (each relative to the roughness)")
      ->capture_default_str()
      ->check(CLI::IsMember({"random", "ones", "gradient"}));
  cmd->add_option("--seed", grad->seed, "seed of the random direction")
      ->capture_default_str()
      ->check(InRange(0, 4294967295LL));
  AddOutputOptions(cmd, grad->output, "not used by gradcheck, which writes no files");
  // gradcheck writes text or JSON only: --csv is not offered.
  cmd->remove_option(cmd->get_option("--csv"));
  return [cmd, grad] {
    if (cmd->count("--library")) Warn("--library does not apply to gradcheck, which uses the unit built into tarvesk");
    if (cmd->count("--out")) Warn("--out does not apply to gradcheck, which writes no files");
    if (cmd->count("--seed") && grad->direction != "random") Warn("--seed applies to --direction random only");
    return GradCheckCommand(*grad);
  };
}

}  // namespace tarvesk::host
