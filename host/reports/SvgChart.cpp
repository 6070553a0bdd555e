/*
 * Renders a Chart as one standalone SVG text and writes text to files by way of a temporary.
 * RenderSvg fixes the plot rectangle, has MakeScale derive a Scale for each axis from the series'
 * data, and then appends elements in paint order, later ones covering earlier ones: grid, axes,
 * clipped lines, markers, end markers, message, legend. Data values reach pixels through
 * Scale::Pixel, ticks through PixelOfAxisUnit because they are already in axis units. Usable
 * filters points both when the range is found and when they are drawn, so both steps see the same
 * points.
 */
#include "SvgChart.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "Utf8Paths.h"

namespace tarvesk::host {

namespace {

// These margins are taken off the canvas on all sides: 1000 by 600 leaves a plot of 634 by 474. A
// chart has to be wider than 366 and higher than 126 for any plot to remain.
constexpr double kLeft = 96;          // room for the y tick labels and the axis label
constexpr double kLegendWidth = 270;  // column right of the plot
constexpr double kTop = 64;           // title and subtitle
constexpr double kBottom = 62;        // x tick labels and the axis label

// Serves element text and attribute values alike, but attributes must stand in double quotes
// because the single quote is not replaced. Bytes of multi-byte UTF-8 characters pass unchanged.
// Apply it once: a second pass would turn "&amp;" into "&amp;amp;".
std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A log axis also refuses 0 and negative values, which have no finite logarithm.
bool Usable(double v, bool logarithmic) { return std::isfinite(v) && (!logarithmic || v > 0); }

// 1, 2 or 5 times a power of ten, the nearest at or above raw.
double NiceStep(double raw) {
  // raw must be positive and finite. For 3.33 the power is 1 and the factor 3.33, giving 5; for
  // 0.07 they are 0.01 and 7, giving 0.1.
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / p;
  if (f <= 1) return p;
  if (f <= 2) return 2 * p;
  if (f <= 5) return 5 * p;
  return 10 * p;
}

// On an automatic log axis a value of -3 stands for 0.001 and is printed as 10 with -3 raised.
struct Tick {
  double value;  // in axis units (the exponent on a log axis)
  std::string label;
  bool superscript;  // label is "10" with this exponent raised
};

// The axis after its range is fixed: maps data to pixels.
struct Scale {
  bool logarithmic = false;
  double lo = 0, hi = 1;  // in axis units: log10 of the data on a log axis
  // pixelLo may be the larger one: the y axis passes the plot's bottom here, so that larger values
  // lie higher up.
  double pixelLo = 0, pixelHi = 1;
  std::vector<Tick> major;
  std::vector<double> minor;  // axis units

