// fit.svg and the report's warnings, through the program on real files: the x axis as a formula
// of the data or on a logarithmic scale, a colour and a label beside its curve for every
// titration, a legend that keeps every fitted constant inside the picture, a y range that
// nonsense at points not fitted does not stretch, and the totals the module takes as zero. The
// pictures are rendered with rsvg-convert and searched for anything drawn outside them.
#include <gtest/gtest.h>

#ifdef QUELLAR_HAVE_PNG
#include <png.h>
#endif

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_run.h"

namespace {

using cli_run::CliTest;
using cli_run::kExamples;
using cli_run::Outcome;
using cli_run::ReadFile;
namespace fs = std::filesystem;

// ---- Reading the SVG ----------------------------------------------------------------------

// An element of the SVG: its attributes and, for a text, its characters (markup removed).
struct Element {
  std::map<std::string, std::string> attr;
  std::string text, raw;  // a text's characters, and its content as written
  double Number(const std::string& name) const { return std::stod(attr.at(name)); }
};

std::string Unescape(std::string s) {
  for (auto [from, to] :
       std::vector<std::pair<std::string, std::string>>{{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
    for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
  return s;
}

// Every element <tag ...> of the SVG, in order.
std::vector<Element> Elements(const std::string& svg, const std::string& tag) {
  std::vector<Element> found;
  const std::string open = "<" + tag + " ";
  for (size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
    const size_t end = svg.find('>', at);
    Element e;
    const std::string head = svg.substr(at + open.size(), end - at - open.size());
    for (size_t i = 0; i < head.size();) {
      const size_t eq = head.find("=\"", i);
      if (eq == std::string::npos) break;
      const size_t close = head.find('"', eq + 2);
      std::string name = head.substr(i, eq - i);
      name.erase(0, name.find_first_not_of(' '));
      e.attr[name] = head.substr(eq + 2, close - eq - 2);
      i = close + 1;
    }
    if (tag == "text") {
      const std::string inner = svg.substr(end + 1, svg.find("</text>", end) - end - 1);
      e.raw = inner;
      for (size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '<')
          i = inner.find('>', i);
        else
          e.text += inner[i];
      }
      e.text = Unescape(e.text);
    }
    found.push_back(e);
  }
  return found;
}

std::vector<Element> WithClass(const std::vector<Element>& elements, const std::string& cls) {
  std::vector<Element> out;
  for (const Element& e : elements)
    if (e.attr.count("class") && e.attr.at("class") == cls) out.push_back(e);
  return out;
}

struct Size {
  double width, height;
};

Size SvgSize(const std::string& svg) {
  const Element root = Elements(svg, "svg").at(0);
  return {root.Number("width"), root.Number("height")};
}

// The font size a style class sets in the SVG's style sheet.
double FontSize(const std::string& svg, const std::string& cls) {
  const size_t at = svg.find("." + cls + "{");
  EXPECT_NE(at, std::string::npos) << cls;
  return std::stod(svg.substr(svg.find("font-size:", at) + 10));
}

struct Box {
  double x0, y0, x1, y1;
};

// The box a text takes: its characters at 0.62 of the font size each (wider than the average
// glyph of the sans-serif fonts), from the baseline up by 0.8 and down by 0.22 of the size.
Box TextBox(const Element& t, double size) {
  size_t characters = 0;
  for (char c : t.text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  const double w = 0.62 * size * static_cast<double>(characters), x = t.Number("x"), y = t.Number("y");
  const std::string anchor = t.attr.count("text-anchor") ? t.attr.at("text-anchor") : "start";
  const double x0 = anchor == "middle" ? x - w / 2 : anchor == "end" ? x - w : x;
  return {x0, y - 0.8 * size, x0 + w, y + 0.22 * size};
}

bool Inside(const Box& b, const Size& s) { return b.x0 >= 0 && b.y0 >= 0 && b.x1 <= s.width && b.y1 <= s.height; }

bool Overlap(const Box& a, const Box& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

struct Pixel {
  double x, y;
};

// The points of a path "M x,y L x,y ... M x,y ...", one piece per "M".
std::vector<std::vector<Pixel>> PathPieces(const std::string& d) {
  std::vector<std::vector<Pixel>> pieces;
  for (size_t i = 0; i < d.size(); ++i) {
    if (d[i] != 'M' && d[i] != 'L') continue;
    if (d[i] == 'M') pieces.emplace_back();
    const size_t comma = d.find(',', i);
    pieces.back().push_back({std::stod(d.substr(i + 1, comma - i - 1)), std::stod(d.substr(comma + 1))});
  }
  return pieces;
}

double Distance(const Box& b, Pixel p) {
  const double dx = std::max({b.x0 - p.x, 0.0, p.x - b.x1}), dy = std::max({b.y0 - p.y, 0.0, p.y - b.y1});
  return std::hypot(dx, dy);
}

// The least distance from a box (or a point, as a box of no size) to a drawn curve, its segments
// walked in steps of a quarter pixel.
double Distance(const Box& b, const std::vector<std::vector<Pixel>>& curve) {
  double least = INFINITY;
  for (const auto& piece : curve)
    for (size_t i = 0; i < piece.size(); ++i) {
      least = std::min(least, Distance(b, piece[i]));
      if (i + 1 == piece.size()) continue;
      const double length = std::hypot(piece[i + 1].x - piece[i].x, piece[i + 1].y - piece[i].y);
      for (double t = 0.25 / length; t < 1; t += 0.25 / length)
        least = std::min(least, Distance(b, {piece[i].x + t * (piece[i + 1].x - piece[i].x),
                                             piece[i].y + t * (piece[i + 1].y - piece[i].y)}));
    }
  return least;
}

// The x axis as its labelled ticks give it: the value at a pixel column, on a linear or a
// logarithmic scale ("10" with a superscript k reads 10^k).
struct XAxis {
  double a = 0, b = 1;
  bool log = false;
  double Pixel(double value) const { return a + b * (log ? std::log10(value) : value); }
};

XAxis ReadXAxis(const std::string& svg, bool log) {
  std::vector<std::pair<double, double>> ticks;  // (pixel, value)
  for (const Element& t : WithClass(Elements(svg, "text"), "ticklabel")) {
    if (!t.attr.count("text-anchor") || t.attr.at("text-anchor") != "middle") continue;
    std::string text = t.text;
    for (size_t at; (at = text.find("\u2212")) != std::string::npos;) text.replace(at, 3, "-");
    const bool power = t.raw.find("<tspan") != std::string::npos;
    const double value = power ? std::pow(10.0, std::stod(text.substr(2))) : std::stod(text);
    ticks.emplace_back(t.Number("x"), log ? std::log10(value) : value);
  }
  EXPECT_GE(ticks.size(), 2u);
  if (ticks.size() < 2) return {};
  XAxis axis;
  axis.log = log;
  axis.b = (ticks.back().first - ticks.front().first) / (ticks.back().second - ticks.front().second);
  axis.a = ticks.front().first - axis.b * ticks.front().second;
  return axis;
}

// The x pixel of every observation marker drawn as a circle in the panels, each once.
std::vector<double> CircleColumns(const std::string& svg) {
  const Element frame = WithClass(Elements(svg, "rect"), "frame").at(0);
  const double left = frame.Number("x"), right = left + frame.Number("width");
  std::set<double> columns;
  for (const Element& c : Elements(svg, "circle"))
    if (c.attr.count("r") && c.attr.at("r") == "3.6" && c.Number("cx") >= left && c.Number("cx") <= right)
      columns.insert(c.Number("cx"));
  return {columns.begin(), columns.end()};
}

// ---- The rendered picture -----------------------------------------------------------------

bool HaveRenderer() { return std::system("command -v rsvg-convert > /dev/null 2>&1") == 0; }

// Renders the picture onto a canvas 150 pixels wider on every side and counts the pixels drawn
// outside the picture itself: anything there (a legend line, a label, a marker) runs off it.
// -1 when the picture does not render.
long InkOutside(const fs::path& svg_file, const fs::path& work) {
#ifdef QUELLAR_HAVE_PNG
  constexpr int kMargin = 150;
  std::string svg = ReadFile(svg_file);
  const Size s = SvgSize(svg);
  const int w = static_cast<int>(s.width), h = static_cast<int>(s.height);
  const std::string from = "width=\"" + Elements(svg, "svg")[0].attr["width"] + "\" height=\"" +
                           Elements(svg, "svg")[0].attr["height"] + "\" viewBox=\"" +
                           Elements(svg, "svg")[0].attr["viewBox"] + "\"";
  const std::string to = "width=\"" + std::to_string(w + 2 * kMargin) + "\" height=\"" +
                         std::to_string(h + 2 * kMargin) + "\" viewBox=\"-" + std::to_string(kMargin) + " -" +
                         std::to_string(kMargin) + " " + std::to_string(w + 2 * kMargin) + " " +
                         std::to_string(h + 2 * kMargin) + "\"";
  svg.replace(svg.find(from), from.size(), to);
  cli_run::WriteFile(work / "wide.svg", svg);
  const std::string render =
      "rsvg-convert '" + (work / "wide.svg").string() + "' -o '" + (work / "wide.png").string() + "'";
  if (std::system(render.c_str()) != 0) return -1;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, (work / "wide.png").c_str())) return -1;
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return -1;
  long ink = 0;
  for (int y = 0; y < static_cast<int>(image.height); ++y)
    for (int x = 0; x < static_cast<int>(image.width); ++x) {
      const bool inside = x >= kMargin && x < kMargin + w && y >= kMargin && y < kMargin + h;
      ink += !inside && rgba[(static_cast<size_t>(y) * image.width + static_cast<size_t>(x)) * 4 + 3] != 0;
    }
  return ink;
#else
  (void)svg_file, (void)work;
  return 0;
#endif
}

// The picture renders to a PNG, and nothing of it is drawn outside it.
void ExpectRendersWithin(const fs::path& svg_file, const fs::path& work) {
  if (!HaveRenderer()) return;
  const std::string render = "rsvg-convert '" + svg_file.string() + "' -o '" + (work / "fit.png").string() + "'";
  EXPECT_EQ(std::system(render.c_str()), 0);
  EXPECT_GT(fs::file_size(work / "fit.png"), 10000u);
  EXPECT_EQ(InkOutside(svg_file, work), 0) << svg_file;
}

// ---- Models and data ----------------------------------------------------------------------

// A 1:1 titration followed by one shift; `extra` adds tables (a condition, [plot]).
std::string OneToOne(const std::string& extra = "") {
  return R"toml(title = "1:1"
model = "F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)"
[[species]]
label = "host"
total = "D1"
column = "H"
[[species]]
label = "guest"
total = "D2"
column = "G"
[[parameter]]
label = "K"
value = 850
[[parameter]]
label = "d0"
value = 7.25
[[parameter]]
label = "d1"
value = 8.1
[[output]]
label = "delta"
formula = "A2*F1/D1 + A3*A1*F1*F2/D1"
[data]
file = "data.csv"
)toml" + extra;
}

class PlotTest : public CliTest {
 protected:
  // Writes `model` as model.toml with the data simulated from it at `design` as data.csv.
  fs::path WithSimulatedData(const std::string& model, const std::string& design) {
    fs::path path = Write("model.toml", model);
    fs::path design_path = Write("design.csv", design);
    Outcome o = Run({"simulate", path.string(), "--data", design_path.string(), "--noise", "0.002", "--seed", "7"});
    EXPECT_EQ(o.status, 0) << o.err;
    Write("data.csv", o.out);
    return path;
  }

  // Fits `model` with the files in `out`; the picture's text.
  std::string Fit(const fs::path& model, Outcome* outcome = nullptr) {
    fs::remove_all(dir_ / "out");
    Outcome o = Run({"fit", model.string(), "--quiet", "--out", (dir_ / "out").string()});
    EXPECT_EQ(o.status, 0) << o.err;
    if (outcome) *outcome = o;
    return ReadFile(dir_ / "out" / "fit.svg");
  }
};

// ---- The x axis ---------------------------------------------------------------------------

// [plot] x as a formula of the data and conditions places every point at the formula's value
// (read back through the axis' tick labels), under a label naming the formula with its columns.
TEST_F(PlotTest, FormulaOfTheDataPlacesEachPointAtItsValue) {
  struct Row {
    double h, g, t;
  };
  // The host diluted by the guest solution, the temperature rising: every formula below grows
  // along the file, so the points form one titration.
  const std::vector<Row> rows = {{1.0e-3, 0, 290},       {0.98e-3, 0.5e-3, 291}, {0.96e-3, 1.0e-3, 292},
                                 {0.94e-3, 2.0e-3, 293}, {0.92e-3, 4.0e-3, 294}, {0.90e-3, 8.0e-3, 295}};
  struct Case {
    std::string x;
    double (*value)(const Row&);
    std::string label;
  };
  const std::vector<Case> cases = {
      {"D2/D1", [](const Row& r) { return r.g / r.h; }, "D2/D1  (G/H)"},
      {"1000*(D2 + D1)", [](const Row& r) { return 1000 * (r.g + r.h); }, "1000*(D2 + D1)  (1000*(G + H))"},
      {"-D1*1000 + 2*(P1 - 290)", [](const Row& r) { return -r.h * 1000 + 2 * (r.t - 290); },
       "-D1*1000 + 2*(P1 - 290)  (-H*1000 + 2*(T - 290))"},
      {"Log10(D2*1E4 + 1)", [](const Row& r) { return std::log10(r.g * 1e4 + 1); },
       "Log10(D2*1E4 + 1)  (Log10(G*1E4 + 1))"},
      {"Srt(D2/D1)^2*3", [](const Row& r) { return 3 * r.g / r.h; }, "Srt(D2/D1)^2*3  (Srt(G/H)^2*3)"},
  };
  std::string design = "H,G,T\n";
  for (const Row& r : rows)
    design += std::to_string(r.h) + "," + std::to_string(r.g) + "," + std::to_string(r.t) + "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    fs::path model = WithSimulatedData(
        OneToOne("[[condition]]\nlabel = \"temperature\"\ncolumn = \"T\"\n[plot]\nx = \"" + c.x + "\"\n"), design);
    const std::string svg = Fit(model);
    std::vector<std::string> labels;
    for (const Element& t : WithClass(Elements(svg, "text"), "label")) labels.push_back(t.text);
    EXPECT_NE(std::find(labels.begin(), labels.end(), c.label), labels.end()) << ::testing::PrintToString(labels);
    const XAxis axis = ReadXAxis(svg, false);
    std::vector<double> expected;
    for (const Row& r : rows) expected.push_back(axis.Pixel(c.value(r)));
    std::sort(expected.begin(), expected.end());
    const std::vector<double> drawn = CircleColumns(svg);
    ASSERT_EQ(drawn.size(), expected.size());
    for (size_t i = 0; i < drawn.size(); ++i) EXPECT_NEAR(drawn[i], expected[i], 0.15) << i;
  }
}

