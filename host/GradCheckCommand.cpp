// tarvesk gradcheck: the adjoint gradient of the misfit functional beside
// central finite differences of the functional, and a Taylor remainder test.
//
// The task is prepared as its first call prepares it (observations from the
// reference roughness), then the functional and the adjoint gradient are
// evaluated at the chosen roughness. Finite differences move one interior
// node at a time; nodes 0 and 12 stay fixed, as the adjoint gradient is
// taken with respect to nodes 1..11 only.
//
// The adjoint sweep accumulates a gradient density along the reach (per
// metre): the derivative of J by the roughness of one node that it stands
// for is dx times it, dx = 1666.66667 m, the weight the methods' inner
// product gives an interior node. Both are shown; the finite differences
// are compared with dx * g.

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "Commands.h"
#include "Inputs.h"
#include "flow/AdjointSolver.h"
#include "flow/ChannelConstants.h"
#include "flow/FlowSolver.h"
#include "interface/ControlCurve.h"
#include "interface/IterationDriver.h"
#include "interface/TaskState.h"
#include "platform/FloatingPointEnvironment.h"

namespace tarvesk::host {

namespace {

constexpr int kFirstFree = 1, kLastFree = 11;
const std::array<long double, 5> kTaylorSteps = {1e-2L, 1e-3L, 1e-4L, 1e-5L, 1e-6L};

struct Evaluation {
  bool ok = true;
  long double functional = 0;
  std::string message;
};

// One flow solve on its own: the stop flag and message of a failure are
// read, then cleared so that the next evaluation starts clean.
Evaluation Functional(TaskState& task, const NodeVector& n) {
  task.StopFlag = 0;
  Evaluation e;
  e.functional = SolveFlow(task, n);
  if (task.StopFlag) {
    e.ok = false;
    e.message = task.Message.Empty() ? "the flow solve failed" : task.Message.Text();
    task.Message.Set("");
  }
  task.StopFlag = 0;
  return e;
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

NodeVector RoughnessOfCurve(const HostCurve& curve) {
  auto scratch = std::make_unique<TaskState>();
  std::array<Real64, kControlPointCount> hostY{};
  for (int i = 0; i < kControlPoints; ++i) hostY[i] = curve[i];
  ConvertHostCurve(*scratch, hostY);
  InterpolateControlCurve(*scratch, kControlPointCount, 2);
  return scratch->Roughness;
}

struct TaylorRow {
  long double h = 0;
  bool ok = true;
  long double first = 0;    // |J(x + h d) - J(x)|
  long double raw = 0;      // |J(x + h d) - J(x) - h <g, d>|
  long double scaled = 0;   // the same with dx * g
  long double finite = 0;   // the same with the finite-difference gradient
};

}  // namespace

int GradCheckCommand(const GradCheckOptions& options) {
  const HostCurve curve = ParseCurve("--curve", options.curve);
  const long double step = ParseReal("--step", options.step);
  if (!(step > 0 && step < 0.1L)) throw UsageError(fmt::format("--step: {} is outside 0 < step < 0.1", options.step));
  long double uniform = kInitialRoughness;
  if (!options.roughness.empty()) {
    uniform = ParseReal("--roughness", options.roughness);
    if (!(uniform > 0 && uniform <= 0.1L)) {
      throw UsageError(fmt::format("--roughness: {} is outside 0 < n <= 0.1", options.roughness));
    }
  }
  HostCurve atCurve{};
  if (!options.at.empty()) atCurve = ParseCurve("--at", options.at);

  platform::TaskFloatingPointEnvironment environment;

  // The task as its first call sets it up: observations from the reference.
  auto task = std::make_unique<TaskState>();
  TaskInputs inputs;
  inputs.curve = curve;
  TaskRecord record = MakeStartRecord(inputs);
  FirstCallSetUp(*task, record);
  IterationZeroSetUp(*task, record);
  if (task->StopFlag && !task->Message.Empty()) {
    const std::string text = task->Message.Text();
    std::fprintf(stderr, "tarvesk: the task cannot be set up: %s\n", text.c_str());
    if (!options.json) std::printf("Message: %s\n", text.c_str());
    return 1;
  }

  NodeVector x{};
  std::string pointText;
  if (!options.at.empty()) {
    x = RoughnessOfCurve(atCurve);
    pointText = "the roughness of the curve " + DescribeCurve(atCurve);
  } else {
    x.fill(uniform);
    pointText = fmt::format("the uniform roughness {}", static_cast<double>(uniform));
  }

  // Functional and adjoint gradient at x.
  const Evaluation base = Functional(*task, x);
  if (!base.ok) {
    std::fprintf(stderr, "tarvesk: the flow fails at the point of the check: %s\n", base.message.c_str());
    if (!options.json) std::printf("Message: %s\n", base.message.c_str());
    return 1;
  }
  NodeVector g{};
  Real gNorm = 0;
  task->StopFlag = 0;
  SolveFlow(*task, x);
  AdjointGradient(*task, x, g, gNorm);
  task->StopFlag = 0;
  NodeVector gs{};
  for (int j = kFirstFree; j <= kLastFree; ++j) gs[j] = channel::kSpacing * g[j];

  // Central differences, node by node, with a step relative to the node's roughness.
  NodeVector fd{};
  std::vector<std::string> failures;
  for (int j = kFirstFree; j <= kLastFree; ++j) {
    const long double hj = step * (x[j] != 0 ? std::fabs(x[j]) : 1.0L);
    NodeVector plus = x, minus = x;
    plus[j] += hj;
    minus[j] -= hj;
    const Evaluation ep = Functional(*task, plus);
    const Evaluation em = Functional(*task, minus);
    if (!ep.ok || !em.ok) {
      failures.push_back(fmt::format("node {}: {}", j, ep.ok ? em.message : ep.message));
      fd[j] = std::nanl("");
      continue;
    }
    fd[j] = (ep.functional - em.functional) / ((plus[j] - x[j]) + (x[j] - minus[j]));
  }

  const long double gg = Dot(gs, gs), ff = Dot(fd, fd), gf = Dot(gs, fd);
  NodeVector diff{};
  for (int j = kFirstFree; j <= kLastFree; ++j) diff[j] = gs[j] - fd[j];
  const long double cosine = gf / std::sqrt(gg * ff);
  const long double angle = std::acos(std::fmin(1.0L, std::fmax(-1.0L, cosine))) * 180.0L / std::acos(-1.0L);
  const long double vectorRel = std::sqrt(Dot(diff, diff) / ff);

  // Direction of the Taylor test, relative to the roughness at each node.
  NodeVector d{};
  std::string directionText;
  if (options.direction == "ones") {
    for (int j = kFirstFree; j <= kLastFree; ++j) d[j] = x[j];
    directionText = "d = x (every interior node raised in proportion)";
  } else if (options.direction == "gradient") {
    long double gmax = 0, xmax = 0;
    for (int j = kFirstFree; j <= kLastFree; ++j) {
      gmax = std::fmax(gmax, std::fabs(g[j]));
      xmax = std::fmax(xmax, std::fabs(x[j]));
    }
    for (int j = kFirstFree; j <= kLastFree; ++j) d[j] = gmax > 0 ? -g[j] / gmax * xmax : 0;
    directionText = "d = -g scaled to max |d| = max x (the steepest-descent direction)";
  } else {
    std::mt19937 random(options.seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int j = kFirstFree; j <= kLastFree; ++j) d[j] = x[j] * static_cast<long double>(u(random));
    directionText = fmt::format("d = x * u, u uniform in [-1, 1] at nodes 1..11 (seed {})", options.seed);
  }
  const long double gd = Dot(g, d), gsd = Dot(gs, d), fdd = Dot(fd, d);
  std::vector<TaylorRow> taylor;
  for (long double h : kTaylorSteps) {
    NodeVector moved = x;
    for (int j = kFirstFree; j <= kLastFree; ++j) moved[j] += h * d[j];
    const Evaluation e = Functional(*task, moved);
    TaylorRow row;
    row.h = h;
    row.ok = e.ok;
    if (!e.ok) {
      failures.push_back(fmt::format("Taylor step {}: {}", static_cast<double>(h), e.message));
    } else {
      const long double change = e.functional - base.functional;
      row.first = std::fabs(change);
      row.raw = std::fabs(change - h * gd);
      row.scaled = std::fabs(change - h * gsd);
      row.finite = std::fabs(change - h * fdd);
    }
    taylor.push_back(row);
  }

  if (options.json) {
    nlohmann::ordered_json j;
    j["reference"] = FormatCurve(curve);
    j["point"] = pointText;
    j["step"] = static_cast<double>(step);
    j["functional"] = static_cast<double>(base.functional);
    nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
    for (int k = kFirstFree; k <= kLastFree; ++k) {
      nodes.push_back({{"node", k},
                       {"x_km", NodeKm(k)},
                       {"roughness", static_cast<double>(x[k])},
                       {"adjoint", static_cast<double>(g[k])},
                       {"adjoint_times_dx", static_cast<double>(gs[k])},
                       {"finite_difference", static_cast<double>(fd[k])},
                       {"relative_difference", static_cast<double>(std::fabs(diff[k]) / std::fabs(fd[k]))}});
    }
    j["nodes"] = nodes;
    j["cosine"] = static_cast<double>(cosine);
    j["angle_degrees"] = static_cast<double>(angle);
    j["dx"] = static_cast<double>(channel::kSpacing);
    j["norm_ratio"] = static_cast<double>(std::sqrt(gg / ff));
    j["relative_vector_difference"] = static_cast<double>(vectorRel);
    j["direction"] = directionText;
    j["g_dot_d"] = static_cast<double>(gd);
    j["dx_g_dot_d"] = static_cast<double>(gsd);
    j["fd_dot_d"] = static_cast<double>(fdd);
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const TaylorRow& r : taylor) {
      if (!r.ok) {
        rows.push_back({{"h", static_cast<double>(r.h)}, {"failed", true}});
        continue;
      }
      rows.push_back({{"h", static_cast<double>(r.h)},
                      {"first_order", static_cast<double>(r.first)},
                      {"adjoint_remainder", static_cast<double>(r.raw)},
                      {"dx_adjoint_remainder", static_cast<double>(r.scaled)},
                      {"finite_difference_remainder", static_cast<double>(r.finite)}});
    }
    j["taylor"] = rows;
    j["failures"] = failures;
    std::printf("%s\n", j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    return failures.empty() ? 0 : 1;
  }

  std::printf("Gradient check at %s\n", pointText.c_str());
  std::printf("Reference %s; functional J(x) = %s\n", DescribeCurve(curve).c_str(),
              fmt::format("{:.12e}", base.functional).c_str());
  std::printf("g: the adjoint gradient, a density along the reach (per m); dx * g (dx = %s m) the per-node\n"
              "derivative it stands for. fd: central differences, node j moved by +-%s * n_j alone\n"
              "(nodes 0 and 12 fixed). Sums below are plain sums over nodes 1..11.\n\n",
              fmt::format("{}", static_cast<double>(channel::kSpacing)).c_str(),
              fmt::format("{}", static_cast<double>(step)).c_str());
  std::printf("%s\n", fmt::format("{:>4}  {:>6}  {:>8}  {:>17}  {:>17}  {:>17}  {:>10}  {:>9}", "node", "x km", "n",
                                  "adjoint g", "dx * g", "fd", "dx*g - fd", "relative")
                          .c_str());
  for (int k = kFirstFree; k <= kLastFree; ++k) {
    std::printf("%s\n", fmt::format("{:>4}  {:>6.3f}  {:>8.6f}  {:>17.9e}  {:>17.9e}  {:>17.9e}  {:>10.3e}  {:>9.2e}",
                                    k, NodeKm(k), x[k], g[k], gs[k], fd[k], diff[k],
                                    std::fabs(diff[k]) / std::fabs(fd[k]))
                            .c_str());
  }
  std::printf("\nAngle between the adjoint and the finite-difference gradients: %s degrees (cosine %s)\n",
              fmt::format("{:.4f}", angle).c_str(), fmt::format("{:.10f}", cosine).c_str());
  std::printf("|dx * g| / |fd| = %s; |dx * g - fd| / |fd| = %s\n", fmt::format("{:.6f}", std::sqrt(gg / ff)).c_str(),
              fmt::format("{:.3e}", vectorRel).c_str());

  std::printf("\nTaylor remainders along %s\n", directionText.c_str());
  std::printf("<g, d> = %s, <dx * g, d> = %s, <fd, d> = %s\n", fmt::format("{:.10e}", gd).c_str(),
              fmt::format("{:.10e}", gsd).c_str(), fmt::format("{:.10e}", fdd).c_str());
  std::printf("%s\n", fmt::format("{:>6}  {:>14}  {:>5}  {:>16}  {:>5}  {:>16}  {:>5}  {:>16}  {:>5}", "h",
                                  "|dJ|", "order", "|dJ - h<g,d>|", "order", "|dJ - h<dx g,d>|", "order",
                                  "|dJ - h<fd,d>|", "order")
                          .c_str());
  for (std::size_t i = 0; i < taylor.size(); ++i) {
    const TaylorRow& r = taylor[i];
    if (!r.ok) {
      std::printf("%s\n", fmt::format("{:>6.0e}  the flow failed", r.h).c_str());
      continue;
    }
    const TaylorRow* p = i > 0 && taylor[i - 1].ok ? &taylor[i - 1] : nullptr;
    std::printf("%s\n",
                fmt::format("{:>6.0e}  {:>14.6e}  {:>5}  {:>16.6e}  {:>5}  {:>16.6e}  {:>5}  {:>16.6e}  {:>5}", r.h,
                            r.first, p ? Order(p->first, r.first) : "", r.raw, p ? Order(p->raw, r.raw) : "",
                            r.scaled, p ? Order(p->scaled, r.scaled) : "", r.finite,
                            p ? Order(p->finite, r.finite) : "")
                    .c_str());
  }
  std::printf(
      "\ndJ = J(x + h d) - J(x). Order: log10 of the fall from the row above; 1 means the remainder\n"
      "falls like h, 2 like h^2. The adjoint discretises the continuous adjoint equations, so it is not\n"
      "the exact derivative of the discrete functional: a remainder falls like h^2 only while the\n"
      "gradient's own error is below the h^2 term; the fd column shows that term alone.\n");
  for (const std::string& f : failures) std::printf("Flow failure: %s\n", f.c_str());
  return failures.empty() ? 0 : 1;
}

}  // namespace tarvesk::host