  double ToAxis(double v) const { return logarithmic ? std::log10(v) : v; }
  // With lo = -3, hi = 1 on a log axis and pixels 538 to 64, the value 0.1 has exponent -1,
  // halfway along, and lands at 301. hi must differ from lo.
  double Pixel(double v) const {
    return pixelLo + (ToAxis(v) - lo) / (hi - lo) * (pixelHi - pixelLo);
  }
  // For positions already in axis units. Sending a log tick's exponent through Pixel would take
  // the logarithm twice.
  double PixelOfAxisUnit(double a) const { return pixelLo + (a - lo) / (hi - lo) * (pixelHi - pixelLo); }
};

// Finds the range from the usable data, then places the ticks. The log branch returns early and
// works in whole decades unless a margin is set; the linear branch honours axis.min and axis.max,
// where NaN means that end is free.
Scale MakeAutomaticScale(const Axis& axis, const std::vector<const std::vector<double>*>& data, double pixelLo,
                         double pixelHi) {
  Scale s;
  s.logarithmic = axis.logarithmic;
  s.pixelLo = pixelLo;
  s.pixelHi = pixelHi;
  // Starting from opposite infinities leaves mn above mx while no usable value has been seen,
  // which is how both branches recognise an axis without data.
  double mn = std::numeric_limits<double>::infinity();
  double mx = -std::numeric_limits<double>::infinity();
  for (const auto* values : data) {
    for (double v : *values) {
      if (!Usable(v, axis.logarithmic)) continue;
      mn = std::min(mn, v);
      mx = std::max(mx, v);
    }
  }
  if (axis.logarithmic) {
    if (!(mn <= mx)) {
      mn = 0.1;
      mx = 1;
    }
    // Data from 0.003 to 4 has exponents -2.52 to 0.60, so the axis runs from -3 to 1.
    s.lo = std::floor(std::log10(mn));
    s.hi = std::ceil(std::log10(mx));
    // Equal ends arise when every value is the same power of ten; one decade is added so that the
    // mapping does not divide by zero.
    if (s.hi <= s.lo) s.hi = s.lo + 1;
    if (axis.margin > 0) {
      // The data and a margin end the axis, not the decades around them.
      const double span = std::log10(mx) - std::log10(mn);
      // A single value has no span, so the margin is then taken as a share of one decade.
      const double room = (span > 0 ? span : 1) * axis.margin;
      s.lo = std::log10(mn) - room;
      s.hi = std::log10(mx) + room;
    }
    const int decades = static_cast<int>(s.hi - s.lo);
    // Rounds decades / 10 up to thin the labels: up to 10 decades label each one, 25 label every
    // third.
    const int every = std::max(1, (decades + 9) / 10);
    for (int e = static_cast<int>(std::floor(s.lo)); e <= static_cast<int>(std::ceil(s.hi)); ++e) {
      if ((e - static_cast<int>(s.lo)) % every == 0) s.major.push_back({double(e), fmt::format("{}", e), true});
      if (decades <= 8 && e < s.hi) {
        // Lines at 2 to 9 times the power of ten: for e = -2 and m = 5 the position is -1.30, the
        // value 0.05.
        for (int m = 2; m <= 9; ++m) s.minor.push_back(e + std::log10(double(m)));
      }
    }
    return s;
  }
  if (!std::isnan(axis.min)) mn = axis.min;
  if (!std::isnan(axis.max)) mx = axis.max;
  // Without usable data a free end is still infinite. A history axis with min 0 and no points
  // falls back to 0 to 1 here.
  if (!(mn <= mx)) {
    mn = 0;
    mx = 1;
  }
  if (mx == mn) {
    // Widens a range of zero width: by 1 for whole numbers or around 0, otherwise by 5% of the
    // value, so 0.035 gets 0.00175. A fixed minimum stays where it is.
    const double pad = axis.wholeNumbers ? 1 : mn == 0 ? 1 : std::fabs(mn) * 0.05;
    if (std::isnan(axis.min)) mn -= pad;
    if (std::isnan(axis.max) || mx + pad <= axis.max) mx += pad;
  }
  // The margin is a share of the range and widens the free ends alone.
  if (axis.margin > 0) {
    const double room = (mx - mn) * axis.margin;
    if (std::isnan(axis.min)) mn -= room;
    if (std::isnan(axis.max)) mx += room;
  }
  // Aims at about six intervals: a range of 0 to 20 gives 3.33, rounded up to a step of 5.
  double step = NiceStep((mx - mn) / 6);
  // Keeps fractional ticks off an axis of counts: a range of 0 to 3 would otherwise get a step of
  // 0.5.
  if (axis.wholeNumbers) step = std::max(1.0, step);
  // A free end moves out to a multiple of the step, so data from 0 to 17 with a step of 5 ends at
  // 20. A fixed end is kept even if no tick falls on it.
  s.lo = std::isnan(axis.min) ? std::floor(mn / step) * step : mn;
  s.hi = std::isnan(axis.max) ? std::ceil(mx / step) * step : mx;
  if (axis.margin > 0) {
    // The margin, not the rounding to a tick, ends the axis.
    if (std::isnan(axis.min)) s.lo = mn;
    if (std::isnan(axis.max)) s.hi = mx;
  }
  // As many decimals as the step needs: 0.005 gives 3, and 5 gives 0. The small term stops a step
  // such as 0.001 from getting one digit too many when its logarithm rounds to just below -3.
  const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  // The first multiple of the step at or above lo. The tolerance keeps a tick at lo itself when
  // the quotient comes out slightly above a whole number.
  const double first = std::ceil(s.lo / step - 1e-9) * step;
  // v gathers rounding error with each addition, so the upper limit is loosened a little to keep
  // the last tick.
  for (double v = first; v <= s.hi + step * 1e-9; v += step) {
    // Steps up from a negative start can miss 0 by a tiny amount, which would print as "-0.00".
    const double shown = std::fabs(v) < step * 1e-9 ? 0 : v;
    s.major.push_back({shown, fmt::format("{:.{}f}", shown, decimals), false});
  }
  return s;
}

// The axis's own ticks, or the ones it is given (the range then also
// reaches them).
Scale MakeScale(const Axis& axis, const std::vector<const std::vector<double>*>& data, double pixelLo,
                double pixelHi) {
  if (axis.ticks.empty()) return MakeAutomaticScale(axis, data, pixelLo, pixelHi);
  std::vector<double> at;
  for (const auto& [v, label] : axis.ticks) at.push_back(v);
  std::vector<const std::vector<double>*> reach = data;
  // Counts the tick values as one more data series, which is how the range comes to include them.
  // The automatic scale reads the pointers during the call and keeps none, so the local vector may
  // end with this function.
  reach.push_back(&at);
  Scale s = MakeAutomaticScale(axis, reach, pixelLo, pixelHi);
  // Replaces the labelled ticks but leaves the minor lines of a log axis.
  s.major.clear();
  for (const auto& [v, label] : axis.ticks) {
    // A tick at 0 or below is dropped on a log axis. The others are converted to exponents for
    // placement, while their labels are printed as given.
    if (Usable(v, axis.logarithmic)) s.major.push_back({s.ToAxis(v), label, false});
  }
  return s;
}

// Path data in absolute pixels around (x, y), with r as the half size. SVG's y grows downward, so
// the upright triangle has its tip at y - 1.2 r. Plus and Cross are bare strokes without an area.
std::string MarkerPath(Marker marker, double x, double y) {
  const double r = 3.6;
  switch (marker) {
    case Marker::None:
      return {};
    case Marker::Circle:
      // Two half-circle arcs, from the leftmost point to the rightmost and back: a single SVG arc
      // that ends where it starts draws nothing.
      return fmt::format("M{:.2f},{:.2f}m-{r},0a{r},{r} 0 1,0 {d},0a{r},{r} 0 1,0 -{d},0z", x, y,
                         fmt::arg("r", r), fmt::arg("d", 2 * r));
    case Marker::Square:
      return fmt::format("M{:.2f},{:.2f}h{:.2f}v{:.2f}h{:.2f}z", x - r, y - r, 2 * r, 2 * r, -2 * r);
    case Marker::Triangle:
      return fmt::format("M{:.2f},{:.2f}L{:.2f},{:.2f}L{:.2f},{:.2f}z", x, y - 1.2 * r, x + 1.1 * r, y + 0.8 * r,
                         x - 1.1 * r, y + 0.8 * r);
    case Marker::TriangleDown:
      return fmt::format("M{:.2f},{:.2f}L{:.2f},{:.2f}L{:.2f},{:.2f}z", x, y + 1.2 * r, x + 1.1 * r, y - 0.8 * r,
                         x - 1.1 * r, y - 0.8 * r);
    case Marker::Diamond:
      return fmt::format("M{:.2f},{:.2f}L{:.2f},{:.2f}L{:.2f},{:.2f}L{:.2f},{:.2f}z", x, y - 1.3 * r, x + 1.3 * r, y,
                         x, y + 1.3 * r, x - 1.3 * r, y);
    case Marker::Plus:
      return fmt::format("M{:.2f},{:.2f}h{:.2f}M{:.2f},{:.2f}v{:.2f}", x - 1.3 * r, y, 2.6 * r, x, y - 1.3 * r,
                         2.6 * r);
    case Marker::Cross:
      return fmt::format("M{:.2f},{:.2f}l{:.2f},{:.2f}M{:.2f},{:.2f}l{:.2f},{:.2f}", x - r, y - r, 2 * r, 2 * r,
                         x - r, y + r, 2 * r, -2 * r);
  }
  return {};
}

// Must name each shape whose path encloses no area; filling such a path without a stroke in the
// series colour would leave it invisible.
bool MarkerIsOpen(Marker m) { return m == Marker::Plus || m == Marker::Cross; }

std::string MarkerElement(Marker marker, const std::string& color, double x, double y) {
  if (marker == Marker::None) return {};
  if (MarkerIsOpen(marker)) {
    return fmt::format("<path d=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"1.6\"/>", MarkerPath(marker, x, y),
                       color);
  }
  // The thin white edge keeps overlapping markers of one colour apart.
  return fmt::format("<path d=\"{}\" fill=\"{}\" stroke=\"#ffffff\" stroke-width=\"0.6\"/>", MarkerPath(marker, x, y),
                     color);
}

// A centred line of text at (x, y), moved sideways and, if it is wider than
// the canvas, set smaller so that it stays whole on a canvas of the given
// width. Widths are estimated: 0.6 of the font size a character.
std::string FittedText(const std::string& text, double x, double y, double size, double canvas,
                       const std::string& attributes) {
  // Text is escaped below, but attributes go into the tag as they are, so callers must pass
  // finished markup.
  const double margin = 8;
  double characters = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted, so a two-byte character such as
  // Ω counts once.
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80 ? 1 : 0;  // UTF-8 lead bytes
  double width = 0.6 * size * characters;
  if (width > canvas - 2 * margin) {
    // 200 characters at size 12 are estimated at 1440 wide; a canvas of 1000 leaves 984, so the
    // size drops to 8.2.
    size *= (canvas - 2 * margin) / width;
    width = canvas - 2 * margin;
  }
  // Keeps half the text's width plus the margin between its centre and either edge. The title is
  // centred over the plot, which lies left of the canvas's middle, so a long one is pushed to the
  // right.
  x = std::clamp(x, margin + width / 2, canvas - margin - width / 2);
  return fmt::format("<text x=\"{:.2f}\" y=\"{:.2f}\" font-size=\"{:.1f}\" {} text-anchor=\"middle\">{}</text>\n", x, y,
                     size, attributes, Escape(text));
}

// Returns finished markup, so callers must not escape it again.
std::string TickLabel(const Tick& t) {
  if (!t.superscript) return Escape(t.label);
  // A minus sign that reads as one, raised after the base.
  std::string exponent = t.label;
  if (!exponent.empty() && exponent[0] == '-') exponent = "\u2212" + exponent.substr(1);
  // The exponent needs no escaping: superscript ticks come from MakeAutomaticScale, which formats
  // them from an integer. A negative dy moves the text up.
  return fmt::format("10<tspan dy=\"-7\" font-size=\"10\">{}</tspan>", exponent);
}

}  // namespace

const char* SeriesColor(int index) {
  static const char* const colors[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728",
                                       "#9467bd", "#8c564b", "#e377c2", "#17becf"};
  // Colours repeat from index 8 on. The cast keeps a negative index inside the table, and the
  // divisor must equal the table's length.
  return colors[static_cast<unsigned>(index) % 8];
}

Marker SeriesMarker(int index) {
  // Seven shapes against eight colours: a pair of colour and shape comes back after 56 indices,
  // not after 8.
  static const Marker markers[] = {Marker::Circle, Marker::Square,       Marker::Triangle, Marker::Diamond,
                                   Marker::TriangleDown, Marker::Plus, Marker::Cross};
  return markers[static_cast<unsigned>(index) % 7];
}

// Builds the whole document in one string and touches no file. The order of the blocks below is
// the stacking order on the canvas.
std::string RenderSvg(const Chart& chart) {
  const double w = chart.width, h = chart.height;
  const double plotLeft = kLeft, plotRight = w - kLegendWidth;
  const double plotTop = kTop, plotBottom = h - kBottom;

  // Pointers to the series' own vectors, read while the scales are made, so that no data is
  // copied.
  std::vector<const std::vector<double>*> xs, ys;
  for (const Series& s : chart.series) {
    xs.push_back(&s.x);
    ys.push_back(&s.y);
  }
  const Scale sx = MakeScale(chart.x, xs, plotLeft, plotRight);
  // Bottom before top, which turns the axis over: SVG counts y downward.
  const Scale sy = MakeScale(chart.y, ys, plotBottom, plotTop);

  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
      "font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n",
      chart.width, chart.height);
  out += fmt::format("<title>{}</title>\n", Escape(chart.title));
  out += fmt::format("<rect width=\"{}\" height=\"{}\" fill=\"#ffffff\"/>\n", chart.width, chart.height);
  // Points beyond a fixed axis end still get pixel positions outside the plot; this rectangle cuts
  // off the lines that lead to them.
  out += fmt::format(
      "<defs><clipPath id=\"plot-area\"><rect x=\"{:.2f}\" y=\"{:.2f}\" width=\"{:.2f}\" height=\"{:.2f}\"/>"
      "</clipPath></defs>\n",
      plotLeft, plotTop, plotRight - plotLeft, plotBottom - plotTop);