// On a logarithmic axis the points sit at the logarithm of x between decade ticks; a point at
// x = 0 (and a point where the formula of x has no value) is left out, and the report and
// report.json say which, as the picture does beneath its axis.
TEST_F(PlotTest, PointsTheAxisCannotPlaceAreLeftOutAndNamed) {
  struct Case {
    std::string plot;
    bool log;
    std::string warning, note;
  };
  const std::vector<Case> cases = {
      {"x = \"guest_total\"\nx_scale = \"log\"", true,
       "fit.svg: the x axis is logarithmic, and x (guest_total) is 0 or negative at 1 point, not drawn: line 2",
       "not drawn: 1 point at x \u2264 0 on the logarithmic axis"},
      {"x = \"D1/D2\"", false, "fit.svg: x = 'D1/D2' has no finite value at 1 point, not drawn: line 2",
       "not drawn: 1 point without a value of x"},
  };
  std::string model = ReadFile(kExamples + "/nmr-1to1/model.toml");
  model = model.substr(0, model.find("[plot]"));
  Write("data.csv", ReadFile(kExamples + "/nmr-1to1/data.csv"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plot);
    fs::path path = Write("model.toml", model + "[plot]\n" + c.plot + "\n");
    Outcome o;
    const std::string svg = Fit(path, &o);
    EXPECT_NE(o.out.find("Warnings (1)\n  " + c.warning + "\n"), std::string::npos) << o.out;
    const std::string json = ReadFile(dir_ / "out" / "report.json");
    EXPECT_NE(json.find("{\"kind\": \"plot\", \"species\": null, \"lines\": [2], \"text\": \"" + c.warning + "\"}"),
              std::string::npos)
        << json;
    std::vector<std::string> notes;
    for (const Element& t : WithClass(Elements(svg, "text"), "note")) notes.push_back(t.text);
    EXPECT_NE(std::find(notes.begin(), notes.end(), c.note), notes.end()) << ::testing::PrintToString(notes);
    // The 21 other points, each where the axis puts its x.
    std::vector<double> expected;
    std::istringstream data(ReadFile(dir_ / "data.csv"));
    std::string line;
    std::getline(data, line);
    while (std::getline(data, line)) {
      const double h = std::stod(line), g = std::stod(line.substr(line.find(',') + 1));
      const double x = c.log ? g : h / g;
      if (std::isfinite(x) && (!c.log || x > 0)) expected.push_back(x);
    }
    const XAxis axis = ReadXAxis(svg, c.log);
    std::vector<double> drawn = CircleColumns(svg);
    ASSERT_EQ(drawn.size(), expected.size());
    for (double& x : expected) x = axis.Pixel(x);
    std::sort(expected.begin(), expected.end());
    for (size_t i = 0; i < drawn.size(); ++i) EXPECT_NEAR(drawn[i], expected[i], 0.15) << i;
  }
}

