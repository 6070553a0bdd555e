#include "RunBody.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "CurveRoughness.h"
#include "Inputs.h"
#include "ListForms.h"
#include "TaskInputs.h"

namespace tarvesk::serve {

namespace {

// Reals parsed as extended, so that "0.9" gives the same value as the
// command line's --curvature 0.9.
using Json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, long double>;

// Counts open objects and arrays, the body itself included, so a fifth level is refused. This also
// bounds the recursion of Echo.
constexpr int kMaxDepth = 4;
constexpr std::size_t kShownLength = 40;

// The task's inputs (from the table) and the page's own fields.
const std::set<std::string>& KnownFields() {
  static const std::set<std::string> fields = [] {
    std::set<std::string> f = {"session", "delay_ms", "paused"};
    for (const host::TaskInput& input : host::TaskInputTable()) {
      f.insert(input.key);
      if (input.alias != nullptr) f.insert(input.alias);
    }
    return f;
  }();
  return fields;
}

// The parsed body with the text of every real as it was sent, by the JSON
// pointer of its place ("/curve/2"): a refused value is echoed as it came
// and checked as the command line checks the same text.
struct Body {
  Json json;
  // Integers have no entry, since dumping them gives their digits back.
  std::map<std::string, std::string> realTexts;
};

// Builds the body as nlohmann's DOM parser does, keeping the texts of the
// reals, refusing duplicate members and nesting deeper than a run's fields.
class BodyParser {
 public:
  explicit BodyParser(Body& body) : body_(body), dom_(body.json, true) {}

