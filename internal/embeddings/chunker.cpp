/*
 * Turns a note body into chunks in narrowing steps: headings outside code fences split it into
 * sections, and blank lines split sections into paragraphs. A short section becomes one chunk. In
 * a longer one, over-long paragraphs are first cut into overlapping windows, and the pieces are
 * then packed into chunks. ChunkNoteWithContext drives this and finally numbers the chunks and
 * adds the front-matter prefix, which therefore never counts toward a length limit. Sections hold
 * views into the body, so it must outlive them; paragraphs own their text.
 */
#include "internal/embeddings/chunker.h"

#include <re2/re2.h>

#include <cstdint>
#include <utility>

#include "base/text.h"

namespace zz::embeddings {

namespace {

constexpr std::size_t kSectionLimit = 2000;  // one chunk per section up to this; longer paragraphs are cut
constexpr std::size_t kWindow = 1200;        // length of each window of an over-long paragraph
constexpr std::size_t kWindowStep = 1000;    // consecutive windows share 200 code points
constexpr std::size_t kPackTarget = 1200;    // paragraphs are packed while the total stays at or below
constexpr std::size_t kCarryLimit = 200;     // a packed chunk's last paragraph up to this opens the next
constexpr std::size_t kStringLimit = 200;    // front-matter strings are cut to this

struct noteSection {
  std::string heading;
  int startLine = 1;
  std::vector<std::string_view> lines;
};

struct paragraph {
  int startLine = 0;
  int endLine = 0;
  std::string text;
  std::size_t runes = 0;
};

// Compiled once, on first use, and never deleted, so it stays usable while other static objects
// are destroyed.
const RE2& headingPattern() {
  static const RE2* re = [] {
    RE2::Options o;
    // Bytes, not UTF-8: a title may hold any bytes, only '#', blank and tab
    // matter to the pattern.
    o.set_encoding(RE2::Options::EncodingLatin1);
    return new RE2(R"(^(#{1,6})[ \t]+(.+?)[ \t]*$)", o);
  }();
  return *re;
}

// The title is a view into line. Its lazy match leaves trailing blanks to the pattern's end, so "#
// Y  " gives level 1 and "Y"; seven '#' fail because a blank must follow the sixth at the latest.
// On failure neither output is written.
bool matchHeading(std::string_view line, int* level, std::string_view* title) {
  if (line.empty() || line[0] != '#') return false;
  re2::StringPiece hashes, t;
  if (!RE2::FullMatch(re2::StringPiece(line.data(), line.size()), headingPattern(), &hashes, &t)) return false;
  if (level) *level = static_cast<int>(hashes.size());
  if (title) *title = std::string_view(t.data(), t.size());
  return true;
}

// Either marker toggles the fence, so "```" can be closed by "~~~", and indentation is ignored.
bool opensOrClosesFence(std::string_view line) {
  std::string_view t = base::TrimSpace(line);
  return t.starts_with("```") || t.starts_with("~~~");
}

std::vector<noteSection> splitSections(std::string_view body) {
  std::vector<noteSection> sections;
  noteSection cur;
  // Open headings, bottom to top: level and title.
  std::vector<std::pair<int, std::string>> stack;
  bool inFence = false;
  int lineNo = 0;
  std::size_t pos = 0;
  // The <= lets a body ending in a newline yield one last empty line; the break below ends the
  // loop.
  while (pos <= body.size()) {
    std::size_t nl = body.find('\n', pos);
    std::string_view line = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    ++lineNo;
    // Must precede the heading test, so that '#' lines inside a fence stay text. A fence left open
    // keeps the rest of the body in one section.
    if (opensOrClosesFence(line)) inFence = !inFence;
    int level = 0;
    std::string_view title;
    if (inFence || !matchHeading(line, &level, &title)) {
      cur.lines.push_back(line);
    } else {
      // May push a section without lines when the body starts with a heading; sectionChunks drops
      // it.
      sections.push_back(std::move(cur));
      while (!stack.empty() && stack.back().first >= level) stack.pop_back();
      // Headings of the same or a deeper level are gone by now. After "# A" and "### B", a "## C"
      // removes B and keeps A, giving "A > C".
      stack.emplace_back(level, std::string(title));
      cur = noteSection{};
      for (std::size_t i = 0; i < stack.size(); ++i) {
        if (i > 0) cur.heading += " > ";
        cur.heading += stack[i].second;
      }
      cur.startLine = lineNo;
      cur.lines.push_back(line);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  sections.push_back(std::move(cur));
  return sections;
}

std::vector<paragraph> splitParagraphs(const noteSection& s) {
  std::vector<paragraph> out;
  paragraph cur;
  bool open = false;
  // Does nothing when no paragraph is open, so runs of blank lines and the final call are
  // harmless.
  auto close = [&] {
    if (!open) return;
    cur.runes = base::RuneCount(cur.text);
    out.push_back(std::move(cur));
    cur = paragraph{};
    open = false;
  };
  for (std::size_t i = 0; i < s.lines.size(); ++i) {
    std::string_view line = s.lines[i];
    if (base::TrimSpace(line).empty()) {
      close();
      continue;
    }
    int n = s.startLine + static_cast<int>(i);
    if (!open) {
      cur.startLine = n;
      open = true;
    } else {
      cur.text += '\n';
    }
    cur.text.append(line);
    cur.endLine = n;
  }
  close();
  return out;
}

// Needs at least one paragraph, for front and back. Index is set later, once all sections are
// done.
NoteChunk buildChunk(const std::vector<const paragraph*>& ps, const std::string& heading) {
  NoteChunk c;
  c.Heading = heading;
  for (std::size_t i = 0; i < ps.size(); ++i) {
    if (i > 0) c.Content += "\n\n";
    c.Content += ps[i]->text;
  }
  c.StartLine = ps.front()->startLine;
  c.EndLine = ps.back()->endLine;
  return c;
}

// Windows of kWindow code points every kWindowStep, the last one ending at
// the paragraph's end. Bytes that do not decode become U+FFFD.
std::vector<paragraph> windows(const paragraph& p) {
  std::vector<std::size_t> starts;  // byte offset of every code point, and the end
  std::string valid = base::ToValidUTF8(p.text);
  for (std::size_t i = 0; i < valid.size();) {
    starts.push_back(i);
    std::size_t len = 1;
    base::DecodeRune(valid, i, len);
    i += len;
  }
  std::size_t runes = starts.size();
  // The extra entry makes starts[end] valid when a window reaches the end of the text.
  starts.push_back(valid.size());
  std::vector<paragraph> out;
  // For 5000 code points the windows start at 0, 1000, 2000, 3000 and 4000. The last is 1000 long,
  // and stopping there avoids a further window made only of overlap.
  for (std::size_t off = 0;; off += kWindowStep) {
    std::size_t end = std::min(off + kWindow, runes);
    paragraph w;
    // A window keeps the line range of the whole paragraph, not of its own part.
    w.startLine = p.startLine;
    w.endLine = p.endLine;
    w.text = valid.substr(starts[off], starts[end] - starts[off]);
    w.runes = end - off;
    out.push_back(std::move(w));
    if (end == runes) break;
  }
  return out;
}

// Fills a chunk until the next paragraph would pass the target. With eleven of 190, six make 1140
// and a seventh would make 1330, so the six are emitted and the sixth also opens the next chunk.
// The pointers refer into ps, which must not change meanwhile.
void packParagraphs(const std::vector<paragraph>& ps, const std::string& heading, std::vector<NoteChunk>& out) {
  std::vector<const paragraph*> pending;
  std::size_t total = 0;
  bool carried = false;
  for (const paragraph& p : ps) {
    // A carried paragraph is already in the previous chunk, so alone it must not be emitted again.
    // With 200 carried and 1100 next, the two stay together although 1300 exceeds the target.
    std::size_t fresh = pending.size() - (carried ? 1 : 0);
    if (fresh >= 1 && total + p.runes > kPackTarget) {
      out.push_back(buildChunk(pending, heading));
      const paragraph* last = pending.back();
      pending.clear();
      if (last->runes <= kCarryLimit) {
        pending.push_back(last);
        total = last->runes;
        carried = true;
      } else {
        total = 0;
        carried = false;
      }
    }
    pending.push_back(&p);
    total += p.runes;
  }
  // What remains always includes a paragraph not yet emitted, since one is added right after each
  // carry.
  if (!pending.empty()) out.push_back(buildChunk(pending, heading));
}

// The total leaves out the blank lines between paragraphs: ten of 190 count as 1900 and stay one
// chunk.
void sectionChunks(const noteSection& s, std::vector<NoteChunk>& out) {
  std::vector<paragraph> ps = splitParagraphs(s);
  if (ps.empty()) return;
  std::size_t total = 0;
  for (const paragraph& p : ps) total += p.runes;
  if (total <= kSectionLimit) {
    std::vector<const paragraph*> all;
    for (const paragraph& p : ps) all.push_back(&p);
    out.push_back(buildChunk(all, s.heading));
    return;
  }
  std::vector<paragraph> cut;
  for (paragraph& p : ps) {
    // A paragraph of 1201 to 2000 stays whole even though it exceeds the packing target.
    if (p.runes > kSectionLimit) {
      for (paragraph& w : windows(p)) cut.push_back(std::move(w));
    } else {
      cut.push_back(std::move(p));
    }
  }
  packParagraphs(cut, s.heading, out);
}

}  // namespace

bool isHeadingLine(std::string_view line, std::string_view* title) { return matchHeading(line, nullptr, title); }

std::vector<std::string> frontMatterStringSlice(const Json* value) {
  std::vector<std::string> raw;
  if (value && value->is_string()) {
    raw.push_back(value->get<std::string>());
  } else if (value && value->is_array()) {
    for (const Json& v : *value) {
      if (v.is_string()) raw.push_back(v.get<std::string>());
    }
  }
  std::vector<std::string> out;
  for (const std::string& s : raw) {
    // White space is collapsed before the cut, so runs of blanks do not use up the limit.
    std::string clean(base::TruncateRunes(base::CollapseSpace(s), kStringLimit));
    if (!clean.empty()) out.push_back(std::move(clean));
  }
  return out;
}

std::string frontMatterHeadingPrefix(const FrontMatter& fm) {
  if (fm.empty()) return "";
  auto strings = [&](std::string_view key, std::string_view fallback) {
    auto get = [&](std::string_view k) {
      auto it = fm.find(k);
      return frontMatterStringSlice(it == fm.end() ? nullptr : &it->second);
    };
    std::vector<std::string> v = get(key);
    // The fallback depends on the cleaned values, so an empty course still lets class through.
    if (v.empty() && !fallback.empty()) v = get(fallback);
    return v;
  };
  std::string prefix;
  auto part = [&](std::string_view label, const std::vector<std::string>& members) {
    if (members.empty()) return;
    if (!prefix.empty()) prefix += " | ";
    prefix += label;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) prefix += ", ";
      prefix += members[i];
    }
  };
  part("Student: ", strings("student", "students"));
  part("Course: ", strings("course", "class"));
  part("Status: ", strings("caseload_status", ""));
  return prefix;
}

std::vector<NoteChunk> ChunkNoteWithContext(std::string_view body, const FrontMatter& frontMatter) {
  std::vector<NoteChunk> out;
  if (base::TrimSpace(body).empty()) return out;
  for (const noteSection& s : splitSections(body)) sectionChunks(s, out);
  std::string prefix = frontMatterHeadingPrefix(frontMatter);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Numbered across all sections, hence only after the last one has been cut.
    out[i].Index = static_cast<int>(i);
    if (prefix.empty()) continue;
    out[i].Heading = out[i].Heading.empty() ? prefix : prefix + " > " + out[i].Heading;
  }
  return out;
}

}  // namespace zz::embeddings