// [plot] keys that cannot be drawn are refused before the fit, in one line naming the key.
TEST_F(PlotTest, PlotSettingsAreCheckedBeforeTheFit) {
  struct Case {
    std::string plot, message;
  };
  const std::vector<Case> cases = {
      {"x = \"D2/\"",
       "and not a formula of D1..D12 and P1..P6: at character 4: the formula ends where a number, a "
       "name or '(' should follow"},
      {"x = \"(D2/D1\"", "at character 1: this '(' is never closed"},
      {"x = \"D2*-D1\"", "at character 4: a sign stands only at the start of a formula, a group or an argument"},
      {"x = \"ln(D2)\"", "at character 1: unknown name 'ln'"},
      {"x = \"guest_total/host_total\"",
       "not a formula of D1..D12 and P1..P6: at character 1: unknown name "
       "'guest_total'"},
      {"x = \"D3/D1\"", "[plot] x = 'D3/D1' names D3, but the model file declares 2 species"},
      {"x = \"P1*D1\"", "[plot] x = 'P1*D1' names P1, but the model file declares 0 conditions"},
      {"x = \"F2/D1\"", "F2 is a free value, which only the module knows; this formula may name D1..D12, P1..P6"},
      {"x = \"A1*D2\"", "A1 is a parameter; this formula may name D1..D12, P1..P6"},
      {"x = \"Bd(1,2)\"", "Bd() is computed by the module only"},
      {"x = \"volume\"", "[plot] x = 'volume': no such column in"},
      {"x = \"D2\"\nx_scale = \"ln\"", "model.toml:27: [plot]: 'x_scale' is 'ln'; give \"linear\" or \"log\""},
      {"y = \"D2\"", "model.toml:26: unknown key 'y' in [plot] (known keys: speciation_fraction_of, x, x_label, x_scale)"},
  };
  Write("data.csv", "H,G,delta\n0.001,0,7.25\n0.001,0.0005,7.42\n0.001,0.001,7.55\n0.001,0.002,7.72\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plot);
    fs::path model = Write("model.toml", OneToOne("[plot]\n" + c.plot + "\n"));
    Outcome o = Run({"fit", model.string(), "--out", (dir_ / "out").string()});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "out"));
  }
}