  // Title and subtitle, over the plot, moved (and if need be made smaller)
  // so that the whole text stays on the canvas.
  out += FittedText(chart.title, (plotLeft + plotRight) / 2, 24, 17, w, "font-weight=\"bold\"");
  if (!chart.subtitle.empty()) out += FittedText(chart.subtitle, (plotLeft + plotRight) / 2, 44, 12, w, "fill=\"#555555\"");

  // Grid.
  out += "<g class=\"grid\" stroke-width=\"1\">\n";
  // Minor lines are drawn before the darker major ones, which then stay on top where they cross.
  for (double a : sx.minor) {
    const double px = sx.PixelOfAxisUnit(a);
    out += fmt::format("<line x1=\"{0:.2f}\" y1=\"{1:.2f}\" x2=\"{0:.2f}\" y2=\"{2:.2f}\" stroke=\"#f1f1f1\"/>\n", px,
                       plotTop, plotBottom);
  }
  for (double a : sy.minor) {
    const double py = sy.PixelOfAxisUnit(a);
    out += fmt::format("<line x1=\"{1:.2f}\" y1=\"{0:.2f}\" x2=\"{2:.2f}\" y2=\"{0:.2f}\" stroke=\"#f1f1f1\"/>\n", py,
                       plotLeft, plotRight);
  }
  for (const Tick& t : sx.major) {
    const double px = sx.PixelOfAxisUnit(t.value);
    out += fmt::format("<line x1=\"{0:.2f}\" y1=\"{1:.2f}\" x2=\"{0:.2f}\" y2=\"{2:.2f}\" stroke=\"#d9d9d9\"/>\n", px,
                       plotTop, plotBottom);
  }
  for (const Tick& t : sy.major) {
    const double py = sy.PixelOfAxisUnit(t.value);
    out += fmt::format("<line x1=\"{1:.2f}\" y1=\"{0:.2f}\" x2=\"{2:.2f}\" y2=\"{0:.2f}\" stroke=\"#d9d9d9\"/>\n", py,
                       plotLeft, plotRight);
  }
  out += "</g>\n";

