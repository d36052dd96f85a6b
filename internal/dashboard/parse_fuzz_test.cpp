// Random mutations of generated dashboards: Parse never fails on a note
// with a valid front matter, never crashes, and every widget's byte ranges
// lie inside the note, in order, with Start < bodyStart <= bodyEnd <= End.

#include <chrono>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "internal/dashboard/parse.h"

namespace zz::dashboard {
namespace {

// Builds a note from a front matter Parse accepts plus 0 to 11 random pieces. The pieces mix whole
// widgets with an opening that has no closing, a widget fence nested in a longer one, CRLF lines
// and a tab-indented fence, so neighbouring pieces can swallow or cut each other.
std::string generate(std::mt19937& rng) {
  static const char* pieces[] = {
      "```widget\nid: a\ntype: text\nmarkdown: hi\n```\n",
      "~~~widget\nid: s\ntype: stat\nsource: {kind: inline, rows: [{value: 1}]}\n~~~\n",
      "````\n```widget\n````\n",
      "# Heading\n",
      "some loose text that is fairly long and goes on \xC3\xA9\xE2\x80\xA6 for a while\n",
      "\n",
      "```widget\nid: b\ntype: chart\nsource:\n  kind: vault.notes\n  groupBy: {field: date, by: week}\n```\n",
      "   ```widget\r\nid: c\r\ntype: links\r\nlinks: [{label: x}]\r\n```\r\n",
      "```widget\n",
      "\t```\n",
  };
  std::string note = "---\ntype: dashboard\ndashboard:\n  columns: 6\n---\n";
  const int n = static_cast<int>(rng() % 12);
  for (int i = 0; i < n; ++i) note += pieces[rng() % (sizeof pieces / sizeof *pieces)];
  return note;
}

// Makes 1 to 8 single-spot edits behind the front matter. The search starts at offset 4 to skip
// the opening line and so finds the closing one; touching anything before head could make Parse
// fail rightly. An empty body gets no edits.
void mutate(std::string& note, std::mt19937& rng) {
  static const std::string alphabet = "`~-: \n\r\t#[]{}&*!|>'\"ab\xC3\xA9widget";
  const std::size_t head = note.find("---\n", 4) + 4;  // keep the front matter
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < edits && note.size() > head; ++i) {
    // The position may equal the size: an insert then appends, while erase and overwrite skip it.
    // Edits work on bytes, so they can split a UTF-8 character.
    const std::size_t at = head + rng() % (note.size() - head + 1);
    switch (rng() % 3) {
      case 0: note.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      case 1:
        if (at < note.size()) note.erase(at, 1 + rng() % 4);
        break;
      default:
        if (at < note.size()) note[at] = alphabet[rng() % alphabet.size()];
    }
  }
}

// The seed is fixed but the clock ends the loop, so faster machines get further through the same
// sequence; seed and iteration in a message identify the failing note.
TEST(DashboardParseFuzz, RangesStayInsideTheNote) {
  const unsigned seed = 20240501;
  std::mt19937 rng(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  long iteration = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    ++iteration;
    std::string note = generate(rng);
    mutate(note, rng);
    auto d = Parse(note);
    ASSERT_TRUE(d) << "seed " << seed << " iteration " << iteration << ": " << d.error().Message();
    std::size_t previousEnd = 0;
    for (const Widget& w : (*d)->Widgets) {
      ASSERT_LE(previousEnd, w.Start) << "seed " << seed << " iteration " << iteration;
      ASSERT_LT(w.Start, w.bodyStart) << "seed " << seed << " iteration " << iteration;
      ASSERT_LE(w.bodyStart, w.bodyEnd) << "seed " << seed << " iteration " << iteration;
      ASSERT_LE(w.bodyEnd, w.End) << "seed " << seed << " iteration " << iteration;
      ASSERT_LE(w.End, note.size()) << "seed " << seed << " iteration " << iteration;
      previousEnd = w.End;
    }
    // 83 is the 80-byte cut plus the three UTF-8 bytes of "…".
    for (const Loose& l : (*d)->Loose) ASSERT_LE(l.Text.size(), 83u);
  }
  RecordProperty("iterations", static_cast<int>(iteration));
}

}  // namespace
}  // namespace zz::dashboard
