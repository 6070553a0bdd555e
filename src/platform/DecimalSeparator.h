// The decimal separator of the user's regional settings.
#pragma once

#include <string>

namespace tarvesk::platform {

// Linux: the decimal point of the current C locale (LC_NUMERIC).
// Windows: the user's regional setting (LOCALE_SDECIMAL).
std::string DecimalSeparator();

}  // namespace tarvesk::platform
