// tarvesk simulate REACH.toml: the reach run with a given roughness, the
// depths at chosen gauges written as an observations file, with seeded
// Gaussian noise: a gauge network planned before it is installed.

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <sstream>

#include "ExitStatus.h"
#include "FieldCommands.h"
#include "field/InputError.h"
#include "field/Observations.h"
#include "field/ReachFile.h"
#include "field/ReachSolve.h"

namespace tarvesk::host {

namespace {

// An empty roughness or gauges means the option was not given. Simulate then takes the reach's own
// start values, or a gauge at each end.
struct SimulateOptions {
  std::string reach, roughness, gauges, output;
  int every = 1;
  double noise = 0;
  std::uint64_t seed = 1;
};

// Splits text at commas and requires strtold to use up each item, so "0.03x" and the empty item in
// "0.03,,0.04" are refused. "inf" and "nan" parse but fail isfinite. A comma at the very end adds
// no item, since getline finds nothing after it.
std::vector<long double> List(const std::string& option, const std::string& text) {
  std::vector<long double> values;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    const long double v = std::strtold(item.c_str(), &end);
    if (item.empty() || *end != '\0' || !std::isfinite(v)) {
      throw field::InputError("command line", 0, option, "'" + item + "' is not a number");
    }
    values.push_back(v);
  }
  // Only an empty text gets here, because the loop then never runs.
  if (values.empty()) throw field::InputError("command line", 0, option, "no value given");
  return values;
}

// Checks the options against the reach, solves the flow once and samples that solution at the
// gauges. The output is written last, so a refused option or a failed flow leaves an existing
// observations file as it was.
int Simulate(const SimulateOptions& o) {
  using namespace field;
  try {
    const Reach reach = ReadReach(o.reach);
    std::vector<Real> p = reach.start;
    if (!o.roughness.empty()) {
      p = List("--roughness", o.roughness);
      if (p.size() == 1) p.assign(reach.Parameters(), p[0]);
      if (static_cast<int>(p.size()) != reach.Parameters()) {
        throw InputError("command line", 0, "--roughness",
                         fmt::format("{} values where the reach has {} parameters", p.size(), reach.Parameters()));
      }
      for (Real v : p) {
        if (!(v > 0)) throw InputError("command line", 0, "--roughness", "a roughness must be above 0");
      }
    }
    // Gauges are in km while the reach length is divided by 1000: a length of 12000 gives the
    // default gauges 0 and 12. Both ends count as inside the reach below.
    std::vector<Real> gauges = o.gauges.empty() ? std::vector<Real>{0, reach.length / 1000} : List("--gauges", o.gauges);
    for (Real g : gauges) {
      if (g < 0 || g > reach.length / 1000) {
        throw InputError("command line", 0, "--gauges", fmt::format("km {:g} is outside the reach", static_cast<double>(g)));
      }
    }
    if (o.every < 1) throw InputError("command line", 0, "--every", "must be at least 1");
    // The negated test also refuses a NaN, which noise < 0 would let through.
    if (!(o.noise >= 0)) throw InputError("command line", 0, "--noise", "must be at least 0");
    ReachSolution s;
    // A flow that fails is reported as an input error of the reach file, so it ends with the usage
    // status too.
    if (!SolveReach(reach, p, false, s)) throw InputError(reach.file, 0, "", "the flow fails: " + s.message);
    const Observations obs = SimulatedObservations(reach, s, gauges, o.every, o.noise, o.seed);
    WriteObservations(o.output, obs, o.noise);
    std::printf("%zu observations at %zu gauges written to %s (noise %g m, seed %llu)\n", obs.rows.size(),
                gauges.size(), o.output.c_str(), o.noise, static_cast<unsigned long long>(o.seed));
    std::printf("volume balance: %.3Lg m3, %.3Lg of the inflow; largest Courant number %.3Lg\n", s.volume.error,
                s.volume.relative, s.largestCourant);
    return kConvergedStatus;
  } catch (const InputError& e) {
    ReportFailure(false, kUsageStatus, e.what());
    return kUsageStatus;
  }
}

}  // namespace

// CLI11 keeps references to the fields of o and fills them during the parse, after this function
// has returned. The returned handler is then the only owner of o, so it must be kept until the
// parse is done.
std::function<int()> AddSimulateCommand(CLI::App* cmd) {
  auto o = std::make_shared<SimulateOptions>();
  cmd->add_option("reach", o->reach, "the reach file (TOML)")->required();
  cmd->add_option("--roughness", o->roughness, "the roughness of each parameter (a list, or one for all; default: the reach's start)");
  cmd->add_option("--gauges", o->gauges, "gauge positions in km (a list; default: the two ends)");
  cmd->add_option("--every", o->every, "observe every this many levels")->capture_default_str();
  cmd->add_option("--noise", o->noise, "standard deviation (m) of the Gaussian noise")->capture_default_str();
  cmd->add_option("--seed", o->seed, "seed of the noise")->capture_default_str();
  cmd->add_option("-o,--output", o->output, "the observations file to write")->required();
  return [o] { return Simulate(*o); };
}

}  // namespace tarvesk::host
