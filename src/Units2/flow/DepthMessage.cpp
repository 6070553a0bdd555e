/*
 * Builds error texts that place a node by its distance in kilometres, with the number assembled
 * from integer thousandths.
 */
#include "Units2/flow/DepthMessage.h"

#include <cmath>

#include "Units2/flow/ChannelConstants.h"
#include "platform/DecimalSeparator.h"

namespace tarvesk {

std::string FormatThreeDecimals(Real value, std::string_view separator) {
  // Written as a negated test so that NaN is turned away too; the bound keeps the scaled value
  // within long long.
  if (!(std::fabs(value) < 1e15L)) return std::string();  // beyond any node position
  const bool negative = value < 0;
  const long long thousandths = static_cast<long long>(std::floor(std::fabs(value) * 1000 + 0.5L));
  // Returning before the sign is written keeps -0.0004 from becoming a lone minus.
  if (thousandths == 0) return std::string();
  std::string text = negative ? "-" : "";
  const long long whole = thousandths / 1000;
  long long decimals = thousandths % 1000;
  if (whole != 0) text += std::to_string(whole);
  if (decimals != 0) {
    int digits = 3;
    while (decimals % 10 == 0) {
      decimals /= 10;
      --digits;
    }
    std::string fraction = std::to_string(decimals);
    text += separator;
    // Restores leading zeros: for 1.05, decimals 50 shrinks to 5 and digits to 2, so one zero goes
    // in front.
    text += std::string(static_cast<std::size_t>(digits) - fraction.size(), '0');
    text += fraction;
  }
  return text;
}

// Like every message that names a node, node 0 reads "x=0 km.".
std::string NegativeDepthMessage(int node) { return NodeMessage("Error! The depth of water is negative at x=", node); }

std::string NodeMessage(const char* prefix, int node) {
  const Real kilometres = channel::NodePosition(node) / 1000;
  // The formatter returns an empty text for 0, hence the literal.
  const std::string position = node == 0 ? "0" : FormatThreeDecimals(kilometres, platform::DecimalSeparator());
  return prefix + position + " km.";
}

}  // namespace tarvesk
