/*
 * Turns a TOML description of a river reach into a Reach, or throws InputError naming the file,
 * line and field at fault. ReadReach holds the file both as raw lines and as a parsed tree: the
 * tree gives structure and positions, the raw lines give the digits that Reader converts in
 * extended precision. The tables are read in a fixed order, because the node count sizes the
 * per-node lists and the roughness map, and the bed slope and downstream condition decide what
 * later keys may say. Boundary series named in the file are loaded from CSV by ReadSeries. A solve
 * at the start roughness comes last, so a time step or a flow that cannot work is reported on
 * reading.
 */
#include "ReachFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <toml++/toml.h>

#include "InputError.h"
#include "ReachSolve.h"
#include "Units2/flow/ChannelConstants.h"
#include "Units2/interface/ControlCurve.h"
#include "Units2/interface/IterationDriver.h"

namespace tarvesk::field {

namespace {

// The roughness bounds of every parameter unless the file gives others.
constexpr Real kLowerRoughness = 0.0L;
constexpr Real kUpperRoughness = 0.1L;

// The lookups hand out pointers into root, so root must stay unchanged while they are in use.
// lines must hold the same text as root, since NumberOf uses the parser's positions to index it.
struct Reader {
  std::string path;
  std::vector<std::string> lines;
  toml::table root;

  [[noreturn]] void Fail(const toml::node* node, const std::string& field, const std::string& message) const {
    const int line = node != nullptr ? static_cast<int>(node->source().begin.line) : 0;
    throw InputError(path, line, field, message);
  }
  // For a missing key, which has no node of its own: the caller passes the line of the enclosing
  // table, or 0.
  [[noreturn]] void Fail(int line, const std::string& field, const std::string& message) const {
    throw InputError(path, line, field, message);
  }
  // Gives the place to report when a key is missing from a table; 0 when the table itself is
  // absent.
  int LineOf(const std::string& table) const {
    const toml::node* n = root.get(table);
    return n != nullptr ? static_cast<int>(n->source().begin.line) : 0;
  }

  // Null means that the table is absent, is not a table or lacks the key. Callers that must tell a
  // missing key from an optional one decide that themselves.
  const toml::node* Find(const std::string& table, const std::string& key) const {
    const toml::node* t = root.get(table);
    if (t == nullptr || !t->is_table()) return nullptr;
    return t->as_table()->get(key);
  }

