// The model C API of observation design: the design, its residuals with
// their exact Jacobian, its functional with its exact gradient, what its
// observations can tell, and the least-squares solve on it.

#include <cmath>
#include <cstring>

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

bool NonNegative(long double v) { return std::isfinite(v) && v >= 0; }

// The C design as the model's, checked: every weight and the noise finite
// and not negative, the prior finite.
bool ReadDesign(const TarveskDesign& in, ObservationDesign& out) {
  if (!NonNegative(in.noise) || !NonNegative(in.priorWeight) || !NonNegative(in.smoothingWeight)) return false;
  for (int j = 0; j < kNodeCount; ++j) {
    if (!std::isfinite(in.prior[j])) return false;
    out.gauges[j] = in.gauges[j] != 0;
    out.prior[j] = in.prior[j];
    for (int k = 0; k < kLevelCount; ++k) {
      const long double w = in.weights[j * kLevelCount + k];
      if (!NonNegative(w)) return false;
      out.weight[j][k] = w;
    }
  }
  for (int k = 0; k < kLevelCount; ++k) out.levels[k] = in.levels[k] != 0;
  out.noise = in.noise;
  out.seed = in.seed;
  out.priorWeight = in.priorWeight;
  out.smoothingWeight = in.smoothingWeight;
  return true;
}

void WriteDesign(const ObservationDesign& in, TarveskDesign& out) {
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
  m.message = tarvesk::NegativeDepthMessage(node);
  return TARVESK_MODEL_FLOW_FAILED;
}

bool Writable(const long double* buffer, std::size_t count, std::size_t expected) {
  return buffer != nullptr && count == expected;
}

// J and dJ/dn of the model's design, or of the system's design; held ends
// report nodes 0 and 12 as 0.
int FunctionalAndGradient(TarveskModel* model, const long double* n, size_t count, long double* functional,
                          long double* gradient, size_t gradientCount, bool system, bool holdEnds) {
  NodeVector x{};
  if (functional == nullptr || !Writable(gradient, gradientCount, TARVESK_MODEL_NODES) ||
      !ReadRoughness(n, count, x)) {
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  return Guarded(model, [&](TarveskModel& m) {
    Real J = 0;
    NodeVector g{};
    int failedNode = 0;
    if (!EvaluateFunctional(system ? *m.system : *m.problem, x, J, g, failedNode)) return FlowFailed(m, failedNode);
    if (holdEnds) {
      g[0] = 0;
      g[tarvesk::kLastNode] = 0;
    }
    *functional = J;
    for (int j = 0; j < kNodeCount; ++j) gradient[j] = g[j];
    return TARVESK_MODEL_OK;
  });
}

}  // namespace

