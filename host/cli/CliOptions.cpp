/*
 * Builds the options that subcommands share, with their help text, and warns about those that have
 * no effect. Task inputs are driven by a table: each becomes a text option whose names, default,
 * range and methods come from its table entry, and the number itself is not checked here. The
 * options write into structs owned by the caller, which must stay in place until the parse is
 * over. The warnings come after the parse, since they ask the parsed command which options were
 * given.
 */
#include "CliOptions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "Inputs.h"
#include "SharedLibrary.h"

namespace tarvesk::host {

namespace {

constexpr std::size_t kHelpWidth = 100;
constexpr std::size_t kOptionColumn = 34;

// Words of text in lines of at most width characters; CLI11 indents the
// lines after the first to the description column itself.
std::string Wrap(const std::string& text, std::size_t width) {
  std::string out, line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The 1 is the space before the word. At width 66 a line of 60 characters still takes a word
    // of 5 but not one of 6. A word longer than the width gets a line of its own and is not split.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  return out + line;
}

std::string CurveHelp(const TaskInput& input) {
  std::string text = fmt::format("{} (roughness n = {} Y + {}), each from {}; or a name:", input.about,
                                 static_cast<double>(kRoughnessScale), static_cast<double>(kRoughnessOffset),
                                 RangeText(input));
  for (const NamedCurve& c : NamedCurves()) text += fmt::format(" {} = {} ({});", c.name, FormatCurve(c.values), c.about);
  // Each named curve ends in a semicolon, and the last one becomes the full stop of the sentence.
  text.back() = '.';
  return text;
}

// "method 2", "methods 0, 1, 2, 3, 4 and 5".
std::string MethodList(const std::vector<int>& methods) {
  // The callers pass a list only when it is not empty; an empty one would give "methods " with
  // nothing after it.
  if (methods.size() == 1) return fmt::format("method {}", methods[0]);
  std::string list;
  for (std::size_t i = 0; i < methods.size(); ++i) {
    // The last item is tested by i + 1, so {0, 1, 2} gives "0, 1 and 2" and {0, 1} gives "0 and
    // 1".
    list += fmt::format("{}{}", i == 0 ? "" : i + 1 == methods.size() ? " and " : ", ", methods[i]);
  }
  return "methods " + list;
}

}  // namespace

WrappingFormatter::WrappingFormatter() { column_width(kOptionColumn); }

std::string WrappingFormatter::make_option_desc(const CLI::Option* opt) const {
  // The description gets what the option column leaves of the help width: 100 - 34 = 66
  // characters.
  return Wrap(CLI::Formatter::make_option_desc(opt), kHelpWidth - kOptionColumn);
}

CLI::Validator Integer() {
  // A CLI11 validator returns an empty string to accept the text and the error message to refuse
  // it.
  return CLI::Validator(
      [](std::string& text) {
        std::int32_t value = 0;
        if (CLI::detail::lexical_cast(text, value)) return std::string();
        return "'" + text + "' is not an integer (or is out of range of one)";
      },
      "");
}

CLI::Validator InRange(long long lo, long long hi) {
  return CLI::Validator(
      [lo, hi](std::string& text) {
        // Read as a long long so that a number too large for the option, such as 70000 for
        // 1..65535, is told its range and not that it is no integer. Both bounds are allowed.
        long long value = 0;
        if (!CLI::detail::lexical_cast(text, value)) return "'" + text + "' is not an integer";
        if (value < lo || value > hi) return fmt::format("{} is outside {}..{}", text, lo, hi);
        return std::string();
      },
      "");
}

std::string InputHelp(const TaskInput& input) {
  if (input.kind == InputKind::Curve) return CurveHelp(input);
  std::string text = fmt::format("{}, {}", input.about, RangeText(input));
  if (!input.methods.empty()) text += fmt::format(" ({})", MethodList(input.methods));
  if (input.row->used.kind == tarvesk::UsedRuleKind::SetByMethod) text += "; " + UsedRuleText(input);
  return text;
}

CLI::Option* AddInputOption(CLI::App* app, Input id, std::string& text) {
  const TaskInput& input = InputOf(id);
  const char* type = input.kind == InputKind::Whole ? "INT" : input.kind == InputKind::OpenUnit ? "REAL" : "NAME|Y1,...,Y7";
  // default_str sets only what the help shows. The value used when the option is absent is what
  // the caller has already put in text.
  return app->add_option(OptionNames(input), text, InputHelp(input))->default_str(input.defaultText)->type_name(type);
}

void AddOutputOptions(CLI::App* app, OutputOptions& o, const std::string& outHelp) {
  app->add_option("--library", o.library,
                  std::string("task library to load (default: ") + kTaskLibraryFile + " built or installed beside tarvesk)")
      ->type_name("PATH");
  CLI::Option* json = app->add_flag_callback("--json", [&o] { o.format = TableFormat::Json; },
                                             "JSON instead of text (run: one object per call, then the result)");
  // excludes makes --json together with --csv a parse error, so the order of the two cannot decide
  // the format.
  app->add_flag_callback("--csv", [&o] { o.format = TableFormat::Csv; }, "CSV instead of text")->excludes(json);
  app->add_option("--out", o.out, outHelp)->type_name("DIR");
}

void AddTaskOptions(CLI::App* app, TaskOptions& o) {
  // Each option is bound to the string inside the map, so entries must not be removed, nor o
  // moved, before the parse.
  for (auto& [id, text] : o.texts) AddInputOption(app, id, text);
  app->add_option_function<std::string>(
         "--x-axis", [&o](const std::string& v) { o.xAxis = v == "solves" ? XAxis::Solves : XAxis::Iterations; },
         "x axis of the history plots: iterations or solves (flow solves, nfev)")
      ->check(CLI::IsMember({"iterations", "solves"}))
      ->type_name("iterations|solves")
      ->default_str("iterations");
}

void Warn(const std::string& text) { std::fprintf(stderr, "tarvesk: warning: %s\n", text.c_str()); }

void WarnAboutUnusedOptions(CLI::App* app, const std::vector<int>& methods) {
  const std::string ignoredBy = methods.size() == 1 ? fmt::format("is ignored by method {}", methods[0])
                                                    : std::string("none of the chosen methods uses it");
  for (const TaskInput& input : TaskInputTable()) {
    // The lookup must come before count, which throws for an option the command does not have.
    // Inputs without a method list are skipped because they are not tied to particular methods.
    if (input.methods.empty() || !app->get_option_no_throw(input.option) || !app->count(input.option)) continue;
    // One chosen method that reads the input is enough to keep quiet: an option for method 2 gives
    // no warning when methods 1 and 2 are compared.
    const bool read = std::any_of(methods.begin(), methods.end(), [&](int m) { return ReadsInput(input, m); });
    if (!read) Warn(fmt::format("{} applies to {} only and {}", input.option, MethodList(input.methods), ignoredBy));
  }
}

}  // namespace tarvesk::host