  // The decimal text of a number as the file writes it, read in extended
  // precision (the parser's own value is a double).
  Real NumberOf(const toml::node* node, const std::string& field) const {
    // The literal 0 is an int, so this picks the overload that takes a line rather than a null
    // node.
    if (node == nullptr) Fail(0, field, "missing");
    if (!node->is_number()) Fail(node, field, "not a number");
    const auto& begin = node->source().begin;
    // The parser counts lines and columns from 1, hence the - 1 on both; a line of 0 would mean
    // that the node has no position.
    if (begin.line >= 1 && begin.line <= lines.size()) {
      const std::string& line = lines[begin.line - 1];
      std::string token;
      // Takes the characters from the number's first column up to a separator, a closing bracket,
      // a comment or the line's end: from "to_km = 2.5}" it keeps "2.5".
      for (std::size_t c = begin.column - 1; c < line.size(); ++c) {
        const char ch = line[c];
        if (ch == ' ' || ch == '\t' || ch == ',' || ch == ']' || ch == '}' || ch == '#' || ch == '\r') break;
        // TOML allows underscores between digits but strtold stops at them, so 1_000.5 is passed
        // on as 1000.5.
        if (ch != '_') token += ch;
      }
      char* end = nullptr;
      const Real v = std::strtold(token.c_str(), &end);
      // The text counts only if strtold used all of it. For the octal 0o17 it stops at the "o",
      // and the parser's own value, 15, is returned below instead.
      if (!token.empty() && end != nullptr && *end == '\0') return v;
    }
    return node->is_integer() ? static_cast<Real>(node->as_integer()->get()) : static_cast<Real>(node->as_floating_point()->get());
  }
  Real Number(const std::string& table, const std::string& key) const {
    const toml::node* n = Find(table, key);
    if (n == nullptr) Fail(LineOf(table), table + "." + key, "missing");
    return NumberOf(n, table + "." + key);
  }
  // The test is written as !(v > 0) so that NaN fails as well as zero. what is the noun that ends
  // the message: -2 gives "a negative length", while 0 or infinity gives "not a positive length".
  Real Positive(const std::string& table, const std::string& key, const std::string& what) const {
    const Real v = Number(table, key);
    if (!(v > 0) || !std::isfinite(v)) {
      Fail(Find(table, key), table + "." + key, (v < 0 ? "a negative " : "not a positive ") + what);
    }
    return v;
  }
  // Takes whole numbers from least to 1000000, so the narrowing to int loses nothing. A value
  // written 13.0 is a float in TOML and is refused.
  int Integer(const std::string& table, const std::string& key, int least) const {
    const toml::node* n = Find(table, key);
    if (n == nullptr) Fail(LineOf(table), table + "." + key, "missing");
    if (!n->is_integer()) Fail(n, table + "." + key, "not a whole number");
    const long long v = n->as_integer()->get();
    if (v < least || v > 1000000) Fail(n, table + "." + key, "must be at least " + std::to_string(least));
    return static_cast<int>(v);
  }
  // The fallback stands in for an absent key alone; a value of another type is an error, and an
  // empty string is returned as it is.
  std::string Text(const std::string& table, const std::string& key, const std::string& fallback) const {
    const toml::node* n = Find(table, key);
    if (n == nullptr) return fallback;
    if (!n->is_string()) Fail(n, table + "." + key, "not a string");
    return n->as_string()->get();
  }
  // A number for every one of count, or one list of count numbers.
  std::vector<Real> PerItem(const std::string& table, const std::string& key, int count, Real fallback,
                            bool required) const {
    // The result has exactly count entries in each case. Type and count are checked here, not the
    // range of the values.
    const toml::node* n = Find(table, key);
    if (n == nullptr) {
      if (required) Fail(LineOf(table), table + "." + key, "missing");
      return std::vector<Real>(count, fallback);
    }
    if (n->is_array()) {
      const toml::array& a = *n->as_array();
      // A list is never padded or cut: with three parameters, [0.03, 0.04] is refused.
      if (static_cast<int>(a.size()) != count) {
        Fail(n, table + "." + key, "has " + std::to_string(a.size()) + " values where " + std::to_string(count) + " are needed");
      }
      std::vector<Real> v;
      for (std::size_t i = 0; i < a.size(); ++i) v.push_back(NumberOf(a.get(i), table + "." + key));
      return v;
    }
    // A single number is repeated, so start = 0.03 with four zones gives four starts of 0.03.
    return std::vector<Real>(count, NumberOf(n, table + "." + key));
  }
};

// Loads a boundary series whose times strictly increase, which Series::At relies on when it
// divides by the gap between neighbouring times. A bad file name is reported at its place in the
// reach file, a bad row at its line in the CSV file.
Series ReadSeries(const Reader& r, const toml::node* node, const std::string& field, const std::string& valueColumn) {
  if (!node->is_string()) r.Fail(node, field, "not a file name");
  std::filesystem::path file = node->as_string()->get();
  // A relative name is taken from the reach file's folder, not the working directory: "q.csv"
  // named in cases/a.toml means cases/q.csv.
  if (file.is_relative()) file = std::filesystem::path(r.path).parent_path() / file;
  std::ifstream in(file);
  if (!in) r.Fail(node, field, "cannot read " + file.string());
  const std::string name = file.string();
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  // The header must match exactly once trailing spaces and a carriage return are gone. The column
  // name carries the quantity, so a discharge series given for a stage condition stops here.
  if (line != "time_s," + valueColumn) throw InputError(name, 1, "", "the header must be time_s," + valueColumn);
  Series s;
  int number = 1;
  while (std::getline(in, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::stringstream fields(line);
    std::string a, b;
    std::getline(fields, a, ',');
    // Takes the rest of the row, not just the next cell. With "0,107,5" b becomes "107,5", the
    // conversion stops at the comma and the row is refused.
    std::getline(fields, b);
    char* end = nullptr;
    const Real t = std::strtold(a.c_str(), &end);
    // An empty cell needs its own test: strtold returns 0 for it and leaves end on the terminator,
    // which would otherwise pass as a time of 0.
    if (a.empty() || !(*end == '\0' || *end == ' ' || *end == '\r') || !std::isfinite(t)) {
      throw InputError(name, number, "time_s", "'" + a + "' is not a time in s");
    }
    const Real v = std::strtold(b.c_str(), &end);
    if (b.empty() || !(*end == '\0' || *end == ' ' || *end == '\r') || !std::isfinite(v) || !(v > 0)) {
      throw InputError(name, number, valueColumn, "'" + b + "' is not a value above 0");
    }
    // Equal times would make Series::At divide by zero, so they are refused as well as falling
    // ones, with a message of their own. The first row has nothing to be compared with.
    if (!s.time.empty() && !(t > s.time.back())) {
      throw InputError(name, number, "time_s", t == s.time.back() ? "a time given twice" : "times not increasing");
    }
    s.time.push_back(t);
    s.value.push_back(v);
  }
  // A file with just a header is refused, because Series::At returns 0 for an empty series and
  // that would act as a boundary value of 0.
  if (s.time.empty()) throw InputError(name, number, valueColumn, "no values");
  return s;
}

}  // namespace

// Stops at the first problem found. The steps depend on their order: the table and key checks come
// before any value is read, and the trial solve needs the whole reach filled in.
Reach ReadReach(const std::string& path) {
  Reader r;
  r.path = path;
  {
    std::ifstream in(path);
    if (!in) throw InputError(path, 0, "", "cannot be read");
    std::string line;
    while (std::getline(in, line)) r.lines.push_back(line);
  }
  try {
    r.root = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    throw InputError(path, static_cast<int>(e.source().begin.line), "", std::string(e.description()));
  }
  for (const auto& [key, node] : r.root) {
    const std::string k(key.str());
    if (k != "reach" && k != "time" && k != "upstream" && k != "downstream" && k != "initial" && k != "roughness") {
      r.Fail(&node, k, "unknown table (expected reach, time, upstream, downstream, initial, roughness)");
    }
  }
  // Every key of every table is one the reader knows: a misspelt optional
  // key would otherwise be passed over in silence.
  const std::pair<const char*, const char*> known[] = {
      {"reach", " length width bed_slope nodes gravity "},
      {"time", " levels step courant start "},
      {"upstream", " discharge series flood "},
      {"downstream", " condition discharge stage series "},
      {"initial", " state upstream_depth roughness "},
      {"roughness", " parameters zones start lower upper prior prior_weight noise "}};
  // The key lists have a space on both sides of each word so that the search matches whole words:
  // "zone" is looked up as " zone ", which is not found in " zones ". An absent table passes here;
  // the keys it had to supply are reported missing by the reads below.
  for (const auto& [table, keys] : known) {
    const toml::node* t = r.root.get(table);
    if (t == nullptr) continue;
    if (!t->is_table()) r.Fail(t, table, "must be a table [" + std::string(table) + "]");
    for (const auto& [key, node] : *t->as_table()) {
      const std::string k(key.str());
      if (std::string(keys).find(" " + k + " ") == std::string::npos) {
        std::string expected(keys);
        // Drops the outer padding spaces before the list is shown in the message.
        expected = expected.substr(1, expected.size() - 2);
        r.Fail(&node, std::string(table) + "." + k, "unknown key (expected one of: " + expected + ")");
      }
    }
  }
  Reach reach;
  reach.file = path;
  reach.length = r.Positive("reach", "length", "length");
  reach.width = r.Positive("reach", "width", "width");
  // Read with Number rather than Positive because a flat bed, slope 0, is allowed; the
  // normal_depth condition refuses it further down.
  reach.bedSlope = r.Number("reach", "bed_slope");
  if (!(reach.bedSlope >= 0) || !std::isfinite(reach.bedSlope)) {
    r.Fail(r.Find("reach", "bed_slope"), "reach.bed_slope", "a negative bed slope");
  }
  // At least three nodes, which also keeps nodes - 1 from being zero in the spacing and in
  // ControlPointMap.
  reach.nodes = r.Integer("reach", "nodes", 3);
  reach.gravity = r.Find("reach", "gravity") != nullptr ? r.Positive("reach", "gravity", "gravity") : channel::kGravity;
  // N nodes bound N - 1 intervals: 13 nodes on 12000 m are 1000 m apart.
  reach.spacing = reach.length / (reach.nodes - 1);
  reach.levels = r.Integer("time", "levels", 2);
  const bool hasStep = r.Find("time", "step") != nullptr, hasCourant = r.Find("time", "courant") != nullptr;
  // The two flags are equal when both keys are given and when neither is, so one test catches both
  // cases.
  if (hasStep == hasCourant) r.Fail(r.LineOf("time"), "time.step", "give the time step or the Courant number, one of them");
  if (hasStep) reach.timeStep = r.Positive("time", "step", "time step");
  if (hasCourant) {
    reach.courant = r.Positive("time", "courant", "Courant number");
    if (reach.courant > 1) r.Fail(r.Find("time", "courant"), "time.courant", "above 1: the Courant condition is broken");
  }
  reach.startTime = r.Text("time", "start", "");

  // Upstream inflow.
  {
    const toml::node* q = r.Find("upstream", "discharge");
    const toml::node* s = r.Find("upstream", "series");
    const toml::node* f = r.Find("upstream", "flood");
    // Each comparison adds 0 or 1, so the sum is the number of forms given, and it must be exactly
    // one.
    if ((q != nullptr) + (s != nullptr) + (f != nullptr) != 1) {
      r.Fail(r.LineOf("upstream"), "upstream", "give one of discharge, series or flood");
    }
    // A constant is a series of one point at time 0, whose value Series::At returns for any time
    // before or after it.
    if (q != nullptr) reach.upstream.series = Series{{0}, {r.Positive("upstream", "discharge", "discharge")}};
    if (s != nullptr) reach.upstream.series = ReadSeries(r, s, "upstream.series", "discharge_m3s");
    if (f != nullptr) {
      if (!f->is_table()) r.Fail(f, "upstream.flood", "not a table {base, peak, start, duration}");
      const toml::table& t = *f->as_table();
      auto get = [&](const char* key) {
        const toml::node* n = t.get(key);
        if (n == nullptr) r.Fail(f, std::string("upstream.flood.") + key, "missing");
        return r.NumberOf(n, std::string("upstream.flood.") + key);
      };
      reach.upstream.isFlood = true;
      // Braced initialisers are evaluated from left to right and follow the order of Flood's
      // fields, so the order here must stay base, peak, start, duration. start has no sign check:
      // a flood may begin before time 0.
      reach.upstream.flood = Flood{get("base"), get("peak"), get("start"), get("duration")};
      if (!(reach.upstream.flood.base > 0)) r.Fail(f, "upstream.flood.base", "not a positive discharge");
      if (!(reach.upstream.flood.peak > 0)) r.Fail(f, "upstream.flood.peak", "not a positive discharge");
      if (!(reach.upstream.flood.duration > 0)) r.Fail(f, "upstream.flood.duration", "not a positive duration");
    }
  }
  // Downstream condition.
  {
    const std::string condition = r.Text("downstream", "condition", "");
    const toml::node* c = r.Find("downstream", "condition");
    if (condition == "discharge" || condition == "stage") {
      reach.downstream = condition == "discharge" ? EndCondition::kDischarge : EndCondition::kStage;
      // The condition's name is also the key that holds its constant value: "stage" looks up
      // downstream.stage, "discharge" looks up downstream.discharge.
      const toml::node* value = r.Find("downstream", condition);
      const toml::node* series = r.Find("downstream", "series");
      if ((value != nullptr) == (series != nullptr)) {
        r.Fail(r.LineOf("downstream"), "downstream", "give " + condition + " or series, one of them");
      }
      if (value != nullptr) reach.downstreamSeries = Series{{0}, {r.Positive("downstream", condition, condition)}};
      if (series != nullptr) {
        reach.downstreamSeries = ReadSeries(r, series, "downstream.series", condition == "stage" ? "stage_m" : "discharge_m3s");
      }
    } else if (condition == "normal_depth") {
      reach.downstream = EndCondition::kNormalDepth;
      // On a flat bed no finite depth carries a steady uniform flow, so this condition cannot be
      // met there. downstreamSeries stays empty in this branch.
      if (!(reach.bedSlope > 0)) r.Fail(c, "downstream.condition", "uniform flow needs a bed slope above 0");
    } else {
      // An absent condition reads as an empty string and ends here too, reported at the table's
      // line because there is no key to point to.
      r.Fail(c != nullptr ? c->source().begin.line : r.LineOf("downstream"), "downstream.condition",
             "'" + condition + "' is not one of discharge, stage, normal_depth");
    }
  }
  // Initial state.
  {
    const std::string state = r.Text("initial", "state", "equilibrium");
    if (state == "twin") {
      reach.initial = InitialState::kTwin;
      reach.initialUpstreamDepth = r.Positive("initial", "upstream_depth", "depth");
      // The 0 is never used as a roughness: with required set, a missing key is an error.
      reach.initialRoughness = r.PerItem("initial", "roughness", reach.nodes, 0, true);
    } else if (state == "equilibrium") {
      reach.initial = InitialState::kEquilibrium;
      if (r.Find("initial", "upstream_depth") != nullptr) {
        reach.initialUpstreamDepth = r.Positive("initial", "upstream_depth", "depth");
        reach.initialRoughness = r.PerItem("initial", "roughness", reach.nodes, kInitialRoughness, false);
      } else if (reach.downstream == EndCondition::kDischarge) {
        r.Fail(r.LineOf("initial"), "initial.upstream_depth",
               "a steady state with the discharge at both ends needs an upstream depth");
      }
      // With a Courant number the time step follows from the flow on level 0. In equilibrium that
      // flow changes with the roughness solved for, so the step would change with the parameters;
      // the twin state is the same for every roughness.
      if (hasCourant) {
        r.Fail(r.Find("time", "courant"), "time.courant",
               "the equilibrium moves with the roughness: give the time step");
      }
    } else {
      r.Fail(r.Find("initial", "state"), "initial.state", "'" + state + "' is not one of equilibrium, twin");
    }
    if (reach.initial == InitialState::kTwin) {
      for (Real n : reach.initialRoughness) {
        if (!(n > 0) || !std::isfinite(n)) r.Fail(r.Find("initial", "roughness"), "initial.roughness", "not a roughness above 0");
      }
    }
  }
  // Roughness parameters.
  {
    const std::string kind = r.Text("roughness", "parameters", "zones");
    const int N = reach.nodes;
    if (kind == "nodes") {
      reach.parametrisation = Parametrisation::kNodes;
      // One parameter per node makes the map the identity, so n = p. P then equals N, and the
      // parameter limit below also limits the nodes.
      reach.map.assign(static_cast<std::size_t>(N) * N, 0);
      for (int j = 0; j < N; ++j) {
        reach.parameterNames.push_back("n" + std::to_string(j));
        reach.map[static_cast<std::size_t>(j) * N + j] = 1;
      }
    } else if (kind == "zones") {
      reach.parametrisation = Parametrisation::kZones;
      const toml::node* zn = r.Find("roughness", "zones");
      if (zn == nullptr || !zn->is_array() || zn->as_array()->empty()) {
        r.Fail(zn != nullptr ? zn->source().begin.line : r.LineOf("roughness"), "roughness.zones",
               "a list of zones {name, from_km, to_km} is needed");
      }
      const Real lengthKm = reach.length / 1000;
      // The end of the zone before, where the next one must begin. It starts at 0, so the first
      // zone has to start at the upstream end.
      Real expectFrom = 0;
      for (const toml::node& z : *zn->as_array()) {
        if (!z.is_table()) r.Fail(&z, "roughness.zones", "a zone must be {name, from_km, to_km}");
        const toml::table& t = *z.as_table();
        Zone zone;
        const toml::node* name = t.get("name");
        // A zone without a string name is called by its place in the list. The zone is not stored
        // yet, so size() + 1 is its own number: "zone 2" for the second.
        zone.name = name != nullptr && name->is_string() ? name->as_string()->get()
                                                         : "zone " + std::to_string(reach.zones.size() + 1);
        const toml::node* from = t.get("from_km");
        const toml::node* to = t.get("to_km");
        if (from == nullptr) r.Fail(&z, "roughness.zones.from_km", "missing");
        if (to == nullptr) r.Fail(&z, "roughness.zones.to_km", "missing");
        zone.fromKm = r.NumberOf(from, "roughness.zones.from_km");
        zone.toKm = r.NumberOf(to, "roughness.zones.to_km");
        // The tolerance lets rounded decimals meet. On a 12 km reach it is 1.3e-8 km, about a
        // hundredth of a millimetre.
        if (std::fabs(zone.fromKm - expectFrom) > 1e-9L * (1 + lengthKm)) {
          r.Fail(&z, "roughness.zones.from_km", "the zones must follow each other from km 0 without a gap or overlap");
        }
        if (!(zone.toKm > zone.fromKm)) r.Fail(&z, "roughness.zones.to_km", "must be above from_km");
        if (zone.toKm > lengthKm * (1 + 1e-12L)) r.Fail(&z, "roughness.zones.to_km", "beyond the end of the reach");
        expectFrom = zone.toKm;
        reach.zones.push_back(zone);
        reach.parameterNames.push_back(zone.name);
      }
      // Zones running past the end were refused in the loop, so what this catches is a last zone
      // that stops short.
      if (std::fabs(expectFrom - lengthKm) > 1e-9L * (1 + lengthKm)) {
        r.Fail(zn, "roughness.zones", "the zones end before the end of the reach");
      }
      const int P = static_cast<int>(reach.zones.size());
      reach.map.assign(static_cast<std::size_t>(N) * P, 0);
      for (int j = 0; j < N; ++j) {
        const Real km = reach.NodeKm(j);
        // Each node belongs to one zone, so its row of the map holds a single 1. A node on a
        // boundary goes to the downstream zone: with zones 0-4 and 4-12 km, the node at km 4 falls
        // in the second. Stopping at the last zone keeps the node at the reach's end inside it.
        int z = 0;
        while (z + 1 < P && km >= reach.zones[z].toKm) ++z;
        reach.map[static_cast<std::size_t>(j) * P + z] = 1;
      }
      for (int z = 0; z < P; ++z) {
        bool any = false;
        // A zone lying between two nodes, say km 4.2 to 4.8 with nodes at km 4 and 5, would leave
        // a column of zeros: a parameter that changes no node's roughness and that no observation
        // could determine.
        for (int j = 0; j < N; ++j) any = any || reach.map[static_cast<std::size_t>(j) * P + z] != 0;
        if (!any) r.Fail(zn, "roughness.zones", "zone '" + reach.zones[z].name + "' holds no node");
      }
    } else if (kind == "control_points") {
      reach.parametrisation = Parametrisation::kControlPoints;
      if (r.Find("roughness", "zones") != nullptr) {
        r.Fail(r.Find("roughness", "zones"), "roughness.zones",
               "control_points take no zones (zones are for parameters = \"zones\")");
      }
      reach.map = ControlPointMap(N);
      for (int i = 0; i < kControlPointCount; ++i) {
        char name[80];
        // The L in %.4Lg matches an extended-precision argument. On a 12 km reach the second name
        // is "control point 2 (km 2)", since 12000 * 1 / 6 / 1000 = 2.
        std::snprintf(name, sizeof name, "control point %d (km %.4Lg)", i + 1, ControlPointKm(reach.length, i));
        reach.parameterNames.push_back(name);
      }
    } else {
      r.Fail(r.Find("roughness", "parameters"), "roughness.parameters",
             "'" + kind + "' is not one of nodes, zones, control_points");
    }
    // The count is the number of names, so each branch above must have filled parameterNames
    // before the lists below are sized by it.
    const int P = reach.Parameters();
    if (P > kMaxParameters) r.Fail(r.LineOf("roughness"), "roughness.parameters", "more than 64 parameters");
    reach.start = r.PerItem("roughness", "start", P, kInitialRoughness, false);
    reach.lower = r.PerItem("roughness", "lower", P, kLowerRoughness, false);
    reach.upper = r.PerItem("roughness", "upper", P, kUpperRoughness, false);
    reach.prior = r.PerItem("roughness", "prior", P, kInitialRoughness, false);
    for (int i = 0; i < P; ++i) {
      // Written as a negation so that a NaN bound fails too. The lower bound may be 0, but a start
      // value may not.
      if (!(reach.lower[i] >= 0 && reach.upper[i] > reach.lower[i])) {
        r.Fail(r.Find("roughness", "upper"), "roughness.upper", "the bounds must satisfy 0 <= lower < upper");
      }
      if (!(reach.start[i] > 0) || !std::isfinite(reach.start[i])) {
        r.Fail(r.Find("roughness", "start"), "roughness.start", "not a roughness above 0");
      }
    }
    // The weight has three forms: absent leaves it at 0, the word "discrepancy" sets the flag and
    // leaves the number at 0, and a number is stored as given.
    const toml::node* weight = r.Find("roughness", "prior_weight");
    if (weight != nullptr && weight->is_string()) {
      if (weight->as_string()->get() != "discrepancy") {
        r.Fail(weight, "roughness.prior_weight", "a weight >= 0, or \"discrepancy\"");
      }
      reach.priorWeightByDiscrepancy = true;
    } else if (weight != nullptr) {
      reach.priorWeight = r.Number("roughness", "prior_weight");
      if (!(reach.priorWeight >= 0) || !std::isfinite(reach.priorWeight)) {
        r.Fail(r.Find("roughness", "prior_weight"), "roughness.prior_weight", "not a weight >= 0");
      }
    }
    if (r.Find("roughness", "noise") != nullptr) reach.noise = r.Positive("roughness", "noise", "noise");
  }
  // One solve at the start: the Courant condition on level 0, and the flow.
  ReachSolution s;
  std::vector<Real> start = reach.start;
  // The clamp works on a copy, so the trial solve stays within the bounds while reach.start keeps
  // the file's value: a start of 0.12 under an upper bound of 0.1 is solved at 0.1.
  for (int i = 0; i < reach.Parameters(); ++i) start[i] = std::fmin(std::fmax(start[i], reach.lower[i]), reach.upper[i]);
  const bool flowed = SolveReach(reach, start, false, s);
  // Without depths there is no level 0 to examine, so the solver's message is passed on at once. A
  // solve that failed but left depths goes on to the Courant check first, as too long a step is
  // the more useful thing to report.
  if (!flowed && s.depth.empty()) throw InputError(path, 0, "", s.message);
  Real level0 = 0;
  for (int j = 0; j < reach.nodes && !s.depth.empty(); ++j) {
    // The fields are stored node by node with all levels of a node together, so j * levels is
    // level 0 of node j.
    const Real h = s.Depth(j, 0), Q = s.discharge[static_cast<std::size_t>(j) * reach.levels];
    // Keeps the largest (|u| + c) dt / dx, with u = Q / (B h) and c = sqrt(g h). For Q = 100, B =
    // 50, h = 2, g = 9.81, dt = 100 and dx = 1000 it is (1 + 4.43) * 0.1 = 0.54.
    level0 = std::fmax(level0, (std::fabs(Q / reach.width / h) + std::sqrt(reach.gravity * h)) * s.timeStep / reach.spacing);
  }
  // This can fail even with a Courant number of at most 1, because that number sets the step from
  // the two ends of the reach while the loop above looks at all nodes.
  if (!(level0 <= 1)) {
    char text[200];
    std::snprintf(text, sizeof text, "dt = %.6g s breaks the Courant condition: (|u| + c) dt / dx = %.4g on level 0",
                  static_cast<double>(s.timeStep), static_cast<double>(level0));
    // Exactly one of step and courant was given, so the message points to the key the user has to
    // change.
    r.Fail(hasStep ? r.Find("time", "step") : r.Find("time", "courant"), hasStep ? "time.step" : "time.courant", text);
  }
  if (!flowed) throw InputError(path, 0, "", "the flow at the start roughness fails: " + s.message);
  return reach;
}

}  // namespace tarvesk::field
