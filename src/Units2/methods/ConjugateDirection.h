// Polak-Ribiere conjugate direction of methods 1 and 5, in the trapezoid
// inner product, restarted at the first iteration and every 20th.
//
// Source: E. Polak and G. Ribiere, Note sur la convergence de methodes de
// directions conjuguees, Rev. Francaise Informat. Recherche Operationnelle
// 3 (1969) 35-43; in Nocedal and Wright, Numerical Optimization (2nd ed.),
// section 5.2, beta^PR without the max(beta, 0) of PR+. The sign
// of the direction follows the line searches' x - alpha d: d = beta d + g,
// where the book writes p = -g + beta p.
//
// Symbols and their names here:
//   g_k, g_{k-1}          task.current.Gradient, task.previous.Gradient
//   <g_k, g_k - g_{k-1}>  ConjugacyNumerator
//   <g_{k-1}, g_{k-1}>    PreviousGradientSquare (0 until the first update)
//   beta_k                ConjugacyCoefficient
//   p_k                   d (Direction; method 5 scales it afterwards)
#pragma once

#include "Units2/interface/TaskState.h"

namespace tarvesk {

// d_i = beta d_i + g_i on nodes 1..11 with
// beta = <g, g - g_prev>_T / <g_prev, g_prev>_T.
void ConjugateDirectionUpdate(TaskState& task, NodeVector& d);

}  // namespace tarvesk