// ---- Titrations, labels and the legend ----------------------------------------------------

// Several titrations: one colour each, in every panel; each labelled once per panel in its
// colour, inside the panel, apart from the other labels, and beside a curve of its own colour
// (nearer to it than to any curve of another colour), or tied to it by a leader line of its
// colour that ends on it. The picture renders with nothing outside it.
TEST_F(PlotTest, EveryTitrationHasAColourAndALabelBesideItsCurve) {
  struct Case {
    std::string example;
    size_t titrations, panels;
  };
  for (const Case& c : std::vector<Case>{{"nmr-4-titrations", 4, 1}, {"vant-hoff-tied", 4, 2}}) {
    SCOPED_TRACE(c.example);
    const std::string svg = Fit(kExamples + "/" + c.example + "/model.toml");
    const Size size = SvgSize(svg);
    std::map<std::string, std::vector<std::vector<Pixel>>> curves;  // by colour, all panels
    for (const Element& p : WithClass(Elements(svg, "path"), "curve"))
      for (auto& piece : PathPieces(p.attr.at("d"))) curves[p.attr.at("stroke")].push_back(piece);
    EXPECT_EQ(curves.size(), c.titrations);
    const std::vector<Element> leaders = WithClass(Elements(svg, "line"), "leader");
    const std::vector<Element> labels = WithClass(Elements(svg, "text"), "series");
    ASSERT_EQ(labels.size(), c.titrations * c.panels);
    const double font = FontSize(svg, "series");
    std::map<std::string, std::set<std::string>> colours_of_text;
    std::vector<Box> boxes;
    for (const Element& label : labels) {
      SCOPED_TRACE(label.text);
      const std::string colour = label.attr.at("fill");
      ASSERT_TRUE(curves.count(colour));
      colours_of_text[label.text].insert(colour);
      const Box box = TextBox(label, font);
      EXPECT_TRUE(Inside(box, size));
      for (const Box& other : boxes) EXPECT_FALSE(Overlap(box, other));
      boxes.push_back(box);
      // A leader starts at the label's edge (within the box as estimated, give or take 3 pixels).
      const auto leader = std::find_if(leaders.begin(), leaders.end(), [&](const Element& l) {
        const Box grown{box.x0 - 3, box.y0 - 3, box.x1 + 3, box.y1 + 3};
        return Distance(grown, {l.Number("x1"), l.Number("y1")}) == 0;
      });
      if (leader != leaders.end()) {
        EXPECT_EQ(leader->attr.at("stroke"), colour);
        const Pixel end{leader->Number("x2"), leader->Number("y2")};
        EXPECT_LT(Distance(Box{end.x, end.y, end.x, end.y}, curves[colour]), 1.0);
        continue;
      }
      const double own = Distance(box, curves[colour]);
      EXPECT_LT(own, 12.0);
      for (const auto& [other, curve] : curves) {
        if (other == colour) continue;
        EXPECT_LT(own, Distance(box, curve)) << other;
      }
    }
    // One text per titration, each in one colour of its own.
    EXPECT_EQ(colours_of_text.size(), c.titrations);
    std::set<std::string> colours;
    for (const auto& [text, set] : colours_of_text) {
      EXPECT_EQ(set.size(), 1u) << text;
      colours.insert(set.begin(), set.end());
    }
    EXPECT_EQ(colours.size(), c.titrations);
    ExpectRendersWithin(dir_ / "out" / "fit.svg", dir_);
  }
}

