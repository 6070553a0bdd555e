// One model of the model library's C API (tarvesk/Model.h), as gradcheck
// and design reach the unit: through the same calls as the Python package,
// never the unit's routines.
#pragma once

#include <string>

#include "Record.h"
#include "tarvesk/Model.h"

namespace tarvesk::host {

// The model's constants (TarveskModelConstants).
struct ModelConstants {
  long double spacing = 0;         // dx (m)
  long double initialGuess = 0;    // the initial roughness of every node
  long double lower = 0, upper = 0;
};
ModelConstants TheModelConstants();

class ModelSession {
 public:
  // The model of a reference curve, set up as a task's first call sets it
  // up. Unless ready(), setUpFailure() says why (the flow of the reference
  // or of the initial guess fails).
  explicit ModelSession(const HostCurve& curve);
  ~ModelSession();
  ModelSession(const ModelSession&) = delete;
  ModelSession& operator=(const ModelSession&) = delete;

  bool ready() const { return model_ != nullptr; }
  const std::string& setUpFailure() const { return setUpFailure_; }
  TarveskModel* get() const { return model_; }

  // A call's status: true for TARVESK_MODEL_OK, false for a flow that
  // failed (message() says where). Any other status is the command's own
  // fault or the library's and is thrown, with the model's message.
  bool Succeeded(int status, const char* call) const;
  std::string message() const;

 private:
  TarveskModel* model_ = nullptr;
  std::string setUpFailure_;
};

}  // namespace tarvesk::host
