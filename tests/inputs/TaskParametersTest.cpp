// The unit's parameter schema: the rule for the value the unit uses, the
// names and aliases, the checks of a value, and the settings a result
// reports from them.
#include <gtest/gtest.h>

#include <limits>

#include "Record.h"
#include "TaskInputs.h"
#include "Units2/interface/TaskParameters.h"

namespace tarvesk {
namespace {

// One row of the rule table: the value written into the start inputs, and the value UsedValue must
// give back for it under that method. Both are long double, so step counts and extended reals
// share one exact comparison.
struct UsedCase {
  Parameter id;
  std::int32_t method;
  long double written, used;
};

TEST(TaskParameters, TheValueUsedFollowsEachRowsRule) {
  // Method 6 replaces the curvature whatever was written, while methods 0 and 2 keep theirs. Inner
  // steps are not clamped to the nearer end: 1, 0, -5 and one past the largest limit all become
  // kMaxInnerSteps + 1. History is raised instead, so -4 and 0 become 1.
  const UsedCase cases[] = {
      {Parameter::Curvature, 6, 0.5L, kMethod6CurvatureConstant},
      {Parameter::Curvature, 2, 0.5L, 0.5L},
      {Parameter::Curvature, 0, 0.9L, 0.9L},
      {Parameter::InnerSteps, 6, 0, kMaxInnerSteps + 1},
      {Parameter::InnerSteps, 6, 1, kMaxInnerSteps + 1},
      {Parameter::InnerSteps, 6, 2, 2},
      {Parameter::InnerSteps, 6, kLargestInnerStepLimit, kLargestInnerStepLimit},
      {Parameter::InnerSteps, 6, kLargestInnerStepLimit + 1, kMaxInnerSteps + 1},
      {Parameter::InnerSteps, 6, -5, kMaxInnerSteps + 1},
      {Parameter::History, 2, -4, 1},
      {Parameter::History, 2, 0, 1},
      {Parameter::History, 2, 1, 1},
      // Beyond the deepest history the task fails; the depth is not changed.
      {Parameter::History, 2, kMaxHistoryDepth + 1, kMaxHistoryDepth + 1},
      {Parameter::Forcing, 3, 0.25L, 0.25L},
  };
  for (const UsedCase& c : cases) {
    EXPECT_EQ(UsedValue(ParameterOf(c.id), c.method, c.written), c.used)
        << ParameterOf(c.id).name << " " << static_cast<double>(c.written) << " method " << c.method;
  }
}

TEST(TaskParameters, EveryRowIsFoundByItsNameAndItsAliasAndNothingElse) {
  for (const ParameterRow& row : kTaskParameters) {
    // The addresses are compared, so a lookup must return the table's own row and the loop must
    // bind by reference. Two rows sharing a name or an alias would fail here, since one lookup
    // cannot return both.
    EXPECT_EQ(FindParameter(row.name), &row);
    if (row.alias != nullptr) EXPECT_EQ(FindParameter(row.alias), &row);
    EXPECT_EQ(&ParameterOf(row.id), &row);
  }
  EXPECT_EQ(FindParameter("inner")->id, Parameter::InnerSteps);
  // Names match with their case.
  EXPECT_EQ(FindParameter("Inner"), nullptr);
  EXPECT_EQ(FindParameter(""), nullptr);
  // An option is the row's name behind two hyphens, with each underscore turned into a hyphen.
  EXPECT_EQ(OptionName("inner_steps"), "--inner-steps");
  EXPECT_EQ(OptionName("max_calls"), "--max-calls");
}

TEST(TaskParameters, EachDefaultIsAValueItsRowAccepts) {
  for (const ParameterRow& row : kTaskParameters) {
    // Every other default is read as a single number, and std::stold throws on text that does not
    // start with one.
    if (row.kind == ParameterKind::Curve) continue;
    EXPECT_EQ(ParameterProblem(row, std::stold(row.defaultText)), "") << row.name;
  }
}

TEST(TaskParameters, AValueOutsideItsRowIsNamedForWhatItIs) {
  const long double inf = std::numeric_limits<long double>::infinity();
  // The order of the checks shows in the words: NaN for the whole-number history is called not
  // finite rather than not whole, and an infinite forcing is not called outside. Curvature
  // excludes both 0 and 1, yet takes 1e-4000, which a double would round to zero, so the value has
  // to stay a long double up to the check.
  const std::tuple<Parameter, long double, const char*> cases[] = {
      {Parameter::InnerSteps, 1, "outside"},
      {Parameter::InnerSteps, 1002, "outside"},
      {Parameter::InnerSteps, 2.5L, "not a whole number"},
      {Parameter::InnerSteps, 2, ""},
      {Parameter::History, std::numeric_limits<long double>::quiet_NaN(), "not a finite number"},
      {Parameter::Curvature, 0, "outside"},
      {Parameter::Curvature, 1, "outside"},
      {Parameter::Curvature, 1e-4000L, ""},
      {Parameter::Forcing, inf, "not a finite number"},
      {Parameter::MaxCalls, 0, "outside"},
  };
  for (const auto& [id, value, problem] : cases) {
    // The cast serves the failure message alone; there 1e-4000 prints as 0.
    EXPECT_EQ(ParameterProblem(ParameterOf(id), value), problem) << ParameterOf(id).name << " " << static_cast<double>(value);
  }
}

TEST(TaskParameters, AllInputsAreCheckedAtOnceAndTheFirstOutsideIsNamed) {
  host::TaskInputs inputs;
  EXPECT_EQ(host::InputsProblem(inputs, 5000), "");
  // The call limit is passed beside the inputs because TaskInputs does not carry it, but it is
  // checked by the same table.
  EXPECT_EQ(host::InputsProblem(inputs, 0), "max_calls: 0 is outside");
  inputs.innerSteps = 1;
  EXPECT_EQ(host::InputsProblem(inputs, 5000), "inner_steps: 1 is outside");
  inputs.history = 0;  // before inner_steps in the table
  EXPECT_EQ(host::InputsProblem(inputs, 5000), "history: 0 is outside");
  // Back to the defaults, so that the earlier history and inner_steps values cannot be named in
  // place of the NaN.
  inputs = host::TaskInputs();
  inputs.curvature = std::numeric_limits<long double>::quiet_NaN();
  EXPECT_EQ(host::InputsProblem(inputs, 5000), "curvature: nan is not a finite number");
}

TEST(SettingsAsUsed, EachSettingIsTheValueUsedWithTheRequestBesideWhereTheyDiffer) {
  host::TaskInputs asked;
  asked.method = 6;
  asked.innerSteps = 0;
  const nlohmann::ordered_json settings = host::SettingsAsUsedJson(asked, 77);
  // JSON numbers are doubles, so the long double setting is narrowed and equals the plain literal
  // 0.1.
  EXPECT_EQ(settings["curvature"].get<double>(), 0.1);
  EXPECT_EQ(settings["inner_steps"].get<int>(), kMaxInnerSteps + 1);
  EXPECT_EQ(settings["history"].get<int>(), 5);
  EXPECT_EQ(settings["max_calls"].get<int>(), 77);
  // Only the settings that changed are listed: 0.9 became 0.1 and 0 became kMaxInnerSteps + 1,
  // while history 5 and max_calls 77 were used as asked.
  EXPECT_EQ(settings["requested"], (nlohmann::ordered_json{{"curvature", 0.9}, {"inner_steps", 0}}));
  EXPECT_FALSE(settings.contains("inner")) << settings.dump();

  // Method 1 uses 0.9 and 10 as they stand, so the key is left out altogether rather than holding
  // an empty object.
  asked.method = 1;
  asked.innerSteps = 10;
  EXPECT_FALSE(host::SettingsAsUsedJson(asked, 77).contains("requested"));
}

TEST(SettingsAsUsed, TheTextSaysWhereTheUnitUsesAnotherValue) {
  host::TaskInputs asked;
  asked.method = 6;
  EXPECT_EQ(host::SettingsText(asked), "curvature 0.1 (0.9 requested), forcing 0.5, history 5, inner_steps 10");
  // Given a list of methods, the text leads with the requested value, which method 0 uses, and
  // notes method 6 as the exception. The method in the inputs does not decide the wording here.
  EXPECT_EQ(host::SettingsText(asked, {0, 6}), "curvature 0.9 (method 6: 0.1), forcing 0.5, history 5, inner_steps 10");
}

}  // namespace
}  // namespace tarvesk
