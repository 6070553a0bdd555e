// The two problems on the reach's roughness that a solve can be on, by the
// names every surface gives them.
#pragma once

namespace tarvesk::host {

struct SolveProblem {
  const char* name;
  const char* about;
  bool tied;
};

// The task's own problem, which the seven methods solve: the library
// projects nodes 0 and 12 onto nodes 1 and 11.
inline constexpr SolveProblem kTiedProblem{"tied", "nodes 0 and 12 follow 1 and 11", true};
// Every one of the 13 node roughnesses its own unknown.
inline constexpr SolveProblem kFreeProblem{"free", "all 13 nodes free", false};
inline constexpr SolveProblem kSolveProblems[] = {kTiedProblem, kFreeProblem};

}  // namespace tarvesk::host
