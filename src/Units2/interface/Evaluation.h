// One evaluation of the functional: a roughness with the misfit functional,
// the gradient and the gradient's trapezoid norm there. The task holds the
// current iterate's and the one before it (current and previous); a new
// evaluation of the iterate shifts them in one assignment, previous =
// current, before it writes current. Methods 3 and 6 save the iterate as
// one while they evaluate points of their own.
#pragma once

#include "Units2/NumberTypes.h"

namespace tarvesk {

struct Evaluation {
  NodeVector Roughness{};  // the point
  NodeVector Gradient{};   // gradient of the functional there; 0 at nodes 0 and 12
  Real GradientNorm = 0;   // the gradient's trapezoid norm
  Real Functional = 0;     // the misfit functional J
};

}  // namespace tarvesk
