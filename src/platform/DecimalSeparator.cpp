/*
 * Asks the platform for the separator and falls back to a point when none is given.
 */
#include "platform/DecimalSeparator.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <clocale>
#endif

namespace tarvesk::platform {

std::string DecimalSeparator() {
#if defined(_WIN32)
  char buffer[8] = {0};
  const int written = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buffer, sizeof buffer);
  // The length counts the terminating zero: 0 is a failed call, 1 an empty separator.
  if (written <= 1) return ".";
  return std::string(buffer);
#else
  const std::lconv* numeric = std::localeconv();
  if (numeric == nullptr || numeric->decimal_point == nullptr || numeric->decimal_point[0] == '\0')
    return ".";
  return std::string(numeric->decimal_point);
#endif
}

}  // namespace tarvesk::platform
