/*
 * Runs the browser host from start to shutdown: it turns HTTP requests into calls on one RunBoard
 * and answers in JSON, CSV or an event stream. ServeCommand builds the board, the server and the
 * host check, then Guard installs what every request must pass and Routes installs the handlers.
 * Bodies are checked in full before they act, and a FieldError becomes a 400 that names the field.
 * Design requests bypass the board and run this program's own command through RunTool. The
 * handlers keep references to objects local to ServeCommand, so the server may run only while
 * those exist.
 */
#include "ServeCommand.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "HttpServer.h"
#include "HostCheck.h"
#include "Inputs.h"
#include "Library.h"
#include "Processors.h"
#include "RunBoard.h"
#include "RunResult.h"
#include "RunBody.h"
#include "SolveCosts.h"
#include "SolveProblems.h"
#include "TaskInputs.h"
#include "ToolProcess.h"
#include "WebAssets.h"
#include "WorkerProcess.h"
#include "JsonDepth.h"

namespace tarvesk::serve {

namespace {

using Json = nlohmann::ordered_json;

// Largest request body in bytes, 65536; ServeCommand passes it to the server as a wire limit.
constexpr std::size_t kMaxBody = 64 * 1024;
// A quiet event stream sends a comment this often, which is also how soon
// a closed page is noticed, and how a page tells a live server from a lost one.
constexpr auto kHeartbeat = std::chrono::milliseconds(500);

// With everything denied by default, an inline script or a file from another host will not load. A
// page that needs a new kind of source needs it listed here first.
const char* const kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Errors share one shape: the message, and the field it concerns or null when it concerns the
// request as a whole. Messages can echo bytes the client sent, even cut in the middle of a
// character, and dump would throw on invalid UTF-8 without the replace handler.
void SendError(HttpAnswer& res, int status, const std::string& message, const std::string& field = "") {
  Json j;
  j["error"] = message;
  j["field"] = field.empty() ? Json(nullptr) : Json(field);
  res.status = status;
  res.SetContent(j.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void SendJson(HttpAnswer& res, const Json& j, int status = 200) {
  res.status = status;
  res.SetContent(j.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

// The size tests come first because a path shorter than the suffix would wrap the subtraction and
// make compare throw. Anything else is called HTML, and since Guard sends nosniff the browser will
// not correct it, so a new kind of asset needs its own case.
const char* ContentType(const std::string& path) {
  if (path.size() >= 3 && path.compare(path.size() - 3, 3, ".js") == 0) return "text/javascript; charset=utf-8";
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".css") == 0) return "text/css; charset=utf-8";
  return "text/html; charset=utf-8";
}

// What the page needs to build its controls: methods, named curves, ranges.
Json Config(const BoardLimits& limits) {
  Json methods = Json::array();
  for (int m = 0; m < host::kMethodCount; ++m) methods.push_back({{"code", m}, {"name", host::MethodName(m)}});
  Json curves = Json::array();
  for (const host::NamedCurve& c : host::NamedCurves()) {
    curves.push_back({{"name", c.name}, {"values", c.values}, {"about", c.about}});
  }
  Json j;
  j["methods"] = methods;
  j["curves"] = curves;
  j["roughness_scale"] = static_cast<double>(host::kRoughnessScale);
  j["roughness_offset"] = static_cast<double>(host::kRoughnessOffset);
  j["node_spacing_km"] = host::kNodeSpacingKm;
  j["units"] = {{"functional", host::kFunctionalUnit}, {"error_norm", host::kErrorNormUnit},
                {"roughness", host::kRoughnessUnit}};
  // What an evaluation costs, so that runs of every kind are drawn against one unit.
  j["costs"] = {{"unit", host::kCostUnit}, {"flow_solve", host::kFlowSolveCost},
                {"adjoint_sweep", host::kAdjointSweepCost}, {"jacobian", host::kJacobianCost}};
  Json problems = Json::object();
  for (const host::SolveProblem& p : host::kSolveProblems) problems[p.name] = p.about;
  j["problems"] = problems;
  j["max_call_limit"] = kMaxCallLimit;
  j["max_delay_ms"] = kMaxDelayMs;
  j["default_delay_ms"] = kDefaultDelayMs;
  // The limit after ServeCommand has resolved it: with the option left at 0 the page is told the
  // processor count, not 0.
  j["max_runs"] = limits.maxRuns;
  j["time_limit_seconds"] = limits.timeLimitSeconds;
  // The table of task inputs: names, defaults, ranges and messages, each
  // row with the range this server accepts.
  Json inputs = Json::array();
  for (const host::TaskInput& input : host::TaskInputTable()) {
    // The trip through text yields an ordered_json, which keeps the order of the keys, whatever
    // JSON type TaskInputJson returns.
    inputs.push_back(Json::parse(host::TaskInputJson(ServedInput(input)).dump()));
  }
  j["inputs"] = inputs;
  return j;
}

// A count that is null, because the call could not be counted, becomes an empty cell and not a 0.
std::string CsvCount(const Json& n) { return n.is_number_integer() ? std::to_string(n.get<long long>()) : ""; }

// The calls under the header run --csv writes (Record.h).
std::string CsvText(const std::vector<std::string>& lines) {
  std::string out = host::CallCsvHeader() + "\n";
  for (const std::string& line : lines) {
    // The value is const, so operator[] does not create a missing key and reading one is
    // undefined: each line must carry all the keys used below.
    const Json j = Json::parse(line);
    out += fmt::format("{},{},{},{},{},{},{},{},{}", j["call"].get<int>(), j["iteration_count"].get<int>(),
                       CsvCount(j["nfev"]), CsvCount(j["njev"]), j["functional_extended"].get<std::string>(),
                       j["error_norm_extended"].get<std::string>(), j["stop_flag"].get<int>(),
                       j["iterate_complete"].get<int>(), j["point_count"].get<int>());
    for (int i = 0; i < host::kControlPoints; ++i) {
      out += fmt::format(",{},{}", j["points"][i]["x"].get<double>(), j["points"][i]["y"].get<double>());
    }
    out += ",";
    // The message is the one quoted cell, as free text may hold commas or line breaks. Inner
    // quotes are doubled, so say "no" is written as "say ""no""". A null message leaves the last
    // cell empty.
    if (j["message"].is_string()) {
      std::string quoted = "\"";
      for (char c : j["message"].get<std::string>()) {
        if (c == '"') quoted += '"';
        quoted += c;
      }
      out += quoted + "\"";
    }
    out += "\n";
  }
  return out;
}

// A run's name in the path, as this server's number of it; -1 when the
// name is of another server (one that ran before a restart).
int RunId(const RunBoard& board, const RoutedRequest& req) { return board.Number(req.matches[1]); }

// The path of a run, its name the pattern's first group.
const std::string kRunPath = R"(/api/runs/([0-9a-f]{8}-\d{1,9}))";

const char* const kNoSuchRun = "no such run on this server (run names change when the server restarts)";

// The body's media type, without parameters or case, is application/json.
bool IsJsonBody(const HttpRequest& req) {
  std::string type = req.Header("Content-Type");
  // Without a semicolon find gives npos and the whole value is kept. For "Application/JSON ;
  // charset=utf-8" this leaves "Application/JSON " with its blank, which the next steps trim and
  // lower to application/json.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  // The lambda takes unsigned char because tolower is undefined for the negative values a plain
  // char can have.
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type == "application/json";
}

// True means the refusal has been written and the handler must return at once. A browser sends
// this media type across origins only after a preflight request, which a plain form post does not
// need.
bool RefuseUnlessJson(const HttpRequest& req, HttpAnswer& res) {
  if (IsJsonBody(req)) return false;
  SendError(res, 415, "the body must be sent as Content-Type: application/json");
  return true;
}

// {"runs": [name, ...]}: the runs one stop ends together; names of
// another server's runs are passed over.
std::vector<int> StopBody(const RunBoard& board, const std::string& body) {
  constexpr std::size_t kMaxIds = 1024;
  // A body that fails the depth check is never parsed. It becomes a discarded value, as unparsable
  // text does, so the one test below refuses both.
  const Json j = host::JsonDepthWithin(body) ? Json::parse(body, nullptr, false) : Json(Json::value_t::discarded);
  if (!j.is_object() || !j.contains("runs") || !j["runs"].is_array() || j["runs"].size() > kMaxIds) {
    throw FieldError("runs", fmt::format("runs: a list of at most {} run names is needed", kMaxIds));
  }
  std::vector<int> ids;
  for (const Json& name : j["runs"]) {
    // Names that kRunPath accepts have at most 8 + 1 + 9 = 18 characters, so 40 leaves room and
    // still bounds what is looked up.
    if (!name.is_string() || name.get<std::string>().size() > 40) {
      throw FieldError("runs", "runs: every entry must be a run's name, as its status gives it");
    }
    const int id = board.Number(name.get<std::string>());
    if (id >= 0) ids.push_back(id);
  }
  return ids;
}

// What the gauges of a design see, and the least-squares solve on it, as
// `tarvesk design --json` gives them: the page's figures are the command
// line's. At most kDesignsAtOnce run at once, so that the page's other
// requests always find a thread.
constexpr int kDesignsAtOnce = 2;
constexpr double kDesignSeconds = 60;

// The defaults stand for fields the body leaves out; curve and gauges have no usable default and
// must be sent. After DesignBody the gauges are 1 to 13 distinct indices in rising order and sigma
// lies above 0 and at most 1.
struct DesignRequest {
  host::HostCurve curve{};
  std::vector<int> gauges;
  double sigma = 0.01;
  bool solve = false;
  std::string problem = host::kFreeProblem.name;
};

// Checks the fields one after another and throws FieldError at the first that fails, so a caller
// gets either a complete request or one named field to blame.
DesignRequest DesignBody(const std::string& text) {
  const Json j = host::JsonDepthWithin(text) ? Json::parse(text, nullptr, false) : Json(Json::value_t::discarded);
  if (!j.is_object()) throw FieldError("", "the body must be a JSON object");
  // Unknown keys are refused rather than skipped: a misspelled "sigmas" would otherwise run
  // quietly with the default 0.01. The name is cut to 40 bytes because the answer repeats it.
  for (const auto& item : j.items()) {
    if (item.key() != "curve" && item.key() != "gauges" && item.key() != "sigma" && item.key() != "solve" &&
        item.key() != "problem") {
      const std::string name = item.key().substr(0, 40);
      throw FieldError(name, fmt::format("{}: unknown field (curve, gauges, sigma, solve and problem are known)",
                                         name));
    }
  }
  DesignRequest r;
  if (!j.contains("curve") || !j["curve"].is_array() || j["curve"].size() != r.curve.size()) {
    throw FieldError("curve", fmt::format("curve: a list of {} host values is needed", r.curve.size()));
  }
  for (std::size_t i = 0; i < r.curve.size(); ++i) {
    if (!j["curve"][i].is_number() || !std::isfinite(j["curve"][i].get<double>())) {
      throw FieldError(fmt::format("curve[{}]", i), fmt::format("curve[{}]: a number is needed", i));
    }
    r.curve[i] = j["curve"][i].get<double>();
  }
  // Called only when the whole curve is filled with finite numbers.
  CheckReachable(r.curve);
  constexpr int kNodes = 13;
  if (!j.contains("gauges") || !j["gauges"].is_array() || j["gauges"].empty() || j["gauges"].size() > kNodes) {
    throw FieldError("gauges", fmt::format("gauges: a list of 1 to {} node indices 0..{} is needed", kNodes,
                                           kNodes - 1));
  }
  for (const Json& g : j["gauges"]) {
    // The unsigned test turns away -1 and 3.0, and the range is compared in 64 bits before the
    // cast. Node 12 passes and 13 does not; 4294967296 is refused here instead of wrapping to 0 as
    // an int.
    if (!g.is_number_unsigned() || g.get<std::uint64_t>() >= kNodes) {
      throw FieldError("gauges", fmt::format("gauges: every entry must be a node index 0..{}", kNodes - 1));
    }
    const int node = static_cast<int>(g.get<std::uint64_t>());
    if (std::find(r.gauges.begin(), r.gauges.end(), node) != r.gauges.end()) {
      throw FieldError("gauges", fmt::format("gauges: node {} is given twice", node));
    }
    r.gauges.push_back(node);
  }
  // The order in which the gauges were sent makes no difference to the command: [5, 2] and [2, 5]
  // both become "2,5".
  std::sort(r.gauges.begin(), r.gauges.end());
  if (j.contains("sigma")) {
    if (!j["sigma"].is_number() || !(j["sigma"].get<double>() > 0) || !(j["sigma"].get<double>() <= 1)) {
      throw FieldError("sigma", "sigma: the depth noise must be a number of metres above 0, at most 1");
    }
    r.sigma = j["sigma"].get<double>();
  }
  if (j.contains("solve")) {
    if (!j["solve"].is_boolean()) throw FieldError("solve", "solve: true or false");
    r.solve = j["solve"].get<bool>();
  }
  if (j.contains("problem")) {
    // A value that is not a string equals none of the names, so a number or null gets the same
    // error as an unknown name.
    const auto known = [&](const host::SolveProblem& p) { return j["problem"] == p.name; };
    const auto* end = std::end(host::kSolveProblems);
    const auto* found = std::find_if(std::begin(host::kSolveProblems), end, known);
    if (found == end) {
      throw FieldError("problem", fmt::format("problem: {} or {}", host::kTiedProblem.name, host::kFreeProblem.name));
    }
    // The table's own name is kept, so the command line gets one of the known names and not text
    // from the body.
    r.problem = found->name;
  }
  return r;
}

// Builds the argument list for the child, each value an element of its own with no shell to split
// it. fmt writes the shortest decimal that reads back as the same double, so the command works on
// exactly the numbers checked here. A problem sent without solve is dropped, as it goes only with
// --solve.
std::vector<std::string> DesignArguments(const DesignRequest& r, const std::string& library) {
  std::string curve, gauges;
  for (double y : r.curve) curve += (curve.empty() ? "" : ",") + fmt::format("{}", y);
  for (int g : r.gauges) gauges += (gauges.empty() ? "" : ",") + std::to_string(g);
  std::vector<std::string> a{"design", "--json", "--curve", curve, "--gauges", gauges,
                             "--sigma", fmt::format("{}", r.sigma), "--library", library};
  if (r.solve) a.insert(a.end(), {"--solve", "--problem", r.problem});
  return a;
}

// The open event streams of each origin that a browser named.
struct OriginCount {
  explicit OriginCount(int most) : cap(most) {}
  const int cap;
  // Guards open, which holds only origins with at least one stream.
  std::mutex mutex;
  std::map<std::string, int> open;

  // Each call that returns true for an origin must be matched by one Give with the same origin. An
  // empty origin is not counted and passes in both. The lookup creates a zero entry, which is
  // raised to 1 at once because Routes makes the cap at least 1.
  bool Take(const std::string& origin) {
    if (origin.empty()) return true;
    std::lock_guard<std::mutex> lock(mutex);
    if (open[origin] >= cap) return false;
    ++open[origin];
    return true;
  }
  void Give(const std::string& origin) {
    if (origin.empty()) return;
    std::lock_guard<std::mutex> lock(mutex);
    // Dropping the entry at zero keeps the map from growing with every origin name ever seen.
    if (--open[origin] <= 0) open.erase(origin);
  }
};

// Registers the handlers, which hold board and limits by reference; both must outlive the server's
// run. State shared between requests to one route sits behind a shared_ptr, so that copies of a
// handler still see the same counts.
void Routes(HttpServer& server, RunBoard& board, const BoardLimits& limits, const std::string& library) {
  for (const WebAsset& asset : WebAssets()) {
    // The handler keeps a reference to the table's element, so the vector behind WebAssets must
    // stay in place and unchanged while the server runs.
    server.Route("GET", asset.path, [&asset](const RoutedRequest&, HttpAnswer& res) {
      res.SetContent(std::string(reinterpret_cast<const char*>(asset.data), asset.size), ContentType(asset.path));
    });
  }
  server.Route("GET", "/api/config", [&limits](const RoutedRequest&, HttpAnswer& res) {
    SendJson(res, Config(limits));
  });

  // A browser names the origin of a stream only when the page that opens
  // it is not this server's own; such streams (another of this server's
  // names, as the Host check allows) hold a few of the page slots each.
  auto origins = std::make_shared<OriginCount>(std::max(1, limits.maxSessions / 4));
  server.Route("GET", "/api/events", [&board, origins](const RoutedRequest& req, HttpAnswer& res) {
    const std::string origin = req.Header("Origin");
    if (!origins->Take(origin)) {
      SendError(res, 503, fmt::format("the pages of {} already hold {} of this server's event streams; close one "
                                      "and reload", origin.substr(0, 100), origins->cap));
      return;
    }
    std::string id;
    std::shared_ptr<EventQueue> queue = board.OpenSession(id);
    if (!queue) {
      // The origin's slot was taken before the session was asked for, so it goes back here;
      // otherwise each failed try would use one up until a restart.
      origins->Give(origin);
      SendError(res, 503, "too many pages are open on this server; close one and reload");
      return;
    }
    res.SetHeader("Cache-Control", "no-store");
    res.contentType = "text/event-stream";
    res.events = queue;
    // Runs after this handler has returned, so id and origin are captured by value. It gives back
    // both things taken above, the board's session and the origin's slot.
    res.streamEnded = [&board, id, origins, origin] {
      board.CloseSession(id);
      origins->Give(origin);
    };
  });

  server.Route("POST", "/api/runs", [&board](const RoutedRequest& req, HttpAnswer& res) {
    if (RefuseUnlessJson(req, res)) return;
    try {
      // A FieldError is the client's to correct and gives 400, while std::length_error from Submit
      // gives 503, a state of the server that may pass.
      const RunRequest request = ParseRunBody(req.body);
      const int id = board.Submit(request);
      Json status;
      board.Status(id, status);
      SendJson(res, status, 201);
    } catch (const FieldError& e) {
      SendError(res, 400, e.what(), e.Field());
    } catch (const std::length_error& e) {
      SendError(res, 503, e.what());
    }
  });

  auto designs = std::make_shared<std::atomic<int>>(0);
  server.Route("POST", "/api/design", [designs, library](const RoutedRequest& req, HttpAnswer& res) {
    if (RefuseUnlessJson(req, res)) return;
    DesignRequest request;
    try {
      request = DesignBody(req.body);
    } catch (const FieldError& e) {
      return SendError(res, 400, e.what(), e.Field());
    }
    // fetch_add returns the count before this request: the first two see 0 and 1 and go on, a
    // third sees 2, takes its own step back and is refused. From here each way out must subtract
    // exactly once, or a place is lost for good.
    if (designs->fetch_add(1) >= kDesignsAtOnce) {
      designs->fetch_sub(1);
      return SendError(res, 503, fmt::format("{} designs are being worked out; try again in a moment", kDesignsAtOnce));
    }
    ToolOutput out;
    try {
      out = RunTool(OwnExecutable(), DesignArguments(request, library), kDesignSeconds);
    } catch (const std::exception& e) {
      designs->fetch_sub(1);
      return SendError(res, 500, e.what());
    }
    designs->fetch_sub(1);
    // Parsed without exceptions, because a child killed at the deadline may leave half a report.
    // That gives a discarded value, which is not an object, and the timeout is answered before the
    // value is used.
    const Json j = Json::parse(out.out, nullptr, false);
    if (!out.finished) return SendError(res, 503, fmt::format("the design took longer than {} s", kDesignSeconds));
    // A solve that did not converge is an answer too: the command says so
    // with status 1 beside its whole report.
    const bool unconverged = out.exitStatus == 1 && request.solve && j.is_object() && j.contains("least_squares");
    if ((out.exitStatus != 0 && !unconverged) || !j.is_object()) {
      // The client sees the first line of the command's error output, at most 300 bytes, or the
      // fixed text if there is none.
      std::string why = out.err.substr(0, out.err.find('\n')).substr(0, 300);
      return SendError(res, 400, why.empty() ? "the design could not be worked out" : why);
    }
    SendJson(res, j);
  });

  server.Route("GET", "/api/load", [&board](const RoutedRequest&, HttpAnswer& res) { SendJson(res, board.Load()); });
  server.Route("GET", "/api/runs", [&board](const RoutedRequest&, HttpAnswer& res) { SendJson(res, board.List()); });

  server.Route("GET", kRunPath, [&board](const RoutedRequest& req, HttpAnswer& res) {
    Json status;
    if (!board.Status(RunId(board, req), status)) return SendError(res, 404, kNoSuchRun);
    SendJson(res, status);
  });

  server.Route("GET", kRunPath + R"(/calls\.(json|csv))", [&board](const RoutedRequest& req,
                                                                    HttpAnswer& res) {
    std::vector<std::string> lines;
    Json status;
    const int id = RunId(board, req);
    if (!board.Calls(id, lines, status)) return SendError(res, 404, kNoSuchRun);
    // The run's name is group 1 inside kRunPath, so the suffix is group 2; a further group in
    // kRunPath would shift this and the command word below.
    const bool csv = req.matches[2] == "csv";
    const std::string name = fmt::format("tarvesk-run-{}-method-{}.{}", status["id"].get<std::string>(), status["method"].get<int>(),
                                         csv ? "csv" : "json");
    res.SetHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
    if (csv) {
      res.SetContent(CsvText(lines), "text/csv; charset=utf-8");
      return;
    }
    Json calls = Json::array();
    // The board hands out each call as JSON text; parsing it makes the calls nested objects in the
    // download and not quoted strings.
    for (const std::string& line : lines) calls.push_back(Json::parse(line));
    Json j;
    j["run"] = status;
    j["calls"] = calls;
    SendJson(res, j);
  });

  // This path cannot be taken for a run's, since a run's name starts with eight hex digits and a
  // dash.
  server.Route("POST", "/api/runs/stop", [&board](const RoutedRequest& req, HttpAnswer& res) {
    if (RefuseUnlessJson(req, res)) return;
    try {
      Json statuses = Json::array();
      for (int id : board.StopMany(StopBody(board, req.body))) {
        Json status;
        // A run the board no longer knows by now is left out of the answer.
        if (board.Status(id, status)) statuses.push_back(status);
      }
      SendJson(res, Json{{"runs", statuses}});
    } catch (const FieldError& e) {
      SendError(res, 400, e.what(), e.Field());
    }
  });

  server.Route("POST", kRunPath + "/(pause|resume|step|stop)", [&board](const RoutedRequest& req,
                                                                          HttpAnswer& res) {
    const std::string word = req.matches[2];
    // The pattern lets through four words, and Stop stands for the one without a test below. A
    // word added to the pattern alone would stop the run.
    WorkerCommand command = WorkerCommand::Stop;
    if (word == "pause") command = WorkerCommand::Pause;
    if (word == "resume") command = WorkerCommand::Run;
    if (word == "step") command = WorkerCommand::Step;
    const int id = RunId(board, req);
    // The 409 answers mean the run exists but is in a state that cannot take the command; only
    // Done goes on to report the new status.
    switch (board.Command(id, command)) {
      case CommandResult::NoSuchRun: return SendError(res, 404, kNoSuchRun);
      case CommandResult::Ended: return SendError(res, 409, "the run has ended");
      case CommandResult::Queued: return SendError(res, 409, "the run is still waiting for a free slot");
      case CommandResult::Done: break;
    }
    Json status;
    board.Status(id, status);
    SendJson(res, status);
  });
}

// Sets what applies to all routes: the default headers, the check of Host and Origin, and the form
// of the server's own refusals. In the guard, true means that the answer is already written and
// the request goes no further.
void Guard(HttpServer& server, const HostCheck& hosts) {
  server.SetDefaultHeaders({
      {"Content-Security-Policy", kContentSecurityPolicy},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
  });
  server.SetGuard([&hosts](const HttpRequest& req, HttpAnswer& res) {
    const std::string host = req.Header("Host");
    // A page from a foreign domain name that resolves to this machine looks like the same origin
    // to the browser, but its requests carry that foreign name in Host.
    if (!hosts.AllowsHost(host)) {
      SendError(res, 403, fmt::format("Host '{}' is not this server's address", host.substr(0, 100)), "Host");
      return true;
    }
    // Another site's page may send requests here but never read what they
    // return; those that change something or hold a page's slot are refused.
    const bool api = req.path.rfind("/api/", 0) == 0;
    // Page files may be fetched with GET or HEAD whatever the Origin; everything under /api/, and
    // any other method on any path, must pass AllowsOrigin.
    if ((api || (req.method != "GET" && req.method != "HEAD")) && !hosts.AllowsOrigin(req.Header("Origin"))) {
      SendError(res, 403, "requests from other sites are refused", "Origin");
      return true;
    }
    if (api) res.SetHeader("Cache-Control", "no-store");
    return false;
  });
  // Requests the server turns down itself get the same JSON shape as the handlers' errors, with
  // field null.
  server.SetRefusal([](int status, const std::string& reason, HttpAnswer& res) { SendError(res, status, reason); });
}

// Compares text and resolves no names. The result decides only which address is printed and
// whether the warning appears, not what is bound.
bool IsLoopbackAddress(const std::string& address) {
  return address == "127.0.0.1" || address == "::1" || address == "localhost" || address.rfind("127.", 0) == 0;
}

}  // namespace

int ServeCommand(const ServeOptions& options) {
  const std::string library = options.library.empty() ? host::DefaultLibraryPath() : options.library;
  { host::TaskLibrary check(library); }  // refuse to start with a library that a worker could not load

  BoardLimits limits;
  // Zero or a negative option both select the processor count.
  limits.maxRuns = options.maxRuns > 0 ? options.maxRuns : host::UsableProcessors();
  limits.timeLimitSeconds = options.timeLimitSeconds;
  limits.keepRuns = options.keepRuns;

  // SIGINT and SIGTERM are taken by one thread, which shuts the server
  // down; SIGPIPE is of no use to a server whose peers may vanish.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocked before the board, the server and the stopper exist, because new threads inherit the
  // mask. A thread started earlier could still take SIGINT and end the process without a shutdown.
  // RunTool empties the mask again in its children.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Declared before the server, so it is destroyed after it and the handlers' references never
  // outlive the board.
  RunBoard board(OwnExecutable(), library, limits);
  ServerLimits serverLimits;
  serverLimits.wire.maxBodyBytes = kMaxBody;
  serverLimits.heartbeatSeconds = std::chrono::duration<double>(kHeartbeat).count();
  HttpServer server(serverLimits);
  HostCheck hosts(options.bind, options.port);
  Guard(server, hosts);
  Routes(server, board, limits, library);

  const int port = server.Bind(options.bind, options.port);
  // With port 0 the system picks the port, known only once Bind returns. The check must learn it
  // before Run, or it would go on comparing with the port from the options.
  hosts.SetPort(port);
  const bool v6 = options.bind.find(':') != std::string::npos;
  const std::string shown = IsLoopbackAddress(options.bind) || options.bind == "0.0.0.0" || options.bind == "::"
                                ? "127.0.0.1"
                                : options.bind;
  // An IPv6 address needs brackets in a URL to keep its colons apart from the port's. The
  // temporary strings live until printf returns, so their c_str pointers hold.
  std::printf("tarvesk serve: open http://%s:%d/ in a browser (library %s; %d runs at once)\n",
              v6 && shown != "127.0.0.1" ? ("[" + shown + "]").c_str() : shown.c_str(), port, library.c_str(),
              limits.maxRuns);
  if (!IsLoopbackAddress(options.bind)) {
    std::fprintf(stderr,
                 "tarvesk serve: warning: listening on %s, not on a loopback address: anyone who can reach this "
                 "machine's port %d can start runs on it\n",
                 options.bind.c_str(), port);
  }
  // Into a pipe or file stdout is buffered in blocks, and a program waiting for the URL would not
  // see it while the server runs.
  std::fflush(stdout);

  std::atomic<bool> signalled{false};
  // Waits for one signal, ends the runs and then makes Run return. The flag is set first, so that
  // the main thread can tell this ending from one the server came to by itself.
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    signalled = true;
    board.Shutdown();
    server.Stop();
  });
  server.Run();
  // The server ended by itself: wake the stopper so that it ends the runs.
  if (!signalled) kill(getpid(), SIGTERM);
  // The stopper uses this function's locals by reference, and destroying a thread that is still
  // joinable would terminate the process.
  stopper.join();
  return 0;
}

}  // namespace tarvesk::serve
