// The model C API of observation design: the design, its residuals with
// their exact Jacobian, its functional with its exact gradient, what its
// observations can tell, and the least-squares solve on it.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "ModelHandle.h"
#include "Units2/flow/DepthMessage.h"
#include "design/Identifiability.h"
#include "design/LeastSquares.h"
#include "tarvesk/Model.h"

using tarvesk::NodeVector;
using tarvesk::Real;
using tarvesk::kLevelCount;
using tarvesk::kNodeCount;
using tarvesk::design::ObservationDesign;
using tarvesk::model::Guarded;
using tarvesk::model::ReadRoughness;

namespace {

// The largest noise, weight or prior the design takes: the largest 64-bit
// real. Products of two such values stay far inside the extended range,
// so the functional, the residuals and what the design tells stay finite.
constexpr long double kLargestDesignValue = std::numeric_limits<double>::max();

// The attribute lets the compiler check the arguments against the format, so a long double must be
// printed with %Lg, and a limit printed with %g is cast to double first.
std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Text(const char* format, ...) {
  // vsnprintf cuts a text that does not fit, so at most 255 characters and the terminating zero
  // come back. A new message that names more values must stay within that length.
  char buffer[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return buffer;
}

// "" for a value from 0 to kLargestDesignValue, else the refusal naming it.
std::string OutsideDesignRange(const char* name, long double v) {
  // A NaN fails both comparisons and so is refused along with negative and infinite values. A
  // noise of -1 gives "noise: -1 is outside 0 <= noise <= 1.79769e+308"; a noise of 0 is accepted.
  if (v >= 0 && v <= kLargestDesignValue) return "";
  return Text("%s: %Lg is outside 0 <= %s <= %g", name, v, name, static_cast<double>(kLargestDesignValue));
}

// The C design as the model's, checked; "" when it is one, else the
// refusal that names the field and its accepted range.
std::string ReadDesign(const TarveskDesign& in, ObservationDesign& out) {
  // The fields are checked in a fixed order, the three scalars first, then node by node the prior
  // and its weights, then the selections; the first offender decides the text. The design in out
  // is filled on the way, so after a refusal it is half written and the caller has to drop it.
  for (const auto& [name, value] : {std::pair<const char*, long double>{"noise", in.noise},
                                    {"prior_weight", in.priorWeight},
                                    {"smoothing_weight", in.smoothingWeight}}) {
    const std::string refusal = OutsideDesignRange(name, value);
    if (!refusal.empty()) return refusal;
  }
  bool anyGauge = false, anyLevel = false;
  for (int j = 0; j < kNodeCount; ++j) {
    // Written as a negated <= so that a NaN is refused as well. The prior may be negative, unlike
    // the weights; only its magnitude is bounded.
    if (!(std::fabs(in.prior[j]) <= kLargestDesignValue)) {
      return Text("prior: node %d is %Lg, not a finite number of at most %g", j, in.prior[j],
                  static_cast<double>(kLargestDesignValue));
    }
    // Whatever is not 0 selects the node, so flags of 1 and 255 mean the same, and WriteDesign
    // gives either back as 1.
    out.gauges[j] = in.gauges[j] != 0;
    anyGauge = anyGauge || out.gauges[j];
    out.prior[j] = in.prior[j];
    for (int k = 0; k < kLevelCount; ++k) {
      // The C struct holds the weights flat, node by node with the level running fastest: with 22
      // levels, node 2 at level 3 is entry 2 * 22 + 3 = 47. WriteDesign uses the same order.
      // Weights are checked for unselected nodes and levels too.
      const long double w = in.weights[j * kLevelCount + k];
      if (!(w >= 0 && w <= kLargestDesignValue)) {
        return Text("weights: node %d, level %d is %Lg, outside 0 <= weight <= %g", j, k, w,
                    static_cast<double>(kLargestDesignValue));
      }
      out.weight[j][k] = w;
    }
  }
  // The levels are selected once for all nodes, so they are read outside the node loop.
  for (int k = 0; k < kLevelCount; ++k) {
    out.levels[k] = in.levels[k] != 0;
    anyLevel = anyLevel || out.levels[k];
  }
  // Nothing observed: every residual is 0 and a solve would read as converged.
  if (!anyGauge) return "gauges: no node is observed; at least one of 0..12 is needed";
  // A selected node without a selected level observes nothing either, so both selections are
  // needed on their own.
  if (!anyLevel) return "levels: no time level is observed; at least one of 0..21 is needed";
  out.noise = in.noise;
  out.seed = in.seed;
  out.priorWeight = in.priorWeight;
  out.smoothingWeight = in.smoothingWeight;
  return "";
}

// Both infinities and NaN count as not finite. A count of 0 gives true, and values is then not
// read.
bool AllFinite(const long double* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

// A result that is no number is no result: the call fails with this text.
int NotFinite(TarveskModel& m, const char* what) {
  m.message = std::string(what) + " is not a finite number: the weights, the noise or the regularisation are too "
              "large for the extended reals";
  // Shares its status with a flow that failed; a caller tells the two apart by the message.
  return TARVESK_MODEL_FLOW_FAILED;
}

// The way back from ReadDesign, without its checks: the design given here is expected to lie in
// the accepted ranges already.
void WriteDesign(const ObservationDesign& in, TarveskDesign& out) {
  // Cleared before the fields are set, so that a field of the C struct with no assignment below
  // reads as 0 and not as what the caller's memory held.
  std::memset(&out, 0, sizeof out);
  for (int j = 0; j < kNodeCount; ++j) {
    out.gauges[j] = in.gauges[j] ? 1 : 0;
    out.prior[j] = in.prior[j];
    for (int k = 0; k < kLevelCount; ++k) out.weights[j * kLevelCount + k] = in.weight[j][k];
  }
  for (int k = 0; k < kLevelCount; ++k) out.levels[k] = in.levels[k] ? 1 : 0;
  out.noise = in.noise;
  out.seed = in.seed;
  out.priorWeight = in.priorWeight;
  out.smoothingWeight = in.smoothingWeight;
}

// A failed depth of a dual solve becomes the model's message.
int FlowFailed(TarveskModel& m, int node) {
  // The node is the one that the evaluation reported through its failedNode argument; it has a
  // meaning only after that evaluation returned false.
  m.message = tarvesk::NegativeDepthMessage(node);
  return TARVESK_MODEL_FLOW_FAILED;
}

// The length must match exactly. A longer buffer is refused like a shorter one, because a wrong
// count means that the caller has another layout in mind.
bool Writable(const long double* buffer, std::size_t count, std::size_t expected) {
  return buffer != nullptr && count == expected;
}

// Whether problem names the free or the tied problem; if not, the model's
// message says what was given.
bool KnownProblem(TarveskModel& model, int32_t problem) {
  // The callers below compare with TARVESK_PROBLEM_TIED alone and take the rest as free, so this
  // check has to come before them: without it, an unknown number would be solved as the free
  // problem.
  if (problem == TARVESK_PROBLEM_FREE || problem == TARVESK_PROBLEM_TIED) return true;
  model.message = Text("problem: %d is neither free (%d) nor tied (%d)", static_cast<int>(problem),
                       TARVESK_PROBLEM_FREE, TARVESK_PROBLEM_TIED);
  return false;
}

// J and dJ/dn of the model's design, or of the system's design; held ends
// report nodes 0 and 12 as 0.
int FunctionalAndGradient(TarveskModel* model, const long double* n, size_t count, long double* functional,
                          long double* gradient, size_t gradientCount, bool system, bool holdEnds) {
  // ReadRoughness fills x from the caller's n before the guarded body starts; the body then works
  // on x and does not read n again.
  NodeVector x{};
  if (functional == nullptr || !Writable(gradient, gradientCount, TARVESK_MODEL_NODES) ||
      !ReadRoughness(n, count, x)) {
    // Returned ahead of the guarded body, so no message is set here for a malformed argument.
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  return Guarded(model, [&](TarveskModel& m) {
    Real J = 0;
    NodeVector g{};
    int failedNode = 0;
    // The functional and its gradient come from one evaluation. J and g are locals: the caller's
    // buffers are written after all the checks have passed, so a failure leaves them as they were.
    if (!EvaluateFunctional(system ? *m.system : *m.problem, x, J, g, failedNode)) return FlowFailed(m, failedNode);
    // The ends are zeroed before the finiteness check, so with held ends a value at node 0 or 12
    // that is not finite does not make the call fail.
    if (holdEnds) {
      g[0] = 0;
      g[tarvesk::kLastNode] = 0;
    }
    // J alone is not enough to check: a gradient entry can overflow while J is still finite.
    if (!std::isfinite(J) || !AllFinite(g.data(), g.size())) return NotFinite(m, "the functional or its gradient");
    *functional = J;
    for (int j = 0; j < kNodeCount; ++j) gradient[j] = g[j];
    return TARVESK_MODEL_OK;
  });
}

}  // namespace

extern "C" {

// Gives a caller a complete design to change and pass on to TarveskModelSetDesign. The size stands
// for the layout: a caller compiled with another TarveskDesign is refused before anything is
// written to its memory.
int TarveskDesignDefault(TarveskDesign* design, size_t designSize) {
  if (design == nullptr || designSize != sizeof(TarveskDesign)) return TARVESK_MODEL_BAD_ARGUMENT;
  WriteDesign(tarvesk::design::DefaultDesign(), *design);
  return TARVESK_MODEL_OK;
}

// Replaces the design that the residuals, the design functional, the identifiability and the least
// squares work on. The system's own problem is left alone, so TarveskModelExactGradient and
// TarveskModelTaskGradient do not follow the new design.
int TarveskModelSetDesign(TarveskModel* model, const TarveskDesign* design, size_t designSize) {
  ObservationDesign d;
  if (model == nullptr) return TARVESK_MODEL_BAD_ARGUMENT;
  // From here on a handle exists, so a refusal can leave its reason in the message; without a
  // handle the status is all the caller gets.
  if (design == nullptr || designSize != sizeof(TarveskDesign)) {
    model->message = "the design is not a TarveskDesign";
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  const std::string refusal = ReadDesign(*design, d);
  if (!refusal.empty()) {
    model->message = refusal;
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  return Guarded(model, [&](TarveskModel& m) {
    // The new problem is built beside the current one and takes its place after the set-up has
    // succeeded. A design that is refused or whose flow fails therefore leaves the model on its
    // former design, still usable.
    auto problem = std::make_unique<tarvesk::design::DesignedProblem>();
    if (!tarvesk::design::SetUpProblem(*problem, m.task.flow, m.task.ReferenceRoughness, d)) {
      m.message = "the flow of the reference fails";
      return TARVESK_MODEL_FLOW_FAILED;
    }
    // The former problem is destroyed here. The number of residuals may differ from now on, so
    // buffers sized for the old design have to be measured again with TarveskModelResidualCount.
    m.problem = std::move(problem);
    return TARVESK_MODEL_OK;
  });
}

// Copies the whole grid of the current design's observations, including nodes and levels that the
// design does not select. The order is that of the weights, node by node with the level running
// fastest.
int TarveskModelDesignObservations(const TarveskModel* model, long double* observed, size_t count) {
  if (model == nullptr || !Writable(observed, count, TARVESK_MODEL_GRID)) return TARVESK_MODEL_BAD_ARGUMENT;
  for (int j = 0; j < kNodeCount; ++j) {
    for (int k = 0; k < kLevelCount; ++k) observed[j * kLevelCount + k] = model->problem->observed[j][k];
  }
  return TARVESK_MODEL_OK;
}

// Tells the length that TarveskModelResiduals demands of its buffers. It is worked out from the
// current design, so it has to be asked again after TarveskModelSetDesign.
int TarveskModelResidualCount(const TarveskModel* model, size_t* count) {
  if (model == nullptr || count == nullptr) return TARVESK_MODEL_BAD_ARGUMENT;
  *count = tarvesk::design::ResidualCount(model->problem->design);
  return TARVESK_MODEL_OK;
}

// The Jacobian is optional. To leave it out, the caller passes a null pointer together with a
// count of 0; a null pointer with another count, or a buffer with a count of 0, is refused.
int TarveskModelResiduals(TarveskModel* model, const long double* n, size_t count, long double* residuals,
                          size_t residualCount, long double* jacobian, size_t jacobianCount) {
  NodeVector x{};
  if (model == nullptr || !ReadRoughness(n, count, x)) return TARVESK_MODEL_BAD_ARGUMENT;
  // The number of rows follows from the design in the handle, not from the caller, and both
  // buffers are measured against it: 5 residuals need 5 values and 5 * 13 = 65 Jacobian entries.
  const std::size_t rows = tarvesk::design::ResidualCount(model->problem->design);
  const bool withJacobian = jacobian != nullptr;
  if (!Writable(residuals, residualCount, rows) || (withJacobian && jacobianCount != rows * kNodeCount) ||
      (!withJacobian && jacobianCount != 0)) {
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  return Guarded(model, [&](TarveskModel& m) {
    tarvesk::design::Residuals r;
    int failedNode = 0;
    // The evaluation is called in the same way whether or not a Jacobian is wanted; the wish
    // decides just what is checked and copied below.
    if (!EvaluateResiduals(*m.problem, x, r, failedNode)) return FlowFailed(m, failedNode);
    // Both results are checked before either is copied, so the caller does not get residuals
    // without their Jacobian. A Jacobian nobody asked for cannot make the call fail.
    if (!AllFinite(r.values.data(), rows) || (withJacobian && !AllFinite(r.jacobian.data(), rows * kNodeCount))) {
      return NotFinite(m, "a residual or its Jacobian");
    }
    for (std::size_t i = 0; i < rows; ++i) residuals[i] = r.values[i];
    // The condition on withJacobian keeps the loop from running, and so from writing through a
    // null pointer, when no Jacobian was asked for.
    for (std::size_t i = 0; withJacobian && i < rows * kNodeCount; ++i) jacobian[i] = r.jacobian[i];
    return TARVESK_MODEL_OK;
  });
}

// Works on the current design, as last set, and reports the derivatives at the two end nodes as
// they are.
int TarveskModelDesignFunctional(TarveskModel* model, const long double* n, size_t count, long double* functional,
                                 long double* gradient, size_t gradientCount) {
  return FunctionalAndGradient(model, n, count, functional, gradient, gradientCount, false, false);
}

// Works on the system's design whatever TarveskModelSetDesign has set, and holds the ends: the
// derivatives at nodes 0 and 12 come back as 0.
int TarveskModelExactGradient(TarveskModel* model, const long double* n, size_t count, long double* functional,
                              long double* gradient, size_t gradientCount) {
  return FunctionalAndGradient(model, n, count, functional, gradient, gradientCount, true, true);
}

// Differs from TarveskModelExactGradient in the two end nodes alone, whose derivatives are
// reported as computed. The functional is the same for the same roughness.
int TarveskModelTaskGradient(TarveskModel* model, const long double* n, size_t count, long double* functional,
                             long double* gradient, size_t gradientCount) {
  return FunctionalAndGradient(model, n, count, functional, gradient, gradientCount, true, false);
}

// The free problem's form of the call below, which does the checks and the work.
int TarveskModelIdentifiability(TarveskModel* model, const long double* n, size_t count, long double noise,
                                long double* noiseUsed, long double* condition, long double* singularValues,
                                size_t singularCount,
                                long double* vectors, size_t vectorCount, long double* posteriorStd,
                                size_t stdCount) {
  return TarveskModelIdentifiabilityOn(model, TARVESK_PROBLEM_FREE, n, count, noise, noiseUsed, condition,
                                       singularValues, singularCount, vectors, vectorCount, posteriorStd, stdCount);
}

// Evaluates the residuals at n and derives from them how well the design determines the roughness,
// for the free or the tied problem. The current design is used.
int TarveskModelIdentifiabilityOn(TarveskModel* model, int32_t problem, const long double* n, size_t count,
                                  long double noise, long double* noiseUsed, long double* condition,
                                  long double* singularValues, size_t singularCount, long double* vectors,
                                  size_t vectorCount, long double* posteriorStd, size_t stdCount) {
  NodeVector x{};
  if (model == nullptr) return TARVESK_MODEL_BAD_ARGUMENT;
  // The vectors form a full square, 13 * 13 = 169 entries, while the singular values and the
  // posterior have one entry for each node. The tied problem needs the same sizes.
  if (!ReadRoughness(n, count, x) || noiseUsed == nullptr || condition == nullptr ||
      !Writable(singularValues, singularCount, TARVESK_MODEL_NODES) ||
      !Writable(vectors, vectorCount, TARVESK_MODEL_NODES * TARVESK_MODEL_NODES) ||
      !Writable(posteriorStd, stdCount, TARVESK_MODEL_NODES)) {
    model->message = "the roughness or an output array is malformed";
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  if (!KnownProblem(*model, problem)) return TARVESK_MODEL_BAD_ARGUMENT;
  // A negative noise stands for the design's own.
  if (!(noise < 0 || noise <= kLargestDesignValue)) {
    // A NaN arrives here too, because it is neither below 0 nor within the limit. A noise of 0 is
    // accepted as given and is not replaced by the design's.
    model->message = Text("noise: %Lg is outside 0 <= noise <= %g", noise, static_cast<double>(kLargestDesignValue));
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  return Guarded(model, [&](TarveskModel& m) {
    tarvesk::design::Residuals r;
    int failedNode = 0;
    // Nothing has been written to the caller yet, so a failed flow leaves all outputs as they
    // were.
    if (!EvaluateResiduals(*m.problem, x, r, failedNode)) return FlowFailed(m, failedNode);
    *noiseUsed = tarvesk::design::PosteriorNoise(m.problem->design, noise);
    // Both branches take the noise that was settled on above, the same one reported to the caller,
    // so the posterior can be read against it.
    const tarvesk::design::Identifiability id = problem == TARVESK_PROBLEM_TIED
                                                    ? tarvesk::design::TiedIdentifiabilityOf(r, *noiseUsed)
                                                    : tarvesk::design::IdentifiabilityOf(r, *noiseUsed);
    // The condition and the posterior are infinite, and rightly, where a
    // singular value is 0 (the design cannot tell a direction); no value may
    // be NaN.
    bool noNaN = !std::isnan(id.condition);
    for (int j = 0; j < kNodeCount; ++j) noNaN = noNaN && !std::isnan(id.posteriorStd[j]);
    // The singular values are held to the stricter test: an infinite one is refused, while an
    // infinite condition or posterior passes. After this refusal noiseUsed is already set and the
    // other outputs are untouched.
    if (!noNaN || !AllFinite(id.singularValues.data(), id.singularValues.size())) {
      return NotFinite(m, "what the design tells (singular values, condition, posterior)");
    }
    *condition = id.condition;
    for (int c = 0; c < kNodeCount; ++c) {
      singularValues[c] = id.singularValues[c];
      posteriorStd[c] = id.posteriorStd[c];
      // The first index selects the block of 13, the second the place in it: [2][5] goes to entry
      // 2 * 13 + 5 = 31. A caller reading the square the other way round gets it transposed.
      for (int j = 0; j < kNodeCount; ++j) vectors[j * kNodeCount + c] = id.vectors[j][c];
    }
    return TARVESK_MODEL_OK;
  });
}

// The free problem's form of the call below.
int TarveskModelLeastSquares(TarveskModel* model, const long double* start, size_t count, int32_t maxIterations,
                             TarveskLeastSquaresResult* result, size_t resultSize) {
  return TarveskModelLeastSquaresOn(model, TARVESK_PROBLEM_FREE, start, count, maxIterations, result, resultSize);
}

int TarveskModelLeastSquaresOn(TarveskModel* model, int32_t problem, const long double* start, size_t count,
                               int32_t maxIterations, TarveskLeastSquaresResult* result, size_t resultSize) {
  // The history form insists on a place for its count, so a local takes it and is dropped. A null
  // history with a capacity of 0 asks for no points.
  size_t points = 0;
  return TarveskModelLeastSquaresHistory(model, problem, start, count, maxIterations, result, resultSize, nullptr, 0,
                                         sizeof(TarveskLeastSquaresIterate), &points);
}

// The full form of the solve, to which the two shorter ones lead. It solves on the current design
// from start, and reports the solution and, as far as there is room, the points on the way to it.
int TarveskModelLeastSquaresHistory(TarveskModel* model, int32_t problem, const long double* start, size_t count,
                                    int32_t maxIterations, TarveskLeastSquaresResult* result, size_t resultSize,
                                    TarveskLeastSquaresIterate* history, size_t historyCapacity, size_t iterateSize,
                                    size_t* historyCount) {
  NodeVector x{};
  if (model == nullptr) return TARVESK_MODEL_BAD_ARGUMENT;
  if (result == nullptr || resultSize != sizeof(TarveskLeastSquaresResult) || !ReadRoughness(start, count, x)) {
    model->message = "the start or the result is malformed";
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  // iterateSize is checked even when no history is wanted, which is why the shorter form passes
  // the true size. A null history is accepted with a capacity of 0 alone.
  if (historyCount == nullptr || iterateSize != sizeof(TarveskLeastSquaresIterate) ||
      (history == nullptr && historyCapacity != 0)) {
    model->message = "the history or its count is malformed";
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  if (!KnownProblem(*model, problem)) return TARVESK_MODEL_BAD_ARGUMENT;
  // Only the lower end needs a test; the upper end named in the message is the largest value the
  // type can hold.
  if (maxIterations < 1) {
    model->message = Text("max_iterations: %d is outside 1..%d", static_cast<int>(maxIterations),
                          std::numeric_limits<int32_t>::max());
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  return Guarded(model, [&](TarveskModel& m) {
    tarvesk::design::LeastSquaresOptions options;
    options.maxIterations = maxIterations;
    options.tiedEnds = problem == TARVESK_PROBLEM_TIED;
    // A solve that stops without converging is still a result: the call returns TARVESK_MODEL_OK,
    // and the caller has to look at converged and at the message in the result.
    const tarvesk::design::LeastSquaresResult r = SolveLeastSquares(*m.problem, x, options);
    if (!std::isfinite(r.cost) || !AllFinite(r.roughness.data(), r.roughness.size())) {
      return NotFinite(m, "the least-squares cost or solution");
    }
    // Every point is checked, also those beyond historyCapacity that will not be copied, and
    // before the result is written. The outcome of a call thus does not depend on how much room
    // the caller gave.
    for (const tarvesk::design::LeastSquaresIterate& p : r.history) {
      if (!AllFinite(p.roughness.data(), p.roughness.size()) || !std::isfinite(p.cost) ||
          !std::isfinite(p.functional) || !std::isfinite(p.errorNorm)) {
        return NotFinite(m, "a point of the least-squares history");
      }
    }
    // Up to this line the result and the history are untouched, so a refused solve does not
    // overwrite what the caller had there.
    std::memset(result, 0, sizeof *result);
    for (int j = 0; j < kNodeCount; ++j) result->roughness[j] = r.roughness[j];
    result->cost = r.cost;
    result->iterations = r.iterations;
    result->converged = r.converged ? 1 : 0;
    result->jacobians = static_cast<uint64_t>(r.jacobians);
    result->solves = static_cast<uint64_t>(r.solves);
    tarvesk::model::CopyText(r.message, result->message, sizeof result->message);
    *historyCount = r.history.size();
    // The count set above is the full number of points, while the copy stops at the capacity: 9
    // points with room for 4 give a count of 9 and the first 4 points. A caller that sees a count
    // above its capacity can repeat the call with more room.
    for (std::size_t i = 0; i < r.history.size() && i < historyCapacity; ++i) {
      const tarvesk::design::LeastSquaresIterate& p = r.history[i];
      TarveskLeastSquaresIterate& out = history[i];
      std::memset(&out, 0, sizeof out);
      for (int j = 0; j < kNodeCount; ++j) out.roughness[j] = p.roughness[j];
      out.cost = p.cost;
      out.functional = p.functional;
      out.errorNorm = p.errorNorm;
      out.iteration = p.iteration;
      out.jacobians = static_cast<uint64_t>(p.jacobians);
      out.solves = static_cast<uint64_t>(p.solves);
    }
    return TARVESK_MODEL_OK;
  });
}

// Needs no model: it judges a roughness and its posterior that the caller already holds, such as
// those from TarveskModelIdentifiabilityOn. Without a handle there is no place for a message, so a
// failure is told by its status alone. Unlike there, a negative noise is refused, because no
// design is at hand to supply one.
int TarveskModelDetermination(const long double* n, size_t count, const long double* posteriorStd, size_t stdCount,
                              long double noise, int32_t problem, uint8_t* determined, size_t determinedCount,
                              char* warnings, size_t capacity, size_t* length) {
  NodeVector x{}, sd{};
  if (!ReadRoughness(n, count, x) || posteriorStd == nullptr || stdCount != TARVESK_MODEL_NODES ||
      determined == nullptr || determinedCount != TARVESK_MODEL_NODES ||
      length == nullptr || !(noise >= 0 && noise <= kLargestDesignValue) ||
      (problem != TARVESK_PROBLEM_FREE && problem != TARVESK_PROBLEM_TIED)) {
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  for (int j = 0; j < kNodeCount; ++j) {
    // An infinite deviation is let through, since the identifiability reports one where the design
    // cannot tell a direction. NaN and negative values are refused.
    if (!(posteriorStd[j] >= 0)) return TARVESK_MODEL_BAD_ARGUMENT;
    sd[j] = posteriorStd[j];
  }
  // GuardedCall wants a string for the text of a failure; here it is filled and dropped.
  std::string ignored;
  return tarvesk::model::GuardedCall(ignored, [&] {
    const tarvesk::design::Determination d =
        tarvesk::design::DeterminationOf(x, sd, noise, problem == TARVESK_PROBLEM_TIED);
    std::string text;
    // The separator goes between the warnings, not after the last: two warnings give one line
    // break, one gives none, and no warning gives an empty text.
    for (const std::string& w : d.warnings) text += (text.empty() ? "" : "\n") + w;
    for (int j = 0; j < kNodeCount; ++j) determined[j] = d.determined[j] ? 1 : 0;
    // The length reported next is that of the whole text, whatever the capacity, so a caller can
    // tell whether its buffer was large enough.
    tarvesk::model::CopyText(text, warnings, capacity);
    *length = text.size();
    return TARVESK_MODEL_OK;
  });
}

// Hands out the constants and warning texts of the determination, so that a caller can show or
// apply the same rule without a copy of its own. The values are known by their position, so their
// order must stay.
int TarveskModelDeterminationRule(long double* values, size_t count, char* texts, size_t capacity, size_t* length) {
  if (!Writable(values, count, TARVESK_MODEL_RULE_VALUES) || length == nullptr) return TARVESK_MODEL_BAD_ARGUMENT;
  values[0] = tarvesk::design::kUndeterminedStd;
  values[1] = tarvesk::design::kBandSds;
  values[2] = tarvesk::design::kBoundTolerance;
  // Two texts parted by one line break, the undetermined one first; a caller splits them there, so
  // neither may contain a line break itself.
  const std::string text =
      std::string(tarvesk::design::kUndeterminedWarning) + "\n" + tarvesk::design::kBoundWarning;
  tarvesk::model::CopyText(text, texts, capacity);
  *length = text.size();
  return TARVESK_MODEL_OK;
}

}  // extern "C"
