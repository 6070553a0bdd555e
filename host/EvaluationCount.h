// Flow solves and adjoint sweeps made by the unit linked into this program,
// counted where the unit calls SolveFlow and AdjointGradient.
//
// The count comes from the linker: every call of the two functions from
// another object file is routed through a counting wrapper (GNU ld --wrap,
// set up by the TarveskHost target). A task run in-process on the unit,
// beside the loaded library, therefore counts exactly the evaluations that
// the library makes in the same task, line-search trials and the inner
// evaluations of methods 3 and 6 included.
#pragma once

namespace tarvesk::host {

struct EvaluationCount {
  long long solves = 0;  // SolveFlow calls: one flow solve and functional each
  long long sweeps = 0;  // AdjointGradient calls made with the stop flag clear: one backward sweep each
};

EvaluationCount EvaluationsSoFar();

inline EvaluationCount operator-(const EvaluationCount& a, const EvaluationCount& b) {
  return {a.solves - b.solves, a.sweeps - b.sweeps};
}

}  // namespace tarvesk::host