  // Axes: frame, ticks, tick labels and axis labels.
  out += fmt::format(
      "<rect class=\"frame\" x=\"{:.2f}\" y=\"{:.2f}\" width=\"{:.2f}\" height=\"{:.2f}\" fill=\"none\" "
      "stroke=\"#333333\" stroke-width=\"1\"/>\n",
      plotLeft, plotTop, plotRight - plotLeft, plotBottom - plotTop);
  out += "<g class=\"x-axis\" font-size=\"12\" text-anchor=\"middle\">\n";
  for (const Tick& t : sx.major) {
    const double px = sx.PixelOfAxisUnit(t.value);
    out += fmt::format("<line x1=\"{0:.2f}\" y1=\"{1:.2f}\" x2=\"{0:.2f}\" y2=\"{2:.2f}\" stroke=\"#333333\"/>\n", px,
                       plotBottom, plotBottom + 5);
    out += fmt::format("<text x=\"{:.2f}\" y=\"{:.2f}\">{}</text>\n", px, plotBottom + 20, TickLabel(t));
  }
  out += fmt::format("<text class=\"axis-label\" x=\"{:.2f}\" y=\"{:.2f}\" font-size=\"13\">{}</text>\n",
                     (plotLeft + plotRight) / 2, plotBottom + 44, Escape(chart.x.label));
  out += "</g>\n";
  out += "<g class=\"y-axis\" font-size=\"12\" text-anchor=\"end\">\n";
  for (const Tick& t : sy.major) {
    const double py = sy.PixelOfAxisUnit(t.value);
    out += fmt::format("<line x1=\"{1:.2f}\" y1=\"{0:.2f}\" x2=\"{2:.2f}\" y2=\"{0:.2f}\" stroke=\"#333333\"/>\n", py,
                       plotLeft - 5, plotLeft);
    // The text's y is its baseline; 4 units lower brings the middle of the digits about level with
    // the tick.
    out += fmt::format("<text x=\"{:.2f}\" y=\"{:.2f}\">{}</text>\n", plotLeft - 9, py + 4, TickLabel(t));
  }
  // The rotation is about the label's own anchor point, so it turns in place and reads from bottom
  // to top.
  out += fmt::format(
      "<text class=\"axis-label\" x=\"{0:.2f}\" y=\"{1:.2f}\" font-size=\"13\" text-anchor=\"middle\" "
      "transform=\"rotate(-90 {0:.2f} {1:.2f})\">{2}</text>\n",
      22.0, (plotTop + plotBottom) / 2, Escape(chart.y.label));
  out += "</g>\n";