extern "C" {

int TarveskDesignDefault(TarveskDesign* design, size_t designSize) {
  if (design == nullptr || designSize != sizeof(TarveskDesign)) return TARVESK_MODEL_BAD_ARGUMENT;
  WriteDesign(tarvesk::design::DefaultDesign(), *design);
  return TARVESK_MODEL_OK;
}

int TarveskModelSetDesign(TarveskModel* model, const TarveskDesign* design, size_t designSize) {
  ObservationDesign d;
  if (design == nullptr || designSize != sizeof(TarveskDesign) || !ReadDesign(*design, d)) {
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  return Guarded(model, [&](TarveskModel& m) {
    auto problem = std::make_unique<tarvesk::design::DesignedProblem>();
    if (!tarvesk::design::SetUpProblem(*problem, m.task.flow, m.task.ReferenceRoughness, d)) {
      m.message = "the flow of the reference fails";
      return TARVESK_MODEL_FLOW_FAILED;
    }
    m.problem = std::move(problem);
    return TARVESK_MODEL_OK;
  });
}

int TarveskModelDesignObservations(const TarveskModel* model, long double* observed, size_t count) {
  if (model == nullptr || !Writable(observed, count, TARVESK_MODEL_GRID)) return TARVESK_MODEL_BAD_ARGUMENT;
  for (int j = 0; j < kNodeCount; ++j) {
    for (int k = 0; k < kLevelCount; ++k) observed[j * kLevelCount + k] = model->problem->observed[j][k];
  }
  return TARVESK_MODEL_OK;
}

int TarveskModelResidualCount(const TarveskModel* model, size_t* count) {
  if (model == nullptr || count == nullptr) return TARVESK_MODEL_BAD_ARGUMENT;
  *count = tarvesk::design::ResidualCount(model->problem->design);
  return TARVESK_MODEL_OK;
}

int TarveskModelResiduals(TarveskModel* model, const long double* n, size_t count, long double* residuals,
                          size_t residualCount, long double* jacobian, size_t jacobianCount) {
  NodeVector x{};
  if (model == nullptr || !ReadRoughness(n, count, x)) return TARVESK_MODEL_BAD_ARGUMENT;
  const std::size_t rows = tarvesk::design::ResidualCount(model->problem->design);
  const bool withJacobian = jacobian != nullptr;
  if (!Writable(residuals, residualCount, rows) || (withJacobian && jacobianCount != rows * kNodeCount) ||
      (!withJacobian && jacobianCount != 0)) {
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  return Guarded(model, [&](TarveskModel& m) {
    tarvesk::design::Residuals r;
    int failedNode = 0;
    if (!EvaluateResiduals(*m.problem, x, r, failedNode)) return FlowFailed(m, failedNode);
    for (std::size_t i = 0; i < rows; ++i) residuals[i] = r.values[i];
    for (std::size_t i = 0; withJacobian && i < rows * kNodeCount; ++i) jacobian[i] = r.jacobian[i];
    return TARVESK_MODEL_OK;
  });
}

int TarveskModelDesignFunctional(TarveskModel* model, const long double* n, size_t count, long double* functional,
                                 long double* gradient, size_t gradientCount) {
  return FunctionalAndGradient(model, n, count, functional, gradient, gradientCount, false, false);
}

int TarveskModelExactGradient(TarveskModel* model, const long double* n, size_t count, long double* functional,
                              long double* gradient, size_t gradientCount) {
  return FunctionalAndGradient(model, n, count, functional, gradient, gradientCount, true, true);
}

int TarveskModelTaskGradient(TarveskModel* model, const long double* n, size_t count, long double* functional,
                             long double* gradient, size_t gradientCount) {
  return FunctionalAndGradient(model, n, count, functional, gradient, gradientCount, true, false);
}

int TarveskModelIdentifiability(TarveskModel* model, const long double* n, size_t count, long double noise,
                                long double* noiseUsed, long double* condition, long double* singularValues,
                                size_t singularCount,
                                long double* vectors, size_t vectorCount, long double* posteriorStd,
                                size_t stdCount) {
  NodeVector x{};
  if (!ReadRoughness(n, count, x) || !std::isfinite(noise) || noiseUsed == nullptr || condition == nullptr ||
      !Writable(singularValues, singularCount, TARVESK_MODEL_NODES) ||
      !Writable(vectors, vectorCount, TARVESK_MODEL_NODES * TARVESK_MODEL_NODES) ||
      !Writable(posteriorStd, stdCount, TARVESK_MODEL_NODES)) {
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  return Guarded(model, [&](TarveskModel& m) {
    tarvesk::design::Residuals r;
    int failedNode = 0;
    if (!EvaluateResiduals(*m.problem, x, r, failedNode)) return FlowFailed(m, failedNode);
    *noiseUsed = tarvesk::design::PosteriorNoise(m.problem->design, noise);
    const tarvesk::design::Identifiability id = tarvesk::design::IdentifiabilityOf(r, *noiseUsed);
    *condition = id.condition;
    for (int c = 0; c < kNodeCount; ++c) {
      singularValues[c] = id.singularValues[c];
      posteriorStd[c] = id.posteriorStd[c];
      for (int j = 0; j < kNodeCount; ++j) vectors[j * kNodeCount + c] = id.vectors[j][c];
    }
    return TARVESK_MODEL_OK;
  });
}

int TarveskModelLeastSquares(TarveskModel* model, const long double* start, size_t count, int32_t maxIterations,
                             TarveskLeastSquaresResult* result, size_t resultSize) {
  return TarveskModelLeastSquaresOn(model, TARVESK_PROBLEM_FREE, start, count, maxIterations, result, resultSize);
}

int TarveskModelLeastSquaresOn(TarveskModel* model, int32_t problem, const long double* start, size_t count,
                               int32_t maxIterations, TarveskLeastSquaresResult* result, size_t resultSize) {
  NodeVector x{};
  if (result == nullptr || resultSize != sizeof(TarveskLeastSquaresResult) || !ReadRoughness(start, count, x) ||
      maxIterations < 1 || (problem != TARVESK_PROBLEM_FREE && problem != TARVESK_PROBLEM_TIED)) {
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  return Guarded(model, [&](TarveskModel& m) {
    tarvesk::design::LeastSquaresOptions options;
    options.maxIterations = maxIterations;
    options.tiedEnds = problem == TARVESK_PROBLEM_TIED;
    const tarvesk::design::LeastSquaresResult r = SolveLeastSquares(*m.problem, x, options);
    std::memset(result, 0, sizeof *result);
    for (int j = 0; j < kNodeCount; ++j) result->roughness[j] = r.roughness[j];
    result->cost = r.cost;
    result->iterations = r.iterations;
    result->converged = r.converged ? 1 : 0;
    result->jacobians = static_cast<uint64_t>(r.jacobians);
    result->solves = static_cast<uint64_t>(r.solves);
    tarvesk::model::CopyText(r.message, result->message, sizeof result->message);
    return TARVESK_MODEL_OK;
  });
}

}  // extern "C"
