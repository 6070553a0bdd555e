// The reach C API (tarvesk/Reach.h): a reach file, its observations, the
// residuals with their exact Jacobian, a solve, and the calibration.

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "ApiGuard.h"
#include "field/Calibration.h"
#include "field/InputError.h"
#include "field/ReachFile.h"
#include "tarvesk/Reach.h"

using tarvesk::Real;

// The object behind the opaque handle. TarveskReachOpen fills reach, the two observation calls
// replace observations as a whole, and a failed flow or a finished calibration leaves its text in
// message.
struct TarveskReach {
  tarvesk::field::Reach reach;
  tarvesk::field::Observations observations;
  // Stays false until a set of observations has passed its checks; until then the residual count
  // is 0 and residuals and calibration return a bad argument.
  bool observed = false;
  std::string message;
};

namespace {

// Cuts the text to fit and ends it with a NUL: ten characters into a capacity of 4 copy three and
// the terminator. The early return on a capacity of 0 also keeps capacity - 1 from wrapping round.
void Copy(const std::string& text, char* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) return;
  const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

template <typename Body>
int Guarded(TarveskReach* r, Body body) {
  // The null test has to come before the guard, because the guard is handed the handle's own
  // message.
  if (r == nullptr) return TARVESK_MODEL_BAD_ARGUMENT;
  return tarvesk::model::GuardedCall(r->message, [&] { return body(*r); });
}

// The count is compared with the reach's before p is read. A value that is not finite is found
// after out has been filled, so a caller must not use out when this returns false.
bool ReadParameters(const TarveskReach& r, const long double* p, std::size_t count, std::vector<Real>& out) {
  if (p == nullptr || count != static_cast<std::size_t>(r.reach.Parameters())) return false;
  out.assign(p, p + count);
  for (Real v : out) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

extern "C" {

// The handle is created before the file is read, because the guard needs its message as the place
// for the reason of a failure. The caller receives the handle only after a complete read; on a
// failed one *reach stays null.
int TarveskReachOpen(const char* path, TarveskReach** reach, char* message, size_t capacity) {
  Copy("", message, capacity);
  if (path == nullptr || reach == nullptr) return TARVESK_MODEL_BAD_ARGUMENT;
  *reach = nullptr;
  // This allocation runs outside the guard, so it uses the form that returns null instead of
  // throwing bad_alloc through the C interface.
  auto* created = new (std::nothrow) TarveskReach();
  if (created == nullptr) {
    Copy(tarvesk::model::kNoMemoryText, message, capacity);
    return TARVESK_MODEL_NO_MEMORY;
  }
  const int status = Guarded(created, [&](TarveskReach& r) {
    r.reach = tarvesk::field::ReadReach(path);
    return TARVESK_MODEL_OK;
  });
  if (status != TARVESK_MODEL_OK) {
    // The reason lives in the handle, so it must be copied out before the handle is deleted.
    Copy(created->message, message, capacity);
    delete created;
    return status;
  }
  *reach = created;
  return TARVESK_MODEL_OK;
}

// Ends the ownership that TarveskReachOpen gave the caller; a null handle does nothing.
void TarveskReachDestroy(TarveskReach* reach) { delete reach; }

int TarveskReachSizes(const TarveskReach* r, size_t* nodes, size_t* levels, size_t* parameters) {
  if (r == nullptr || nodes == nullptr || levels == nullptr || parameters == nullptr) return TARVESK_MODEL_BAD_ARGUMENT;
  *nodes = r->reach.nodes;
  *levels = r->reach.levels;
  *parameters = r->reach.Parameters();
  return TARVESK_MODEL_OK;
}

// Returns the full length without the NUL, whatever was copied, so a call with a null buffer asks
// for the size. Names "a" and "b" give "a\nb\n" and 4, which needs a capacity of 5. A null handle
// gives 0.
size_t TarveskReachParameterNames(const TarveskReach* r, char* buffer, size_t capacity) {
  std::string text;
  if (r != nullptr) {
    for (const std::string& name : r->reach.parameterNames) text += name + "\n";
  }
  Copy(text, buffer, capacity);
  return text.size();
}

// All three arrays hold count values, which must equal the reach's parameter count exactly;
// otherwise nothing is written.
int TarveskReachBounds(const TarveskReach* r, long double* start, long double* lower, long double* upper,
                       size_t count) {
  if (r == nullptr || start == nullptr || lower == nullptr || upper == nullptr ||
      count != static_cast<std::size_t>(r->reach.Parameters())) {
    return TARVESK_MODEL_BAD_ARGUMENT;
  }
  for (std::size_t i = 0; i < count; ++i) {
    start[i] = r->reach.start[i];
    lower[i] = r->reach.lower[i];
    upper[i] = r->reach.upper[i];
  }
  return TARVESK_MODEL_OK;
}

int TarveskReachReadObservations(TarveskReach* reach, const char* path) {
  if (path == nullptr) return TARVESK_MODEL_BAD_ARGUMENT;
  return Guarded(reach, [&](TarveskReach& r) {
    // Reading and checking work on a local set, which is moved into the handle last. If either
    // step throws, the observations set before stay in use.
    tarvesk::field::Observations obs = tarvesk::field::ReadObservations(path, r.reach.startTime);
    tarvesk::field::CheckAgainstReach(obs, r.reach);
    r.observations = std::move(obs);
    r.observed = true;
    return TARVESK_MODEL_OK;
  });
}

// The arrays take the place of an observation file: each index becomes a row, its number stands as
// the line in errors, and the result passes the same check against the reach. sd may be null,
// which gives every row an sd of 0.
int TarveskReachSetObservations(TarveskReach* reach, const long double* km, const long double* time,
                                const long double* depth, const long double* sd, size_t count) {
  if (km == nullptr || time == nullptr || depth == nullptr || count == 0) return TARVESK_MODEL_BAD_ARGUMENT;
  return Guarded(reach, [&](TarveskReach& r) {
    tarvesk::field::Observations obs;
    obs.file = "arrays";
    for (std::size_t i = 0; i < count; ++i) {
      tarvesk::field::Observation o;
      o.km = km[i];
      o.time = time[i];
      o.depth = depth[i];
      o.sd = sd != nullptr ? sd[i] : 0;
      o.line = static_cast<int>(i);
      const std::string where = "observation " + std::to_string(i);
      if (!std::isfinite(o.km) || !std::isfinite(o.time) || !(o.time >= 0)) {
        throw tarvesk::field::InputError("arrays", static_cast<int>(i), "time", "not a time >= 0 (" + where + ")");
      }
      // A depth of exactly 0 is accepted; negative, infinite and NaN depths are refused.
      if (!std::isfinite(o.depth) || o.depth < 0) {
        throw tarvesk::field::InputError("arrays", static_cast<int>(i), "depth", "not a depth >= 0 (" + where + ")");
      }
      if (!(o.sd >= 0) || !std::isfinite(o.sd)) {
        throw tarvesk::field::InputError("arrays", static_cast<int>(i), "sd", "not a standard deviation (" + where + ")");
      }
      // Collects the distinct positions in order of first appearance: km 2, 5, 2 give gauges 2 and
      // 5. The comparison is exact, so positions that differ by rounding become separate gauges.
      bool known = false;
      for (Real g : obs.gauges) known = known || g == o.km;
      if (!known) obs.gauges.push_back(o.km);
      obs.rows.push_back(o);
    }
    tarvesk::field::CheckAgainstReach(obs, r.reach);
    r.observations = std::move(obs);
    r.observed = true;
    return TARVESK_MODEL_OK;
  });
}

// One residual per observation, plus one per parameter when the prior has weight: 40 observations
// and 5 parameters give 45 with a prior and 40 without. Callers size their rows by this number.
size_t TarveskReachResidualCount(const TarveskReach* r) {
  if (r == nullptr || !r->observed) return 0;
  return r->observations.rows.size() + (r->reach.priorWeight > 0 ? r->reach.Parameters() : 0);
}

// jacobian and computed are optional and may be null; residuals is required. The outputs are
// written after the evaluation has succeeded, so a failed flow leaves the caller's arrays as they
// were.
int TarveskReachResiduals(TarveskReach* reach, const long double* p, size_t count, long double* residuals,
                          size_t rows, long double* jacobian, size_t jacobianCount, long double* computed,
                          size_t computedCount) {
  return Guarded(reach, [&](TarveskReach& r) {
    std::vector<Real> x;
    const std::size_t P = r.reach.Parameters();
    // ReadParameters fills x as part of this test. computed is sized by the observations alone,
    // without the rows of the prior.
    if (!r.observed || residuals == nullptr || !ReadParameters(r, p, count, x) || rows != TarveskReachResidualCount(&r) ||
        (jacobian != nullptr && jacobianCount != rows * P) ||
        (computed != nullptr && computedCount != r.observations.rows.size())) {
      return TARVESK_MODEL_BAD_ARGUMENT;
    }
    tarvesk::field::Evaluation e;
    // The Jacobian is requested only when the caller gave a buffer for it, and e.jacobian is read
    // only in that case.
    if (!tarvesk::field::Evaluate(r.reach, r.observations, x, jacobian != nullptr, e)) {
      r.message = e.solution.message;
      return TARVESK_MODEL_FLOW_FAILED;
    }
    for (std::size_t i = 0; i < rows; ++i) residuals[i] = e.residuals[i];
    if (jacobian != nullptr) {
      for (std::size_t i = 0; i < rows * P; ++i) jacobian[i] = e.jacobian[i];
    }
    if (computed != nullptr) {
      for (std::size_t i = 0; i < computedCount; ++i) computed[i] = e.computed[i];
    }
    return TARVESK_MODEL_OK;
  });
}

// Needs no observations, only parameters. The grid arrays hold nodes times levels values, and
// volume exactly four: stored, carried, error and relative, in that order.
int TarveskReachSolve(TarveskReach* reach, const long double* p, size_t count, long double* depth,
                      long double* discharge, size_t gridCount, long double* levelTime, size_t levelCount,
                      long double* volume, size_t volumeCount) {
  return Guarded(reach, [&](TarveskReach& r) {
    std::vector<Real> x;
    const std::size_t grid = static_cast<std::size_t>(r.reach.nodes) * r.reach.levels;
    if (!ReadParameters(r, p, count, x) || depth == nullptr || discharge == nullptr || gridCount != grid ||
        levelTime == nullptr || levelCount != static_cast<std::size_t>(r.reach.levels) || volume == nullptr ||
        volumeCount != 4) {
      return TARVESK_MODEL_BAD_ARGUMENT;
    }
    tarvesk::field::ReachSolution s;
    if (!tarvesk::field::SolveReach(r.reach, x, false, s)) {
      r.message = s.message;
      return TARVESK_MODEL_FLOW_FAILED;
    }
    for (std::size_t i = 0; i < grid; ++i) {
      depth[i] = s.depth[i];
      discharge[i] = s.discharge[i];
    }
    for (std::size_t k = 0; k < levelCount; ++k) levelTime[k] = s.levelTime[k];
    volume[0] = s.volume.stored;
    volume[1] = s.volume.carried;
    volume[2] = s.volume.error;
    volume[3] = s.volume.relative;
    return TARVESK_MODEL_OK;
  });
}

// x is output only: its values on entry are not read, and the calibration runs with default
// options. A return of OK means that results were delivered; whether the calibration succeeded is
// told by *success. No sizes are passed for the other arrays: sd, determined and singularValues
// must hold P values, covariance and vectors P * P.
int TarveskReachCalibrate(TarveskReach* reach, long double* x, size_t count, long double* cost, int* status,
                          int* success, uint8_t* determined, long double* sd, long double* covariance,
                          long double* singularValues, long double* vectors, int* rank, long double* fun, size_t rows,
                          long double* jac, size_t jacCount) {
  return Guarded(reach, [&](TarveskReach& r) {
    const std::size_t P = r.reach.Parameters();
    if (!r.observed || x == nullptr || count != P || cost == nullptr || status == nullptr || success == nullptr ||
        determined == nullptr || sd == nullptr || covariance == nullptr || singularValues == nullptr || vectors == nullptr || rank == nullptr ||
        fun == nullptr || jac == nullptr || rows != TarveskReachResidualCount(&r) || jacCount != rows * P) {
      return TARVESK_MODEL_BAD_ARGUMENT;
    }
    tarvesk::field::CalibrationResult result;
    if (!tarvesk::field::Calibrate(r.reach, r.observations, tarvesk::field::CalibrationOptions{}, result)) {
      r.message = result.message;
      return TARVESK_MODEL_FLOW_FAILED;
    }
    for (std::size_t i = 0; i < P; ++i) {
      x[i] = result.x[i];
      sd[i] = result.id.sd[i];
      determined[i] = result.determined[i] ? 1 : 0;
      singularValues[i] = result.id.singularValues[i];
    }
    for (std::size_t i = 0; i < P * P; ++i) {
      covariance[i] = result.id.covariance[i];
      vectors[i] = result.id.vectors[i];
    }
    for (std::size_t i = 0; i < rows; ++i) fun[i] = result.fun[i];
    for (std::size_t i = 0; i < rows * P; ++i) jac[i] = result.jac[i];
    *cost = result.cost;
    *status = result.status;
    *success = result.success ? 1 : 0;
    *rank = result.id.rank;
    // The message is written on this path too: the result's own text, then each warning on a new
    // line.
    r.message = result.message;
    for (const std::string& w : result.warnings) r.message += "\n" + w;
    return TARVESK_MODEL_OK;
  });
}

// Returns the full length even when the buffer cuts the text, so a longer return than capacity - 1
// tells the caller to ask again with more room.
size_t TarveskReachMessage(const TarveskReach* r, char* buffer, size_t capacity) {
  const std::string text = r != nullptr ? r->message : std::string();
  Copy(text, buffer, capacity);
  return text.size();
}

}  // extern "C"