  // Series, clipped to the plot area.
  out += "<g clip-path=\"url(#plot-area)\">\n";
  for (const Series& s : chart.series) {
    out += fmt::format("<g class=\"series\" data-series=\"{}\">\n<title>{}</title>\n", Escape(s.id), Escape(s.label));
    // One entry per unbroken stretch of usable points, so a missing value shows as a gap instead
    // of a line across it. Two points, a 0 on a log axis and one more point give stretches of two
    // and one.
    std::vector<std::string> segments(1);
    const std::size_t n = std::min(s.x.size(), s.y.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (!Usable(s.x[i], chart.x.logarithmic) || !Usable(s.y[i], chart.y.logarithmic)) {
        // Several unusable points in a row open a single new stretch, and leading ones open none.
        if (!segments.back().empty()) segments.emplace_back();
        continue;
      }
      const double px = sx.Pixel(s.x[i]), py = sy.Pixel(s.y[i]);
      segments.back() += fmt::format("{}{:.2f},{:.2f}", segments.back().empty() ? "" : " ", px, py);
    }
    for (const std::string& points : segments) {
      // The last stretch is empty when the series has no usable points or ends with an unusable
      // one.
      if (points.empty() || !s.line) continue;
      out += fmt::format("<polyline fill=\"none\" stroke=\"{}\" stroke-width=\"{:.2f}\" stroke-linejoin=\"round\"{} "
                         "points=\"{}\"/>\n",
                         s.color, s.lineWidth, s.dash.empty() ? "" : fmt::format(" stroke-dasharray=\"{}\"", s.dash),
                         points);
    }
    out += "</g>\n";
  }
  out += "</g>\n";