  bool null() { return Leaf(dom_.null()); }
  bool boolean(bool v) { return Leaf(dom_.boolean(v)); }
  bool number_integer(Json::number_integer_t v) { return Leaf(dom_.number_integer(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return Leaf(dom_.number_unsigned(v)); }
  bool number_float(Json::number_float_t v, const std::string& text) {
    // Stored before Leaf runs, because Leaf moves the array index on and the pointer would then
    // name the next element.
    body_.realTexts[Pointer()] = text;
    return Leaf(dom_.number_float(v, text));
  }
  bool string(std::string& v) { return Leaf(dom_.string(v)); }
  bool binary(Json::binary_t& v) { return Leaf(dom_.binary(v)); }
  // Open comes first, so a level too deep does not reach the tree; the false it returns ends the
  // parse.
  bool start_object(std::size_t n) { return Open(false) && dom_.start_object(n); }
  bool end_object() { return Close(dom_.end_object()); }
  bool start_array(std::size_t n) { return Open(true) && dom_.start_array(n); }
  bool end_array() { return Close(dom_.end_array()); }
  bool key(std::string& k) {
    Frame& f = frames_.back();
    f.key = k;
    lastKey = k;
    // Names are compared within one object only. The parse goes on after a duplicate, and just the
    // first is kept; substr drops the leading slash, so a second "inner" at the top is reported as
    // inner.
    if (!f.keys.insert(k).second && duplicate.empty()) duplicate = Pointer().substr(1);
    return dom_.key(k);
  }
  // A number beyond even an extended real (out_of_range 406) is blamed on
  // its field; every other error ends the parse as invalid JSON.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // The value's own key has been read by then, so lastKey names the field, also for an element
    // of an array: a huge number inside curve is blamed on curve.
    if (e.id == 406) tooLarge = true;
    error = e.what();
    return false;
  }

  std::string duplicate;
  std::string lastKey;
  std::string error;
  bool tooDeep = false;
  bool tooLarge = false;

 private:
  // One open object or array. index is the place of the element being read and serves arrays; key
  // and keys serve objects.
  struct Frame {
    bool array = false;
    std::size_t index = 0;
    std::string key;
    std::set<std::string> keys;
  };

  // Joins the place in each open level: key curve, then index 2, gives "/curve/2". Names are not
  // escaped; Echo and the field checks must build their pointers the same way, or the texts are
  // not found.
  std::string Pointer() const {
    std::string p;
    for (const Frame& f : frames_) p += "/" + (f.array ? std::to_string(f.index) : f.key);
    return p;
  }
  bool Leaf(bool ok) {
    // In an object the next key moves the place on, so only arrays count here.
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    return ok;
  }
  bool Open(bool array) {
    if (static_cast<int>(frames_.size()) >= kMaxDepth) {
      tooDeep = true;
      return false;
    }
    frames_.push_back({array, 0, "", {}});
    return true;
  }
  bool Close(bool ok) {
    frames_.pop_back();
    // A closed container is itself one value of its parent: in [[1,2],3.5] closing the inner array
    // moves the outer index from 0 to 1, and 3.5 is kept under "/1".
    return Leaf(ok);
  }

  Body& body_;
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<Frame> frames_;
};

std::string Echo(const Body& body, const Json& value, const std::string& pointer) {
  if (value.is_number_float()) {
    const auto it = body.realTexts.find(pointer);
    return it != body.realTexts.end() ? it->second : std::string("a real");
  }
  if (value.is_array()) {
    std::string text = "[";
    // Stops once the text is longer than will be shown, so a huge array is not written out in
    // full. The closing bracket added early does not show, as Shown cuts such a text.
    for (std::size_t i = 0; i < value.size() && text.size() <= kShownLength; ++i) {
      text += (i ? "," : "") + Echo(body, value[i], pointer + "/" + std::to_string(i));
    }
    return text + "]";
  }
  if (value.is_object()) {
    std::string text = "{";
    for (const auto& item : value.items()) {
      if (text.size() > kShownLength) break;
      text += (text.size() > 1 ? "," : "") + Json(item.key()).dump() + ":" + Echo(body, item.value(), pointer + "/" + item.key());
    }
    return text + "}";
  }
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Shortened(std::string text) {
  if (text.size() > kShownLength) text = text.substr(0, kShownLength - 3) + "...";
  return text;
}

// A refused value as it was sent, shortened.
std::string Shown(const Body& body, const Json& value, const std::string& pointer) {
  return Shortened(Echo(body, value, pointer));
}

Body ParseStrict(const std::string& text) {
  Body body;
  BodyParser parser(body);
  const bool parsed = Json::sax_parse(text, &parser);
  // Depth and size are looked at before the general failure, because they too make the parse
  // return false and would otherwise be reported as invalid JSON. A duplicate does not stop the
  // parse, so it is checked last.
  if (parser.tooDeep) throw FieldError("", "the body nests deeper than a run's fields do");
  if (parser.tooLarge) throw FieldError(parser.lastKey, fmt::format("{}: a number is too large", parser.lastKey));
  if (!parsed) {
    throw FieldError("", fmt::format("the body is not valid JSON{} ({})",
                                     parser.lastKey.empty() ? "" : fmt::format(" (last field read: {})", parser.lastKey),
                                     parser.error));
  }
  if (!parser.duplicate.empty()) {
    throw FieldError(parser.duplicate, fmt::format("{}: the field appears twice", parser.duplicate));
  }
  return body;
}

// The member of that name; nullptr when the body leaves it out.
const Json* Given(const Body& body, const std::string& field) {
  const auto it = body.json.find(field);
  return it == body.json.end() ? nullptr : &*it;
}

// The decimal text of a number as it was sent; a value that is no number
// is refused with the input's own message.
std::string NumberText(const Body& body, const Json& value, const std::string& pointer, const host::TaskInput& input,
                       const std::string& field) {
  if (value.is_number_float()) return Echo(body, value, pointer);
  if (value.is_number_integer()) return value.dump();
  // A string is quoted as its text, as the command line quotes an argument.
  const std::string shown = value.is_string() ? Shortened(value.get<std::string>()) : Shown(body, value, pointer);
  throw FieldError(field, host::NotANumberMessage(input, field, shown));
}

// A check of the table, its UsageError as the field's refusal.
template <typename Check>
auto Checked(const std::string& field, Check check) {
  // Only UsageError is translated; any other exception passes through unchanged.
  try {
    return check();
  } catch (const host::UsageError& e) {
    throw FieldError(field, e.what());
  }
}

// The key the body names the input by: its name or its older alias.
std::string KeyOf(const Body& body, const host::TaskInput& input) {
  const char* key = Checked(input.key, [&] { return host::KeyIn(body.json, input); });
  return key != nullptr ? key : input.key;
}

// A numeric input as the table checks it; one left out takes the table's
// default, as on the command line and in plan lines.
long double NumberInput(const Body& body, const host::TaskInput& input) {
  const std::string key = KeyOf(body, input);
  const Json* value = Given(body, key);
  const std::string text = value != nullptr ? NumberText(body, *value, "/" + key, input, key) : input.defaultText;
  if (input.kind == host::InputKind::Whole) {
    return static_cast<long double>(Checked(key, [&] { return host::CheckWhole(input, key, text); }));
  }
  return Checked(key, [&] { return host::CheckOpenUnit(input, key, text); });
}

// The page's own pace: whole milliseconds 0..kMaxDelayMs, kDefaultDelayMs
// when left out.
int DelayMs(const Body& body) {
  const Json* given = Given(body, "delay_ms");
  if (given == nullptr) return kDefaultDelayMs;
  const Json& value = *given;
  const std::string range = fmt::format("{}..{}", 0, kMaxDelayMs);
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > kMaxDelayMs ||
      (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxDelayMs))) {
    throw FieldError("delay_ms", fmt::format("delay_ms: {} is outside {}", Shown(body, value, "/delay_ms"), range));
  }
  return static_cast<int>(value.get<std::int64_t>());
}

host::HostCurve Curve(const Body& body) {
  const host::TaskInput& input = host::InputOf(host::Input::Curve);
  const Json* given = Given(body, input.key);
  if (given == nullptr || given->is_string()) {
    // A curve name, as on the command line and in plan lines; the table's
    // default curve when left out.
    const std::string name = given != nullptr ? given->get<std::string>() : input.defaultText;
    for (const host::NamedCurve& c : host::NamedCurves()) {
      if (host::Trimmed(name) == c.name) return c.values;
    }
    throw FieldError(input.key, std::string(input.key) + ": " + host::UnknownCurveText(name));
  }
  const Json& value = *given;
  if (!value.is_array() || value.size() != host::kControlPoints) {
    throw FieldError(input.key, fmt::format("{}: needs an array of seven host values, got {}", input.key,
                                            Shown(body, value, "/curve")));
  }
  host::HostCurve curve{};
  for (int i = 0; i < host::kControlPoints; ++i) {
    const std::string field = fmt::format("{}[{}]", input.key, i);
    const std::string pointer = fmt::format("/{}/{}", input.key, i);
    const std::string text = NumberText(body, value[i], pointer, input, field);
    const long double v = Checked(field, [&] { return host::ParseReal(field, text); });
    curve[i] = static_cast<double>(v);
    const long double n = host::HostToRoughness(curve[i]);
    if (!std::isfinite(curve[i]) || n < host::kRoughnessLowest || n > host::kRoughnessHighest) {
      throw FieldError(field, host::OutsideMessage(input, field, text));
    }
  }
  CheckReachable(curve);
  return curve;
}

}  // namespace

const host::TaskInput& ServedInput(const host::TaskInput& input) {
  if (input.id != host::Input::MaxCalls) return input;
  static const host::TaskInput bounded = [&input] {
    host::TaskInput b = input;
    b.highest = std::min<long long>(b.highest, kMaxCallLimit);
    return b;
  }();
  return bounded;
}

void CheckReachable(const host::HostCurve& curve) {
  // The roughness the library gives each node, by the unit's own
  // interpolation of the seven points; shown by its shortest extended
  // decimal, so that a value just beyond a bound never reads as the bound.
  const NodeVector n = host::RoughnessAtNodes(curve);
  for (int node = 0; node < host::kNodes; ++node) {
    if (n[node] < host::kRoughnessLowest || n[node] > host::kRoughnessHighest) {
      // Reports the first node out of range and blames the whole curve, as a node's value does not
      // come from one element alone.
      throw FieldError("curve", fmt::format("curve: the interpolated roughness at node {} ({:.2f} km) is {}, "
                                            "outside the reachable range [{}, {}]",
                                            node, host::NodeKm(node), n[node], host::kRoughnessLowest,
                                            host::kRoughnessHighest));
    }
  }
}

RunRequest ParseRunBody(const std::string& text) {
  const Body body = ParseStrict(text);
  const Json& j = body.json;
  if (!j.is_object()) throw FieldError("", "the body must be a JSON object");
  for (const auto& item : j.items()) {
    if (KnownFields().count(item.key()) == 0) {
      // A name of any length is shown by its start only.
      constexpr std::size_t kShown = 40;
      const std::string name =
          item.key().size() > kShown ? item.key().substr(0, kShown) + "..." : item.key();
      // A name longer than that is no slip of the keyboard for any field.
      const std::vector<std::string> known(KnownFields().begin(), KnownFields().end());
      const std::string nearest = item.key().size() > kShown ? "" : host::DidYouMean(item.key(), known);
      throw FieldError(name, fmt::format("{}: unknown field{}", name, nearest));
    }
  }
  RunRequest r;
  r.job.inputs.curve = Curve(body);
  for (const host::TaskInput& input : host::TaskInputTable()) {
    if (input.kind == host::InputKind::Curve) continue;
    const long double value = NumberInput(body, ServedInput(input));
    if (input.id == host::Input::MaxCalls) {
      r.job.maxCalls = static_cast<int>(value);
    } else {
      host::SetInputValue(r.job.inputs, input.id, value);
    }
  }
  r.job.delayMs = DelayMs(body);
  if (const auto it = j.find("paused"); it != j.end()) {
    if (!it->is_boolean()) {
      throw FieldError("paused", fmt::format("paused: {} is not true or false", Shown(body, *it, "/paused")));
    }
    r.job.paused = it->get<bool>();
  }
  if (const auto it = j.find("session"); it != j.end()) {
    if (!it->is_string() || it->get<std::string>().size() > 64) {
      throw FieldError("session", fmt::format("session: {} is not a page session", Shown(body, *it, "/session")));
    }
    r.session = it->get<std::string>();
  }
  return r;
}

}  // namespace tarvesk::serve