// A model of 25 parameters and 12 outputs: the legend shows every output in a colour of its own
// and every fitted constant, all inside the picture, which renders with nothing outside it.
TEST_F(PlotTest, TwentyFiveParametersAllShowInsideThePicture) {
  std::string model =
      "title = \"1:1 binding followed at twelve wavelengths\"\n"
      "model = \"F1 + F2 + A1*F1*F2 - D1*Ln(F1) - D2*Ln(F2)\"\n"
      "[[species]]\nlabel = \"host\"\ntotal = \"D1\"\n"
      "[[species]]\nlabel = \"guest\"\ntotal = \"D2\"\n"
      "[[parameter]]\nlabel = \"K\"\nvalue = 20000\n";
  std::vector<std::string> names = {"K"};
  for (int w = 0; w < 12; ++w) {
    const std::string nm = std::to_string(400 + 20 * w);
    model += "[[parameter]]\nlabel = \"eps_H_" + nm + "nm\"\nvalue = " + std::to_string(1000 + 500 * w) + "\n";
    model += "[[parameter]]\nlabel = \"eps_HG_" + nm + "nm\"\nvalue = " + std::to_string(15000 - 800 * w) + "\n";
    names.push_back("eps_H_" + nm + "nm");
    names.push_back("eps_HG_" + nm + "nm");
  }
  for (int w = 0; w < 12; ++w)
    model += "[[output]]\nlabel = \"A" + std::to_string(400 + 20 * w) + "\"\nformula = \"A" +
             std::to_string(2 + 2 * w) + "*F1 + A" + std::to_string(3 + 2 * w) + "*A1*F1*F2\"\n";
  model += "[data]\nfile = \"data.csv\"\n";
  std::string design = "host,guest\n";
  for (double g : {0.0, 1e-5, 2e-5, 4e-5, 6e-5, 8e-5, 1e-4, 1.5e-4, 2e-4, 3e-4, 5e-4, 8e-4})
    design += "5e-05," + std::to_string(g) + "\n";
  fs::path path = WithSimulatedData(model, design);
  Write("model.toml", model.replace(model.find("value = 20000"), 13, "value = 8000"));
  const std::string svg = Fit(path);
  const Size size = SvgSize(svg);
  const double font = FontSize(svg, "fitted");
  std::set<std::string> shown;
  for (const Element& t : WithClass(Elements(svg, "text"), "fitted")) {
    EXPECT_TRUE(Inside(TextBox(t, font), size)) << t.text;
    shown.insert(t.text.substr(0, t.text.find(" = ")));
  }
  EXPECT_EQ(shown, std::set<std::string>(names.begin(), names.end()));
  std::set<std::string> colours;
  for (const Element& p : WithClass(Elements(svg, "path"), "curve")) colours.insert(p.attr.at("stroke"));
  EXPECT_EQ(colours.size(), 12u);
  ExpectRendersWithin(dir_ / "out" / "fit.svg", dir_);
}