  // Markers, unclipped so that points on the frame show whole.
  for (const Series& s : chart.series) {
    if (s.marker == Marker::None) continue;
    out += fmt::format("<g class=\"markers\" data-series=\"{}\">\n", Escape(s.id));
    const std::size_t n = std::min(s.x.size(), s.y.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (!Usable(s.x[i], chart.x.logarithmic) || !Usable(s.y[i], chart.y.logarithmic)) continue;
      const double px = sx.Pixel(s.x[i]), py = sy.Pixel(s.y[i]);
      if (s.markerScale == 1) {
        out += MarkerElement(s.marker, s.color, px, py) + "\n";
      } else {
        // The marker's path uses absolute pixels, so it is moved to the origin, scaled and moved
        // back; scaling alone would shift it. At 300 with a scale of 2, an edge at 296.4 goes to
        // 292.8 and the centre stays.
        out += fmt::format("<g transform=\"translate({0:.2f},{1:.2f}) scale({2:.2f}) translate({3:.2f},{4:.2f})\">{5}</g>\n",
                           px, py, s.markerScale, -px, -py, MarkerElement(s.marker, s.color, px, py));
      }
    }
    out += "</g>\n";
  }

  // End markers: where and how each run ended.
  for (const Series& s : chart.series) {
    if (s.endMarker == Marker::None) continue;
    const std::size_t n = std::min(s.x.size(), s.y.size());
    // Searches backwards for the last point that can be drawn. A run whose final value is 0 on a
    // log axis is marked at an earlier point, and one without usable points gets no end marker.
    for (std::size_t i = n; i-- > 0;) {
      if (!Usable(s.x[i], chart.x.logarithmic) || !Usable(s.y[i], chart.y.logarithmic)) continue;
      // Enlarged by 1.8 around the point in the same way as scaled markers. The title shows as a
      // tooltip in browsers, and data-end carries the same end label for programs that read the
      // file.
      out += fmt::format("<g class=\"end-marker\" data-series=\"{}\" data-end=\"{}\" transform=\"translate({:.2f},{:.2f}) "
                         "scale(1.8) translate({:.2f},{:.2f})\">\n<title>{}: {}</title>\n{}\n</g>\n",
                         Escape(s.id), Escape(s.endLabel), sx.Pixel(s.x[i]), sy.Pixel(s.y[i]), -sx.Pixel(s.x[i]),
                         -sy.Pixel(s.y[i]), Escape(s.label), Escape(s.endLabel),
                         MarkerElement(s.endMarker, s.color, sx.Pixel(s.x[i]), sy.Pixel(s.y[i])));
      break;
    }
  }

