// Random edits of generated dashboards (comments, anchors and aliases, flow
// mappings, block scalars, CR LF line ends, loose text): every edit either
// is refused or keeps the bytes outside the region it rewrites, leaves a
// note that parses with the expected number of widgets, and leaves the
// values of a re-encoded region as they were but for the keys it set.

#include <algorithm>
#include <chrono>
#include <random>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "base/yaml.h"
#include "internal/dashboard/edit.h"
#include "internal/dashboard/edit_test_support.h"
#include "internal/dashboard/parse.h"

namespace zz::dashboard {
namespace {

namespace yaml = base::yaml;

// Draws one element by remainder, so `v` must not be empty: a size of 0 would divide by zero. The
// result refers into `v`.
template <class T>
const T& pick(std::mt19937& rng, const std::vector<T>& v) {
  return v[rng() % v.size()];
}

// Builds a front matter that parses as a dashboard. Up to two extras come before the settings and
// perhaps one after, so an edit of `dashboard` that disturbed its neighbours would show on either
// side.
std::string frontMatter(std::mt19937& rng) {
  const std::vector<std::string> titles = {"title: Week\n", "title: 'Week: one'  # quoted\n", "title: \"W\"\n", ""};
  const std::vector<std::string> settings = {
      "dashboard:\n  columns: 12\n  refresh: 5m\n",
      "dashboard:\n    # four-space settings\n    columns: 6\n    allowHosts:\n    - feed.example.com\n",
      "dashboard: {columns: 6, refresh: 10m}  # flow\n",
      "dashboard:\n",
      "dashboard:\n  allowHosts: [feed.example.com, api.example.com:8443]\n",
      "",
  };
  std::vector<std::string> extras = {
      "tags: [a, b]\n",
      "base: &b 12\ncopy: *b\n",
      "notes: |\n  a literal\n    indented\n",
      "# a comment\n",
      "empty:\n",
      "when: 2024-05-01\n",
      "folded: >-\n  one\n  two\n",
  };
  std::shuffle(extras.begin(), extras.end(), rng);  // each at most once: keys stay unique
  std::string out = "---\n" + pick(rng, titles) + "type: dashboard\n";
  std::size_t next = 0;
  for (int i = static_cast<int>(rng() % 3); i > 0; --i) out += extras[next++];
  out += pick(rng, settings);
  if (rng() % 2) out += extras[next++];
  return out + "---\n";
}

// The id follows from the number, so blocks of one note never share one. The second body holds a
// backtick fence indented by four blanks, which must not close the block even when the outer fence
// is three backticks too.
std::string widgetBlock(std::mt19937& rng, int id) {
  const std::string name = "w" + std::to_string(id);
  const std::vector<std::string> bodies = {
      "id: " + name + "\ntype: text\nmarkdown: hi\n",
      "# a text widget\nid: " + name +
          "\ntype: text\nmarkdown: |\n    Code:\n\n    ```js\n    x = 1\n    ```\nspan: 4\n",
      "id: " + name + "  # the id\ntype: stat\nsource:\n    kind: vault.checklist   # items\n    show: open\nrows: 2\n",
      "id: " + name + "\ntype: chart\nsource: {kind: vault.metrics, metric: notes_modified_daily, range: 14d}\n",
      "id: " + name + "\ntype: text\nmarkdown: >+\n  folded\n  text\n\ntitle: 'A: title'\n",
      "id: " + name + "\ntype: list\nsource:\n  kind: inline\n  rows:\n  - {title: a}\n  - title: b\n    note: c\n",
  };
  const std::vector<std::string> fences = {"```", "~~~", "````"};
  const std::string fence = pick(rng, fences);
  return fence + "widget\n" + pick(rng, bodies) + fence + "\n";
}

// Returns a note with zero to five widgets and reports that number in `widgets`. Loose words make
// edits such as Reorder refuse the note.
std::string generate(std::mt19937& rng, int& widgets) {
  std::string note = frontMatter(rng);
  widgets = static_cast<int>(rng() % 6);
  for (int i = 0; i < widgets; ++i) {
    if (rng() % 3 == 0) note += "\n";
    if (rng() % 9 == 0) note += "loose words\n";
    note += widgetBlock(rng, i);
  }
  // Done only with a widget present, so the break lost is the one after a closing fence, not the
  // one after the front matter. It has to come before the CR LF step, or a lone CR would stay at
  // the end.
  if (widgets > 0 && rng() % 5 == 0) note.pop_back();  // the last line without a line break
  if (rng() % 4 == 0) {
    std::string crlf;
    for (char c : note) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    note = crlf;
  }
  return note;
}

// The value a YAML text holds, or null when it does not read.
Json valueOf(std::string_view text) {
  auto doc = yaml::Parse(text);
  if (!doc || doc->root < 0) return nullptr;
  auto v = yaml::ToJson(*doc, doc->root);
  return v ? *v : Json(nullptr);
}

// Removes the value at `path`, which must not be empty. A missing step on the way leaves `v`
// alone, so one path can be dropped from both sides even when only one has it. {"span"} skips the
// loop and erases from the top level.
void drop(Json& v, const std::vector<std::string>& path) {
  Json* at = &v;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (!at->is_object() || !at->contains(path[i])) return;
    at = &(*at)[path[i]];
  }
  if (at->is_object()) at->erase(path.back());
}

// Each round generates a note, applies one random edit and checks the result against the region
// that edit may touch. The seed is fixed, but the loop stops by the clock, so the number of rounds
// depends on the machine.
TEST(DashboardEditFuzz, EditsKeepTheirPromises) {
  const unsigned seed = 20250612;
  std::mt19937 rng(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  long iteration = 0, applied = 0;
  constexpr std::size_t kPyYAMLSamples = 3000;
  std::vector<testing::yamlPair> pyyaml;
  while (std::chrono::steady_clock::now() < deadline) {
    ++iteration;
    int count = 0;
    const std::string note = generate(rng, count);
    auto parsed = Parse(note);
    ASSERT_TRUE(parsed) << note;
    const Dashboard& d = **parsed;
    std::vector<std::string> ids;
    for (const Widget& w : d.Widgets) ids.push_back(w.ID);
    const std::string trace = "seed " + std::to_string(seed) + " iteration " + std::to_string(iteration) + "\n" + note;

    // The edit, the region it may rewrite and what it may change there.
    Result<std::string> out = std::string();
    // The defaults let the whole note change and expect the same number of widgets. A case narrows
    // them or sets `front`, which has its own check below.
    std::size_t begin = 0, end = note.size(), widgets = d.Widgets.size();
    bool front = false, body = false;
    std::vector<std::vector<std::string>> changed;
    const Widget* target = ids.empty() ? nullptr : &d.Widgets[rng() % ids.size()];
    switch (rng() % 7) {
      case 0: {
        std::vector<std::string> order = ids;
        std::shuffle(order.begin(), order.end(), rng);
        out = Reorder(note, order);
        if (!d.Widgets.empty()) begin = d.Widgets.front().Start, end = d.Widgets.back().End;
        break;
      }
      case 1:
        if (!target) continue;
        out = SetLayout(note, target->ID, 1 + static_cast<int>(rng() % 24), 1 + static_cast<int>(rng() % 12));
        begin = target->bodyStart, end = target->bodyEnd, body = true;
        changed = {{"span"}, {"rows"}};
        break;
      case 2:
        if (!target) continue;
        out = RemoveWidget(note, target->ID);
        // Removal may take one line break after the block as well; the min keeps the region inside
        // the note when the block comes last.
        begin = target->Start, end = std::min(note.size(), target->End + 1), widgets -= 1;
        break;
      case 3: {
        const bool existing = target && rng() % 2;
        const std::string id = existing ? target->ID : "added";
        // The anchor is passed even for an existing id, where it must have no effect: the region
        // is then the target's body.
        const Widget* anchor = target && rng() % 2 ? target : nullptr;
        out = UpsertWidgetAfter(note, "id: " + id + "\ntype: text\nmarkdown: new\n", anchor ? anchor->ID : "");
        if (existing) {
          begin = target->bodyStart, end = target->bodyEnd;
        } else {
          begin = end = anchor ? anchor->End : note.size();  // nothing but separators and the block go in
          widgets += 1;
        }
        break;
      }
      case 4: {
        const std::vector<std::string> values = {"5m", "off", "", "1H", "59s", "90s", "2h30m"};
        out = SetRefresh(note, pick(rng, values));
        front = true, changed = {{"dashboard"}};
        break;
      }
      case 5: {
        const std::vector<std::string> urls = {"https://news.example.com/rss", "https://feed.example.com/x",
                                               "https://api.example.com:8443/v1"};
        // The block itself is not put into the note; only its host matters. Some settings variants
        // already allow two of these hosts, and then nothing needs adding.
        out = EnsureAllowHostsForYAML(note, "id: web\ntype: list\nsource:\n  kind: web.rss\n  url: " + pick(rng, urls),
                                      EditOriginHumanUI);
        front = true, changed = {{"dashboard"}};
        break;
      }
      default: {
        out = setDashboardSetting(note, "scope", rng() % 2 ? "day" : "");
        front = true, changed = {{"dashboard"}};
        break;
      }
    }
    if (!out) continue;  // refused: nothing to write
    ++applied;
    const std::string& o = *out;
    // A sample of the re-encoded regions goes to PyYAML as well.
    auto forPyYAML = [&](std::string before, std::string after) {
      if (pyyaml.size() >= kPyYAMLSamples) return;
      std::vector<std::string> dotted;
      for (const auto& p : changed) dotted.push_back(fmt::format("{}", fmt::join(p, ".")));
      pyyaml.push_back({"iteration " + std::to_string(iteration), std::move(before), std::move(after), dotted});
    };
    auto again = Parse(o);
    ASSERT_TRUE(again) << trace << "\n=> " << o;
    ASSERT_EQ((*again)->Widgets.size(), widgets) << trace << "\n=> " << o;
    if (front) {
      const FrontSplit before = splitFront(note), after = splitFront(o);
      ASSERT_EQ(o.substr(after.bodyOffset), note.substr(before.bodyOffset)) << trace << "\n=> " << o;
      Json a = valueOf(before.front), b = valueOf(after.front);
      // The whole `dashboard` value is dropped on both sides, since an edit may create it or turn
      // a null into a mapping. Comparing values rather than bytes lets CR LF become LF.
      for (const auto& p : changed) drop(a, p), drop(b, p);
      ASSERT_EQ(DumpJson(a), DumpJson(b)) << trace << "\n=> " << o;
      forPyYAML(std::string(before.front), std::string(after.front));
      continue;
    }
    ASSERT_EQ(o.substr(0, begin), note.substr(0, begin)) << trace << "\n=> " << o;
    const std::string tail = note.substr(end);
    if (end < note.size()) {
      ASSERT_TRUE(base::HasSuffix(o, tail)) << trace << "\n=> " << o;
    }
    if (body) {
      Json a = valueOf(note.substr(begin, end - begin));
      // The new region's length comes from what surrounds it. With 50 bytes before it, a tail of
      // 120 and a result of 210, it is 210 - 120 - 50 = 40 bytes long.
      Json b = valueOf(o.substr(begin, o.size() - tail.size() - begin));
      for (const auto& p : changed) drop(a, p), drop(b, p);
      ASSERT_EQ(DumpJson(a), DumpJson(b)) << trace << "\n=> " << o;
      forPyYAML(note.substr(begin, end - begin), o.substr(begin, o.size() - tail.size() - begin));
    }
  }
  testing::checkWithPyYAML(pyyaml);
  RecordProperty("iterations", static_cast<int>(iteration));
  RecordProperty("applied", static_cast<int>(applied));
  RecordProperty("pyyaml", static_cast<int>(pyyaml.size()));
  // Fails a run in which so many edits are refused that the checks above see little. Rounds
  // skipped for lack of a widget count against the quarter too.
  EXPECT_GT(applied, iteration / 4);
}

}  // namespace
}  // namespace zz::dashboard
