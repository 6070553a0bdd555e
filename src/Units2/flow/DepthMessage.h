// The messages that name a node by its position along the reach.
#pragma once

#include <string>
#include <string_view>

#include "Units2/NumberTypes.h"

namespace tarvesk {

// A real formatted with the pattern "#.###": at most three decimals,
// rounded half away from zero, no trailing zeros, no separator when no
// decimals remain, no digit before the separator when the integer part is
// 0, and nothing at all for 0.
std::string FormatThreeDecimals(Real value, std::string_view separator);

// "Error! The depth of water is negative at x=" + the position of node j in
// km + " km.", with the user's decimal separator; node 0 reads "0".
std::string NegativeDepthMessage(int node);

// prefix + the position of node j in km + " km.", with the user's decimal
// separator; node 0 reads "0".
std::string NodeMessage(const char* prefix, int node);

}  // namespace tarvesk
