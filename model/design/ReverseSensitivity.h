// The exact gradient by reverse mode: one solve of the flow recorded on a
// tape through the flow solver itself (in tape reals, Units2/flow/
// TapeNumber.h), then swept backward from the derivative of a functional by
// the depths. The gradient is that of the discrete solve, exact to
// rounding: the forward mode's (FlowSensitivity.h) to a relative 1e-17 or
// so, at the price of about one solve and a backward pass over the tape,
// whatever the number of roughness nodes.
//
// It reads the task's flow set-up (level 0, the boundary discharge and the
// time step) and writes nothing of the task.
#pragma once

#include <memory>
#include <vector>

#include "ObservationDesign.h"
#include "Units2/NumberTypes.h"
#include "Units2/flow/FlowState.h"
#include "Units2/flow/TapeNumber.h"

namespace tarvesk::design {

class RecordedSolve {
 public:
  RecordedSolve();
  ~RecordedSolve();
  RecordedSolve(const RecordedSolve&) = delete;
  RecordedSolve& operator=(const RecordedSolve&) = delete;

  // Records the solve of roughness n from the set-up of flow. Returns
  // generic::kNoFailedNode, or the node whose new depth was not above zero
  // (the record is then incomplete and Gradient must not be asked). The
  // depths are those of SolveFlow to the bit. The tape's memory is kept for
  // the next record.
  int Record(const FlowState& flow, const NodeVector& n);

  const GridArray& Depth() const { return depth_; }
  const LevelArray& LevelTime() const { return levelTime_; }

  // dF/dn[i] for every node i, from seed[j][k] = dF/dh[j][k] at every node
  // and level of the recorded solve. May be asked again with other seeds
  // (one backward pass each).
  void Gradient(const GridArray& seed, NodeVector& gradient);

  // The entries of the last record.
  std::size_t TapeEntries() const { return tape_.Size(); }

 private:
  struct Grid;
  Tape tape_;
  std::unique_ptr<Grid> grid_;
  std::vector<Real> adjoint_;
  GridArray depth_{};
  LevelArray levelTime_{};
  std::int32_t roughnessEntry_[kNodeCount] = {};
};

// The design's functional at the recorded solve of n (as DesignFunctional
// gives it) and its gradient dJ/dn at all 13 nodes, by one backward pass.
Real ReverseDesignFunctional(RecordedSolve& solve, const ObservationDesign& design, const GridArray& observed,
                             const NodeVector& n, NodeVector& gradient);

}  // namespace tarvesk::design