// The y axis spans the observed and computed values at the fitted points: a point marked N whose
// computed value is nonsense does not stretch it (its observation is still drawn, as a cross),
// and an observation beyond the axis is drawn as a triangle at its edge.
TEST_F(PlotTest, PointsNotFittedDoNotStretchTheYAxis) {
  // P1 adds 10000 to the computed shift: 0 at the fitted points, 1 at the two points marked N.
  std::string model = OneToOne("[[condition]]\nlabel = \"wrong\"\ncolumn = \"W\"\n");
  model.replace(model.find("A3*A1*F1*F2/D1\""), 15, "A3*A1*F1*F2/D1 + 10000*P1\"");
  fs::path path = Write("model.toml", model);
  Write("data.csv",
        "use,H,G,W,delta\nY,0.001,0,0,7.2512\nY,0.001,0.0005,0,7.4208\nN,0.001,0.00075,1,7.49\n"
        "Y,0.001,0.001,0,7.5530\nY,0.001,0.002,0,7.7172\nN,0.001,0.003,1,50\nY,0.001,0.004,0,7.8741\n");
  const std::string svg = Fit(path);
  for (const Element& t : WithClass(Elements(svg, "text"), "ticklabel")) {
    if (!t.attr.count("text-anchor") || t.attr.at("text-anchor") != "end" || t.Number("y") > 400) continue;
    EXPECT_LT(std::fabs(std::stod(t.text) - 7.5), 1.0) << t.text;
  }
  size_t crosses = 0;  // of the point at 7.49; those of the point at 50 and both residuals lie beyond
  for (size_t at = svg.find("l7,7m0,-7l-7,7"); at != std::string::npos; at = svg.find("l7,7m0,-7l-7,7", at + 1))
    ++crosses;
  EXPECT_EQ(crosses, 2u);  // the point's and the legend's
  std::vector<std::string> legend;
  for (const Element& t : WithClass(Elements(svg, "text"), "legend")) legend.push_back(t.text);
  EXPECT_NE(std::find(legend.begin(), legend.end(), "not fitted (N)"), legend.end());
  EXPECT_NE(std::find(legend.begin(), legend.end(), "beyond the axis"), legend.end());
}

