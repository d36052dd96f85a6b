// Plain-text renderings of the models: words and values only, one pass each.
#include <algorithm>

#include "base/text.h"
#include "internal/interchange/model/model.h"

namespace zz::interchange::model {

namespace {

// Runs are joined with nothing between them, because a change of formatting can fall inside a
// word.
void appendParagraphText(std::string& out, const Paragraph& p) {
  for (const auto& r : p.runs) out += r.text;
}

}  // namespace

std::string Document::PlainText() const {
  std::string out;
  bool any = false;
  // Starts a line by ending the one before it, and the last newline is added after the loop. A
  // lone empty paragraph therefore gives "\n", while a document that starts no line gives an empty
  // text.
  auto line = [&]() {
    if (any) out.push_back('\n');
    any = true;
  };
  for (const Block& b : blocks) {
    if (b.kind == kBlockParagraph && b.paragraph) {
      line();
      appendParagraphText(out, *b.paragraph);
    } else if (b.kind == kBlockTable && b.table) {
      for (const auto& row : b.table->rows) {
        line();
        // A table row is one line: tabs separate cells, and spaces join the paragraphs inside a
        // cell, so a cell cannot break the row.
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
          if (c > 0) out.push_back('\t');
          const auto& paras = row.cells[c].paragraphs;
          for (std::size_t p = 0; p < paras.size(); ++p) {
            if (p > 0) out.push_back(' ');
            appendParagraphText(out, paras[p]);
          }
        }
      }
    } else if (b.kind == kBlockOpaque && b.opaque && !b.opaque->text.empty()) {
      // What a text box or a table of contents shows, a line per paragraph.
      std::string_view text = b.opaque->text;
      // The condition includes the end of the text, so a trailing newline yields one more, empty
      // line: "a\n" gives "a" and then "". Stepping to nl + 1 passes the size and ends the loop.
      for (std::size_t at = 0; at <= text.size();) {
        auto nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        line();
        out.append(text.substr(at, nl - at));
        at = nl + 1;
      }
    }
  }
  if (any) out.push_back('\n');
  return out;
}

std::string Deck::PlainText() const {
  std::string out;
  for (std::size_t s = 0; s < slides.size(); ++s) {
    const Slide& slide = slides[s];
    if (s > 0) out.push_back('\n');
    out += "## Slide " + std::to_string(s + 1) + "\n";
    for (const auto& el : slide.elements) {
      if (el.kind != "textBox") continue;
      for (const auto& p : el.paragraphs) {
        // Comparing sizes tells whether the paragraph had any text; one without text adds no line
        // here, unlike in a document.
        auto before = out.size();
        appendParagraphText(out, p);
        if (out.size() != before) out.push_back('\n');
      }
    }
    auto notes = base::TrimSpace(slide.notes);
    if (!notes.empty()) {
      out.append(notes);
      out.push_back('\n');
    }
  }
  return out;
}

std::string Workbook::PlainText() const {
  std::string out;
  // Small keys are sorted in place of the cells, which are const here and larger; index leads back
  // to the cell.
  struct Key {
    std::int64_t row, col;
    std::size_t index;
  };
  std::vector<Key> keys;
  std::size_t cells = 0;
  for (const Sheet& sheet : sheets) cells += sheet.cells.size();
  out.reserve(cells * 8);
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    const Sheet& sheet = sheets[s];
    if (s > 0) out.push_back('\n');
    out += "## " + sheet.name + "\n";
    keys.clear();
    keys.reserve(sheet.cells.size());
    for (std::size_t i = 0; i < sheet.cells.size(); ++i) {
      // A reference that cannot be split gets row 0 and column 0 and sorts ahead of the rest.
      auto split = SplitA1(sheet.cells[i].ref);
      keys.push_back(Key{split ? split->row : 0, split ? split->col : 0, i});
    }
    auto before = [](const Key& a, const Key& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; };
    // Readers list cells row by row, so the sort is usually a check.
    if (!std::is_sorted(keys.begin(), keys.end(), before)) std::sort(keys.begin(), keys.end(), before);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // Gaps are not filled: A1 and C1 are one tab apart, and rows 1 and 3 one newline apart.
      if (i > 0) out.push_back(keys[i].row == keys[i - 1].row ? '\t' : '\n');
      sheet.cells[keys[i].index].value.AppendText(out);
    }
    if (!keys.empty()) out.push_back('\n');
  }
  return out;
}

}  // namespace zz::interchange::model
