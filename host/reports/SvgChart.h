// Line charts written as standalone SVG files: linear or logarithmic axes,
// one polyline per series, optional point markers, a legend beside the plot.
//
// Each series is one <g class="series" data-series="..."> group, so that a
// reader (or a test) can find the data of every series in the file.
#pragma once

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tarvesk::host {

enum class Marker { None, Circle, Square, Triangle, Diamond, TriangleDown, Plus, Cross };

struct Series {
  std::string label;  // legend text
  std::string id;     // data-series attribute
  std::string color = "#000000";
  std::vector<double> x, y;
  bool line = true;  // false: markers only
  double lineWidth = 1.6;
  std::string dash;  // stroke-dasharray; empty for a solid line
  Marker marker = Marker::None;
  double markerScale = 1;  // size of the markers against the usual size
  // A larger marker on the series' last point, telling how its run ended;
  // endLabel says it in words (the marker's tooltip and data-end).
  Marker endMarker = Marker::None;
  std::string endLabel;
  bool inLegend = true;  // false: drawn, but not listed in the legend
};

struct Axis {
  std::string label;
  bool logarithmic = false;
  // Fixed ends of a linear axis; NaN lets the data decide.
  double min = std::numeric_limits<double>::quiet_NaN();
  double max = std::numeric_limits<double>::quiet_NaN();
  // Ticks at these data values with these labels, in place of the ticks
  // the axis would choose (a log axis would label only powers of ten).
  std::vector<std::pair<double, std::string>> ticks;
  // A count (iterations, calls): ticks at whole numbers only.
  bool wholeNumbers = false;
  // Room beyond the data at both ends of a linear axis whose range the
  // data decide, as a fraction of that range, so that no point lies on the
  // frame.
  double margin = 0;
};

struct Chart {
  std::string title;
  std::string subtitle;
  Axis x, y;
  std::vector<Series> series;
  std::vector<std::string> notes;  // short lines of small print below the legend
  // Lines written across the middle of the plot: why it shows little or
  // nothing (every run failed to start, no value a log axis can show).
  std::vector<std::string> message;
  int width = 1000;
  int height = 560;
};

// Points that a logarithmic axis cannot show (zero, negative, not finite)
// break the series' line there and are left out.
std::string RenderSvg(const Chart& chart);

// Distinct colours for up to eight series.
const char* SeriesColor(int index);
Marker SeriesMarker(int index);

// Writes the text to path through a temporary file in the same directory,
// so that a file is either complete or absent. Throws std::runtime_error.
void WriteFileAtomically(const std::string& path, const std::string& text);

}  // namespace tarvesk::host