  // Why the plot shows little or nothing, across its middle.
  if (!chart.message.empty()) {
    const double lineHeight = 18;
    // Centres the block of lines on the plot: with three lines the first sits 18 above the middle
    // and the last 18 below.
    double my = (plotTop + plotBottom) / 2 - lineHeight * (static_cast<double>(chart.message.size()) - 1) / 2;
    out += "<g class=\"message\" font-size=\"13\" fill=\"#333333\" text-anchor=\"middle\">\n";
    for (const std::string& line : chart.message) {
      out += fmt::format("<text x=\"{:.2f}\" y=\"{:.2f}\">{}</text>\n", (plotLeft + plotRight) / 2, my, Escape(line));
      my += lineHeight;
    }
    out += "</g>\n";
  }

  // Legend.
  const double lx = plotRight + 18;
  // Runs down the legend column: each listed series takes 22 units, each note 16.
  double ly = plotTop + 10;
  out += "<g class=\"legend\" font-size=\"12\">\n";
  for (const Series& s : chart.series) {
    if (!s.inLegend) continue;
    // A sample at least 2 wide, so that a curve drawn at 1.2 can still be told by its colour.
    if (s.line) out += fmt::format("<line x1=\"{:.2f}\" y1=\"{:.2f}\" x2=\"{:.2f}\" y2=\"{:.2f}\" stroke=\"{}\" stroke-width=\"{:.2f}\"{}/>\n",
                       lx, ly, lx + 30, ly, s.color, std::max(2.0, s.lineWidth),
                       s.dash.empty() ? "" : fmt::format(" stroke-dasharray=\"{}\"", s.dash));
    out += MarkerElement(s.marker, s.color, lx + 15, ly);
    out += fmt::format("<text x=\"{:.2f}\" y=\"{:.2f}\">{}</text>\n", lx + 38, ly + 4, Escape(s.label));
    ly += 22;
  }
  ly += 8;
  // Notes are neither wrapped nor shrunk like the title. The column leaves 252 units right of lx,
  // so long text has to arrive already split into short entries.
  for (const std::string& note : chart.notes) {
    out += fmt::format("<text x=\"{:.2f}\" y=\"{:.2f}\" font-size=\"11\" fill=\"#555555\">{}</text>\n", lx, ly,
                       Escape(note));
    ly += 16;
  }
  out += "</g>\n</svg>\n";
  return out;
}

// Writes the whole text beside the target and moves it over as the last step. The target is not
// touched before that, so a failure while writing leaves a former file as it was. Each failure
// removes the temporary if one was opened and throws std::runtime_error.
void WriteFileAtomically(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".part";
  std::FILE* f = OpenFile(temporary, "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + temporary + ": " + std::strerror(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Closing comes before the check, so the handle is released even after a short write. Buffered
  // bytes may reach the disk only now, so a full disk can show up here first.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    RemoveFile(temporary);
    throw std::runtime_error("cannot write " + path);
  }
  std::string why;
  // The file has to be closed by now: Windows normally refuses to move a file that is still open.
  if (!ReplaceFile(temporary, path, why)) {
    RemoveFile(temporary);
    throw std::runtime_error("cannot write " + path + ": " + why);
  }
}

}  // namespace tarvesk::host
