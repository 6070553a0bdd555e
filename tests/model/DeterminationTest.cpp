// What the data determine of an estimate, through the model C API: the
// rule at its edges, its warnings, and the arguments it refuses.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tarvesk/Model.h"

namespace {

using Nodes = std::array<long double, TARVESK_MODEL_NODES>;

// The thresholds and phrases of the rule as the API reports them, so that the edge cases below are
// built from the reported values.
struct Rule {
  long double largestSd, bandSds, boundTolerance;
  std::string undetermined, onBound;
};

// The two phrases come back in one text, split at its first newline. Without a newline, find gives
// npos and npos + 1 wraps to 0, so both phrases would be the whole text and the comparison of the
// phrases would fail.
Rule TheRule() {
  long double values[TARVESK_MODEL_RULE_VALUES] = {};
  char texts[256] = "";
  std::size_t length = 0;
  // EXPECT, since ASSERT returns without a value and cannot stand in a function that returns a
  // Rule.
  EXPECT_EQ(TarveskModelDeterminationRule(values, TARVESK_MODEL_RULE_VALUES, texts, sizeof texts, &length),
            TARVESK_MODEL_OK);
  const std::string t(texts, length);
  return {values[0], values[1], values[2], t.substr(0, t.find('\n')), t.substr(t.find('\n') + 1)};
}

struct Verdict {
  int status = 0;
  std::array<std::uint8_t, TARVESK_MODEL_NODES> determined{};
  std::string warnings;
};

// Runs one call on full-sized arrays and collects all it wrote.
Verdict Judge(const Nodes& n, const Nodes& sd, long double noise, int problem) {
  Verdict v;
  // 7 is neither verdict (0 or 1), so an entry the call left alone can be told from one it wrote.
  v.determined.fill(7);
  char text[1024] = "";
  std::size_t length = 0;
  v.status = TarveskModelDetermination(n.data(), n.size(), sd.data(), sd.size(), noise, problem, v.determined.data(),
                                       v.determined.size(), text, sizeof text, &length);
  v.warnings = text;
  if (v.status == TARVESK_MODEL_OK) {
    // The reported length leaves out the terminating zero.
    EXPECT_EQ(length, v.warnings.size());
  }
  return v;
}

Nodes Filled(long double value) {
  Nodes n;
  n.fill(value);
  return n;
}

TEST(Determination, TheRuleIsABandOfTwoSdsWithinTheRoughnessRange) {
  const Rule rule = TheRule();
  EXPECT_EQ(rule.bandSds, 2);
  // Two sds to each side make a band 4 sds wide, which fills the range of 0.1 at an sd of 0.1 / 4
  // = 0.025. Dividing by 4 is exact in binary, so plain equality holds.
  EXPECT_EQ(rule.largestSd, 0.1L / 4);
  EXPECT_EQ(rule.undetermined, "the data do not determine");
  EXPECT_EQ(rule.onBound, "the estimate sits on a bound of the roughness range at");
}

TEST(Determination, NodesAreJudgedAtTheEdgesOfTheRule) {
  const Rule rule = TheRule();
  const long double inf = std::numeric_limits<long double>::infinity();
  Nodes n = Filled(0.03L), sd = Filled(0.001L);
  sd[3] = rule.largestSd;                                 // on the edge: determined
  // The next representable value above the limit: together with node 3 it pins the comparison as
  // inclusive.
  sd[4] = std::nextafter(rule.largestSd, 1.0L);           // just beyond
  sd[6] = inf;                                            // a combination not seen at all
  n[9] = rule.boundTolerance;                             // on the lower bound, within the tolerance
  n[10] = 2 * rule.boundTolerance;                        // just inside
  n[11] = 0.1L - rule.boundTolerance / 2;                 // on the upper bound
  const Verdict v = Judge(n, sd, 0.01L, TARVESK_PROBLEM_FREE);
  ASSERT_EQ(v.status, TARVESK_MODEL_OK);
  // Node numbers start at 0. Nodes 4 and 6 fail by their sd, 9 and 11 by their bound; both reasons
  // give the same 0, and only the warnings tell them apart.
  const std::array<std::uint8_t, TARVESK_MODEL_NODES> expected = {1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1};
  EXPECT_EQ(v.determined, expected);
  // One line for each reason, with a newline between them and none at the end. The sd quoted is
  // the largest among the nodes listed, here node 6's infinity.
  EXPECT_EQ(v.warnings, rule.undetermined +
                            " nodes 4, 6: posterior sd up to inf at 0.01 m noise, a 2-sd band wider than the roughness "
                            "range [0, 0.1]\n" +
                             rule.onBound + " nodes 9, 11");
}

TEST(Determination, EveryNodeDeterminedGivesNoWarning) {
  // A noise of exactly 0 is accepted; the refusals below start at negative values.
  const Verdict v = Judge(Filled(0.03L), Filled(0.001L), 0, TARVESK_PROBLEM_FREE);
  ASSERT_EQ(v.status, TARVESK_MODEL_OK);
  EXPECT_EQ(v.warnings, "");
  for (std::uint8_t d : v.determined) EXPECT_EQ(d, 1);
}

TEST(Determination, OnTheTiedProblemTheEndsFollowTheirNeighbours) {
  Nodes n = Filled(0.03L), sd = Filled(0.001L);
  n[0] = 0;       // an end sits on a bound: not judged, it follows node 1
  sd[12] = 1;     // and an end's own sd is not the problem's
  sd[11] = 0.5L;  // but node 11's is
  const Verdict v = Judge(n, sd, 0.02L, TARVESK_PROBLEM_TIED);
  ASSERT_EQ(v.status, TARVESK_MODEL_OK);
  EXPECT_EQ(v.determined[0], 1);
  EXPECT_EQ(v.determined[11], 0);
  // Node 12 takes node 11's verdict, yet the warning names node 11 alone and quotes its 0.5, not
  // the 1 set at node 12.
  EXPECT_EQ(v.determined[12], 0);
  EXPECT_EQ(v.warnings, "the data do not determine nodes 11: posterior sd up to 0.5 at 0.02 m noise, a 2-sd band "
                        "wider than the roughness range [0, 0.1]");
}

TEST(Determination, BadArgumentsAreRefusedAndNothingIsWritten) {
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  struct Case {
    const char* name;
    Nodes n, sd;
    long double noise;
    int problem;
  };
  Nodes nanAtOne = Filled(0.03L), negativeSd = Filled(0.001L);
  nanAtOne[1] = nan;
  negativeSd[5] = -1e-9L;
  // Each case spoils one argument of an otherwise sound call, so the refusal can only come from
  // that one. 1e309 is finite as an x87 long double but above the largest double, about 1.8e308.
  const std::vector<Case> cases = {
      {"roughness not finite", nanAtOne, Filled(0.001L), 0.01L, TARVESK_PROBLEM_FREE},
      {"sd NaN", Filled(0.03L), Filled(nan), 0.01L, TARVESK_PROBLEM_FREE},
      {"sd negative", Filled(0.03L), negativeSd, 0.01L, TARVESK_PROBLEM_FREE},
      {"noise negative", Filled(0.03L), Filled(0.001L), -0.01L, TARVESK_PROBLEM_FREE},
      {"noise beyond the largest 64-bit real", Filled(0.03L), Filled(0.001L), 1e309L, TARVESK_PROBLEM_FREE},
      {"no such problem", Filled(0.03L), Filled(0.001L), 0.01L, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict v = Judge(c.n, c.sd, c.noise, c.problem);
    EXPECT_EQ(v.status, TARVESK_MODEL_BAD_ARGUMENT);
    for (std::uint8_t d : v.determined) EXPECT_EQ(d, 7);
  }
  // Judge passes complete arrays only, so a short count and a missing output array need direct
  // calls.
  std::array<std::uint8_t, TARVESK_MODEL_NODES> determined{};
  std::size_t length = 0;
  const Nodes n = Filled(0.03L), sd = Filled(0.001L);
  EXPECT_EQ(TarveskModelDetermination(n.data(), 12, sd.data(), sd.size(), 0, TARVESK_PROBLEM_FREE, determined.data(),
                                      determined.size(), nullptr, 0, &length),
            TARVESK_MODEL_BAD_ARGUMENT);
  EXPECT_EQ(TarveskModelDetermination(n.data(), n.size(), sd.data(), sd.size(), 0, TARVESK_PROBLEM_FREE, nullptr,
                                      0, nullptr, 0, &length),
            TARVESK_MODEL_BAD_ARGUMENT);
}

}  // namespace
