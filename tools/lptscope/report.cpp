// The report, the CSV and the SVG plot (formats in report.h).
#include "lptscope/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace lptservo::scope {
namespace {

// Turns an analysis into text for a sink in three independent forms. Integer values are split into
// whole and fractional parts by integer arithmetic, so the report and the CSV lose no digits,
// while the plot uses floating point for its coordinates. The report and the CSV go out piece by
// piece; the plot is assembled in one string and put once. The plot first fixes its data ranges,
// and the two mappings from data to pixels built on them place both the grid and the dots.
std::string decimal(std::uint64_t value) {
  // Enough for the 20 digits of the largest 64-bit value, so the conversion cannot run out of
  // room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

// value / 10^decimals with exactly that many decimals.
std::string fixedPoint(std::uint64_t value, int decimals) {
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  std::string text = decimal(value / scale) + '.';
  const std::string fraction = decimal(value % scale);
  // Restores the leading zeros that the remainder loses: 1500020 with 3 decimals splits into 1500
  // and 20, and one zero is added to give "1500.020". This needs decimals of at least 1, as the
  // remainder always has at least one digit.
  text.append(static_cast<std::size_t>(decimals) - fraction.size(), '0');
  return text + fraction;
}

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return decimal(n) + ' ' + (n == 1 ? one : many);
}

// --- report -------------------------------------------------------------

constexpr int LabelWidth = 17;

void line(TextSink& out, std::string_view label, std::string_view value) {
  std::string text = "  ";
  text += label;
  // Pads the label to LabelWidth so that values line up, and leaves at least one space even after
  // a label that is too long. "high time (us)" has 14 characters and gets 3 spaces.
  text.append(LabelWidth - std::min<std::size_t>(label.size(), LabelWidth - 1), ' ');
  text += value;
  text += '\n';
  out.put(text);
}

std::string spreadText(const std::optional<Spread>& s) {
  if (!s) return "none";
  return "min " + formatMicros(s->minNs) + "  median " + formatMicros(s->medianNs) +
         "  p99 " + formatMicros(s->p99Ns) + "  max " + formatMicros(s->maxNs);
}

// --- SVG ----------------------------------------------------------------

constexpr int SvgWidth = 800;
constexpr int SvgHeight = 480;
constexpr int PlotLeft = 80;
constexpr int PlotTop = 50;
constexpr int PlotWidth = 690;
constexpr int PlotHeight = 360;
constexpr int DotPixels = 2;  // dots merge on a grid of this size

// Text for an SVG text node or attribute: markup characters escaped, control
// bytes and broken UTF-8 shown as '?'.
std::string xmlText(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else if (c < 0x20 || c == 0x7f) out += '?';
    else if (c < 0x80) out += static_cast<char>(c);
    else {
      const std::size_t length = c >= 0xf0 && c < 0xf5 ? 4
                                 : c >= 0xe0          ? 3
                                 : c >= 0xc2 && c < 0xe0 ? 2
                                                         : 0;
      // The length is checked first, so the loop never reads past the end of the text. If a
      // sequence is cut short, only its first byte becomes '?' here, and the bytes after it are
      // examined again one by one.
      bool whole = length != 0 && i + length <= s.size();
      for (std::size_t k = 1; whole && k < length; ++k) {
        whole = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
      }
      if (whole) {
        out.append(s.substr(i, length));
        // The loop's own increment steps over the remaining byte of the sequence.
        i += length - 1;
      } else {
        out += '?';
      }
    }
  }
  return out;
}

// Axis ticks at 1, 2 or 5 times a power of ten, about `wanted` of them.
struct Ticks {
  double first = 0;
  double step = 1;
  int decimals = 0;
};

// Requires high above low, since the logarithm needs a positive step. The step is the first of 1,
// 2, 5 or 10 times the power of ten that is not below the raw one. For 0 to 1 with 8 wanted, raw
// is 0.125 and power 0.1, so the step becomes 0.2 and gives six ticks with one decimal.
Ticks ticksFor(double low, double high, int wanted) {
  const double raw = (high - low) / wanted;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  for (const double m : {2.0, 5.0, 10.0}) {
    if (step >= raw) break;
    step = power * m;
  }
  Ticks t;
  t.step = step;
  // The lowest multiple of the step that is not below low: with low 1498.5 and step 2, the first
  // tick is 1500.
  t.first = std::ceil(low / step) * step;
  // The small subtraction absorbs rounding in the logarithm, so that a step of 0.1 does not get a
  // second decimal.
  t.decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  return t;
}

