// The first call's checks of the inputs that the model computes with: a
// value of the host's curve, or a parameter that the chosen method reads,
// that is not a finite number (NaN, an infinity, or an extended encoding
// the x87 refuses as an operand: pseudo-NaN, pseudo-infinity, unnormal)
// would carry through every comparison of the model unnoticed. Such a task
// does not start: its first call stops it with a message that names the
// input. Finite values, in range or not, pass.
#pragma once

#include <string>

#include "Units2/interface/TaskRecordIO.h"

namespace tarvesk {

constexpr const char* kCurveNotFinite = "Error! The roughness curve is not a finite number at x=";
constexpr const char* kCurvatureNotFinite = "Error! The curvature constant of the line search is not a finite number.";
constexpr const char* kForcingNotFinite = "Error! The forcing limit of the truncated Newton method is not a finite number.";

// Methods 0..5 search their step with the strong Wolfe test of the record's
// curvature constant; method 6 replaces it with its own.
bool MethodReadsCurvatureConstant(std::int32_t methodCode);
// Only method 3 has a forcing term.
bool MethodReadsForcingLimit(std::int32_t methodCode);

// The message of the first input that is not a finite number: the control
// points in order, named by their position along the reach, then the
// curvature constant and the forcing limit when the method reads them.
// Empty when every input the task computes with is finite.
std::string NonFiniteInputMessage(const RecordInputs& in);

}  // namespace tarvesk
