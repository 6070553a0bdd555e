// Gradient of the misfit functional with respect to the node roughness, by
// the adjoint of the flow equations integrated backward in time along the
// same characteristics.
//
// Source: the adjoint-state method (R.-E. Plessix, A review of the
// adjoint-state method for computing the gradient of a functional with
// geophysical applications, Geophys. J. Int. 167 (2006) 495-503) applied to
// the Saint-Venant equations as B. F. Sanders and N. D. Katopodes derive it
// (Adjoint sensitivity analysis for shallow-water wave control, J. Eng.
// Mech. 126 (2000) 909-919): the adjoint equations of the continuous flow
// equations, here in characteristic form, integrated backward in time by
// the same predictor-corrector method of characteristics as the flow solve.
// It is the adjoint of the equations, discretised afterwards, not the
// adjoint of the discrete solve. The gradient is a density per metre of
// reach: 1666.66667 times it approximates dJ/dn_j of the discrete
// functional to the accuracy of the grid (some per cent, some degrees in
// direction), not to the last bit.
//
// Along each characteristic r + lambda p changes from the foot to the node
// by dt K p; at an interior node the two characteristics give p' and r', at
// an end node p' comes from the misfit there and the one characteristic
// from inside gives r'. The gradient is the time integral (trapezoid rule)
// of p D at every node.
//
// Symbols and their names here:
//   p, r at level k          flow.AdjointP, flow.AdjointR
//   p', r' at level k - 1    flow.AdjointPNew, flow.AdjointRNew (p, r while a node is formed)
//   x_L, x_R                 left.x, right.x (foot.x at an end node)
//   n, Q, h at a foot        left.values, right.values (FootValues)
//   p_L, r_L, p_R, r_R       atL, atR (at at an end node), from InterpolateAdjoint
//   lambda_L, lambda_R       lambdaL, lambdaR (lambda at an end node)
//   s_L, s_R                 sL, sR (source at an end node)
//   K(s, n, Q, h, lambda)    SourceCoefficient; its part free of lambda in SourceState
//   D(j, k), D(j, k - 1)     weightLater[j], earlier[j].weight (RoughnessWeight)
//   hm, qm                   hm, qm of LocateFoot
//   Delta t                  dt, negative: backward in time
//   g B S0                   kBedSlopeDerivative
#pragma once

#include "Units2/NumberTypes.h"
#include "Units2/interface/TaskState.h"

namespace tarvesk {

// K = lambda sign(Q) 2F / Q - (F / h)(1 + 40 / (2h + 30)) - g B S0: minus the
// derivative of the momentum source g B h S0 - F along the characteristic
// combination whose coefficient is lambda.
Real AdjointSourceCoefficient(Real n, Real Q, Real h, Real lambda);

// The end of every gradient evaluation: nodes 0 and 12 set to 0, the
// trapezoid norm; a norm that is not finite stops the task with its message,
// one at or below the machine epsilon sets the stop flag.
void CloseGradient(TaskState& task, NodeVector& gradient, Real& gradientNorm);

// Sweeps the adjoint from level 21 down to level 0 over the flow that the
// last SolveFlow left for the same roughness n, and writes the gradient
// (0 at nodes 0 and 12) and its trapezoid norm. Does nothing when the stop
// flag is set; sets it when the norm is not above the machine epsilon.
void AdjointGradient(TaskState& task, const NodeVector& n, NodeVector& gradient, Real& gradientNorm);

}  // namespace tarvesk