std::string number(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string px(double v) { return number(v, 1); }

}  // namespace

std::string formatMicros(std::uint64_t ns) { return fixedPoint(ns, 3); }

void writeReport(const Analysis& a, std::string_view sourceName, TextSink& out) {
  const PulseTrain& t = a.train;
  out.put(sourceName);
  out.put('\n');
  std::string writes = decimal(t.writeCount);
  if (t.writeCount > 0) {
    // Nanoseconds with nine decimals give exact seconds.
    writes += " in " + fixedPoint(t.lastWriteNs - t.firstWriteNs, 9) + " s";
  }
  line(out, "writes", writes);
  line(out, "frames", decimal(t.frames.size()));
  line(out, "high time (us)", spreadText(a.highTime));
  line(out, "period (us)", spreadText(a.period));
  if (a.widths.empty()) {
    line(out, "widths (us)", "none");
  } else {
    line(out, "widths (us)",
         plural(a.widths.size(), "group", "groups") +
             " in order of first appearance (split at gaps over " +
             number(a.widthTolerancePercent, 1) + " %)");
    for (const WidthGroup& g : a.widths) {
      line(out, "", formatMicros(g.medianNs) + "  x " + decimal(g.count) + "  (" +
                        formatMicros(g.minNs) + " .. " + formatMicros(g.maxNs) + ")");
    }
  }
  std::string others;
  // Starts at 2 because 0 and 1 are not listed as other bytes.
  for (std::size_t v = 2; v < t.writesOfValue.size(); ++v) {
    if (t.writesOfValue[v] == 0) continue;
    if (!others.empty()) others += ", ";
    others += decimal(v) + ": " + plural(t.writesOfValue[v], "write", "writes");
  }
  line(out, "other bytes", others.empty() ? "none" : others);
  if (t.openPulseStartNs) {
    line(out, "ends high",
         "the pulse that rose at " + decimal(*t.openPulseStartNs) +
             " ns had not fallen (not counted as a frame)");
  }
}

void writeCsv(std::span<const Frame> frames, TextSink& out) {
  out.put("frame,start_ns,high_us,period_us\n");
  std::string row;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    row = decimal(i + 1);
    row += ',';
    row += decimal(f.startNs);
    row += ',';
    row += formatMicros(f.highNs);
    row += ',';
    // The comma before it is already written, so a row without a period still has four columns.
    if (f.periodNs) row += formatMicros(*f.periodNs);
    row += '\n';
    out.put(row);
  }
}

