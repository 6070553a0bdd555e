// The record of one call as JSON: the form of `tarvesk run --json`, which
// the browser host's workers stream too, so that every tool prints a call
// with the same names and the same exact digits.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "Record.h"

namespace tarvesk::host {

// 21 significant digits: enough for an extended real to read back exactly.
std::string ExactText(long double v);

// call, iteration_count, nfev, njev (null when not counted), functional and
// error_norm (as doubles and exactly), stop_flag, iterate_complete,
// point_count, points [{x, y}] and message (null for none).
nlohmann::ordered_json CallReportJson(const CallReport& r);

// One line of JSON; text that is not UTF-8 is written with replacement
// characters.
std::string JsonLine(const nlohmann::ordered_json& j);

}  // namespace tarvesk::host