// ---- Warnings -----------------------------------------------------------------------------

// A species total that is negative, or positive but at most 1e-200, is taken as 0 by the
// module's own engine: the report and report.json name the species and the data lines. A total
// of exactly 0 (a species left out on purpose, as at the start of a titration) is no warning.
TEST_F(PlotTest, ReportWarnsOfTotalsTheModuleTakesAsZero) {
  struct Case {
    std::string name, guest_total, guest_cells;
    std::string warning;  // "" for none
    std::string lines;
  };
  const std::vector<Case> cases = {
      {"zero at the start", "D2", "0,0.0005,0.001,0.002,0.004", "", ""},
      {"a negative cell", "D2", "0,0.0005,-0.001,0.002,0.004",
       "the total of species 'guest' «D2» is negative at 1 point: line 4 (-0.001); the module takes such a total as "
       "0, so the species is absent there",
       "4"},
      {"a tiny one", "D2", "0,1e-250,0.001,0.002,0.004",
       "the total of species 'guest' «D2» is negative or at most 1e-200 at 1 point: line 3 (1e-250)", "3"},
      {"a formula with a parameter and a condition", "D2*P1 - A4", "0,0.0005,0.001,0.002,0.004",
       "the total of species 'guest' «D2*P1 - A4» is negative at 2 points: line 2 (-0.0006), line 3 (-0.0001)", "2, 3"},
      {"a formula only the module computes", "D2 + 0*F1", "0,0.0005,-0.001,0.002,0.004", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string model = OneToOne(
        "[[parameter]]\nlabel = \"blank\"\nvalue = 0.0006\nadjustable = false\n"
        "[[condition]]\nlabel = \"one\"\n");
    model.replace(model.find("total = \"D2\""), 12, "total = \"" + c.guest_total + "\"");
    fs::path path = Write("model.toml", model);
    std::string data = "H,G,one,delta\n";
    std::istringstream cells(c.guest_cells);
    const double delta[] = {7.25, 7.42, 7.55, 7.72, 7.87};
    int i = 0;
    for (std::string g; std::getline(cells, g, ',');) data += "0.001," + g + ",1," + std::to_string(delta[i++]) + "\n";
    Write("data.csv", data);
    Outcome o = Run({"fit", path.string(), "--engine", "module", "--quiet"});
    ASSERT_EQ(o.status, 0) << o.err;
    Outcome j = Run({"fit", path.string(), "--engine", "module", "--json", "--quiet"});
    ASSERT_EQ(j.status, 0) << j.err;
    if (c.warning.empty()) {
      EXPECT_EQ(o.out.find("Warnings"), std::string::npos) << o.out;
      EXPECT_NE(j.out.find("\"warnings\": [],"), std::string::npos) << j.out;
      continue;
    }
    EXPECT_NE(o.out.find("Warnings (1)\n  " + c.warning), std::string::npos) << o.out;
    EXPECT_NE(j.out.find("{\"kind\": \"total\", \"species\": \"guest\", \"lines\": [" + c.lines + "], \"text\": \"" +
                         c.warning),
              std::string::npos)
        << j.out;
  }
}

// ---- The list functions -------------------------------------------------------------------

// The list functions as cli/README.md explains them, at solved points of a 1:1 titration:
// Bd(1,2), the host bound with the guest, and Ns(1,1), the host in the forms whose terms carry
// A1, are both the complex A1*F1*F2; Bd(1) is the host's mass balance, 0 at a solved point;
// Tt(2) is the guest's total.
TEST_F(PlotTest, ListFunctionsComputeWhatTheReadmeSays) {
  std::string model = OneToOne();
  model = model.substr(0, model.find("[[output]]"));
  for (auto [label, formula] : std::vector<std::pair<std::string, std::string>>{{"complex", "A1*F1*F2"},
                                                                                {"bound", "Bd(1,2)"},
                                                                                {"with_A1", "Ns(1,1)"},
                                                                                {"balance", "Bd(1)"},
                                                                                {"total", "Tt(2)"},
                                                                                {"datum", "D2"}})
    model += "[[output]]\nlabel = \"" + label + "\"\nformula = \"" + formula + "\"\n";
  fs::path path = Write("model.toml", model);
  Write("design.csv", "H,G\n0.001,0\n0.001,0.0005\n0.0008,0.002\n0.0005,0.01\n");
  Outcome o = Run({"simulate", path.string(), "--data", (dir_ / "design.csv").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  std::istringstream in(o.out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "H,G,complex,bound,with_A1,balance,total,datum");
  while (std::getline(in, line)) {
    std::vector<double> v;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) v.push_back(std::stod(cell));
    ASSERT_EQ(v.size(), 8u);
    EXPECT_NEAR(v[3], v[2], 1e-12) << line;
    EXPECT_NEAR(v[4], v[2], 1e-12) << line;
    EXPECT_NEAR(v[5], 0, 1e-12) << line;
    EXPECT_EQ(v[6], v[7]) << line;
  }
}

}  // namespace