void writeSvg(const Analysis& a, std::string_view sourceName, TextSink& out) {
  const std::vector<Frame>& frames = a.train.frames;
  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + decimal(SvgWidth) +
         "\" height=\"" + decimal(SvgHeight) + "\" viewBox=\"0 0 " + decimal(SvgWidth) +
         ' ' + decimal(SvgHeight) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text x=\"" + decimal(SvgWidth / 2) +
         "\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">High time of " +
         xmlText(sourceName) + " (" + plural(frames.size(), "frame", "frames") +
         ")</text>\n";

  // Data ranges: time from the first frame, high time padded a little.
  double lowUs = 0, highUs = 1, spanS = 1;
  if (!frames.empty()) {
    // highTime is set whenever there are frames, because analyse() computes it from the same ones.
    lowUs = static_cast<double>(a.highTime->minNs) / 1e3;
    highUs = static_cast<double>(a.highTime->maxNs) / 1e3;
    // The padding of at least 1 us keeps the range from being empty when all high times are equal:
    // 1500 us alone gives 1499 to 1501. yOf() divides by this range.
    const double pad = std::max((highUs - lowUs) * 0.05, 1.0);
    lowUs = std::max(lowUs - pad, 0.0);
    highUs += pad;
    spanS = static_cast<double>(frames.back().startNs - frames.front().startNs) / 1e9;
    // A single frame, or frames that all start at once, span no time; 1 second avoids a division
    // by zero in xOf().
    if (spanS <= 0) spanS = 1;
  }
  const auto xOf = [&](double s) { return PlotLeft + s / spanS * PlotWidth; };
  // SVG y grows downwards, so the value is subtracted from the bottom edge: lowUs lands at 410 and
  // highUs at 50.
  const auto yOf = [&](double us) {
    return PlotTop + PlotHeight - (us - lowUs) / (highUs - lowUs) * PlotHeight;
  };

  // Axes, ticks and grid lines.
  const std::string bottom = decimal(PlotTop + PlotHeight);
  svg += "<g stroke=\"black\" fill=\"none\">\n<rect x=\"" + decimal(PlotLeft) +
         "\" y=\"" + decimal(PlotTop) + "\" width=\"" + decimal(PlotWidth) +
         "\" height=\"" + decimal(PlotHeight) + "\"/>\n</g>\n";
  svg += "<g stroke=\"#ddd\">\n";
  // Collected apart and appended after the grid group is closed, so that the labels do not inherit
  // its grey stroke.
  std::string labels;
  const Ticks xt = ticksFor(0, spanS, 8);
  // The margin of a millionth of a step keeps the last tick when repeated addition has pushed it
  // slightly past the end.
  for (double s = xt.first; s <= spanS + xt.step * 1e-6; s += xt.step) {
    const std::string x = px(xOf(s));
    svg += "<line x1=\"" + x + "\" y1=\"" + decimal(PlotTop) + "\" x2=\"" + x +
           "\" y2=\"" + bottom + "\"/>\n";
    labels += "<text x=\"" + x + "\" y=\"" + decimal(PlotTop + PlotHeight + 16) +
              "\" text-anchor=\"middle\">" + number(s, xt.decimals) + "</text>\n";
  }
  const Ticks yt = ticksFor(lowUs, highUs, 8);
  for (double us = yt.first; us <= highUs + yt.step * 1e-6; us += yt.step) {
    const std::string y = px(yOf(us));
    svg += "<line x1=\"" + decimal(PlotLeft) + "\" y1=\"" + y + "\" x2=\"" +
           decimal(PlotLeft + PlotWidth) + "\" y2=\"" + y + "\"/>\n";
    labels += "<text x=\"" + decimal(PlotLeft - 6) + "\" y=\"" + px(yOf(us) + 4) +
              "\" text-anchor=\"end\">" + number(us, yt.decimals) + "</text>\n";
  }
  svg += "</g>\n" + labels;
  svg += "<text x=\"" + decimal(PlotLeft + PlotWidth / 2) + "\" y=\"" +
         decimal(SvgHeight - 12) + "\" text-anchor=\"middle\">time (s)</text>\n";
  svg += "<text transform=\"translate(18 " + decimal(PlotTop + PlotHeight / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">high time (\u00b5s)</text>\n";

  if (frames.empty()) {
    svg += "<text x=\"" + decimal(PlotLeft + PlotWidth / 2) + "\" y=\"" +
           decimal(PlotTop + PlotHeight / 2) +
           "\" text-anchor=\"middle\">no frames</text>\n";
  } else {
    // One dot per occupied grid cell keeps the file small for long logs.
    constexpr int Columns = PlotWidth / DotPixels;
    constexpr int Rows = PlotHeight / DotPixels;
    // One flag for each of the 345 by 180 cells, so the path has at most 62100 dots however many
    // frames there are.
    std::vector<bool> seen(static_cast<std::size_t>(Columns) * Rows, false);
    std::string dots;
    for (const Frame& f : frames) {
      const double s = static_cast<double>(f.startNs - frames.front().startNs) / 1e9;
      const double us = static_cast<double>(f.highNs) / 1e3;
      // Clamping is needed at the far edge: the last frame of a longer recording maps to column
      // 690 / 2 = 345, one past the last, and is drawn in column 344.
      const int column = std::clamp(
          static_cast<int>((xOf(s) - PlotLeft) / DotPixels), 0, Columns - 1);
      const int row = std::clamp(
          static_cast<int>((yOf(us) - PlotTop) / DotPixels), 0, Rows - 1);
      const std::size_t cell = static_cast<std::size_t>(row) * Columns + column;
      if (seen[cell]) continue;
      seen[cell] = true;
      // Each dot is a horizontal stroke as long as it is thick, centred on its row. Cell 0, 0
      // gives "M80 51h2", which fills x 80 to 82 and y 50 to 52.
      dots += 'M' + decimal(PlotLeft + column * DotPixels) + ' ' +
              decimal(PlotTop + row * DotPixels + DotPixels / 2) + 'h' +
              decimal(DotPixels);
    }
    svg += "<path fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"" +
           decimal(DotPixels) + "\" d=\"" + dots + "\"/>\n";
  }
  svg += "</svg>\n";
  out.put(svg);
}

}  // namespace lptservo::scope
