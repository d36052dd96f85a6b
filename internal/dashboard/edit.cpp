/*
 * Turns a dashboard note into a new text with one change made: widget blocks moved, resized,
 * added, replaced or removed, or a setting in the front matter changed. Block edits parse the note
 * and then cut and join its text at the byte offsets the parse found, so what lies outside the
 * change is carried over as it stands. YAML in the front matter or in a resized block is changed
 * through an editor over its nodes. The changed note has its blocks counted again, and an
 * unexpected number refuses the edit. Offsets fit only the text they were parsed from, so a
 * further edit must start from the returned note.
 */
#include "internal/dashboard/edit.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "base/duration.h"
#include "base/text.h"
#include "base/yaml.h"
#include "internal/dashboard/hosts.h"
#include "internal/dashboard/parse.h"
#include "internal/dashboard/schema.h"
#include "internal/dashboard/serviceurl.h"

namespace zz::dashboard {

namespace {

namespace yaml = base::yaml;

constexpr int kMaxSpan = 24;
constexpr int kMaxRows = 12;
constexpr std::size_t kMaxWidgets = 40;
// Measured on the block's text as passed in, before a final line break is added.
constexpr std::size_t kMaxBlockBytes = 65536;
constexpr int kMinRefreshSeconds = 60;
// Content lines of a block scalar in a widget body start at least this far
// in, so none of them can read as a fence line (up to three blanks).
constexpr int kFenceSafeIndent = 4;

// The id is quoted into the message, so the caller sees which one was not found.
Error noWidget(std::string_view id) { return Error::Because(ErrNoWidget, Quote(id)); }

Error frontNotMapping() {
  return Error(ErrNotDashboard).WrapAs(std::string(ErrNotDashboard.text) + ": frontmatter is not a YAML mapping");
}

Error settingsNotMapping() { return invalidWidget("dashboard settings must be a mapping"); }

std::string_view lineWithoutCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Whether some line of the text reads as a fence line.
bool hasFenceLine(std::string_view text) {
  // The bound includes the text's size, so an empty last line is looked at as well before the loop
  // ends.
  for (std::size_t pos = 0; pos <= text.size();) {
    const std::size_t nl = text.find('\n', pos);
    const std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (parseFenceLine(lineWithoutCR(line)).fence) return true;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return false;
}

// The widget blocks the note holds, for the check every edit makes of its
// own result.
std::size_t blockCount(std::string_view note) { return findWidgetFences(note, splitFront(note).bodyOffset).size(); }

// Last step of an edit. A change that would swallow, split or open a block alters the count, and
// the caller then gets an error instead of a damaged note.
Result<std::string> expectBlocks(std::string out, std::size_t want) {
  const std::size_t got = blockCount(out);
  if (got != want) {
    return invalidWidget(fmt::format("the edit would leave {} widget blocks where {} were expected", got, want));
  }
  return out;
}

// The widget points into the dashboard's own list, so the two travel together and the pointer is
// good only while the dashboard is held.
struct found {
  std::shared_ptr<Dashboard> dashboard;
  const Widget* widget = nullptr;
};

// Gives the first widget with the id, or the parse's own error when the note can't be read as a
// dashboard.
Result<found> findWidget(std::string_view note, std::string_view id) {
  found f;
  f.dashboard = TRY(Parse(note));
  for (const Widget& w : f.dashboard->Widgets) {
    if (w.ID == id) {
      f.widget = &w;
      return f;
    }
  }
  return noWidget(id);
}

// The view points into the note, and the widget must come from a parse of that same text.
std::string_view blockText(std::string_view note, const Widget& w) { return note.substr(w.Start, w.End - w.Start); }

std::string_view blockBody(std::string_view note, const Widget& w) {
  return note.substr(w.bodyStart, w.bodyEnd - w.bodyStart);
}

// The fence that closes the widget's block: its opening character, as
// many times as it opened with.
std::string closingFence(std::string_view note, const Widget& w) {
  // Reads the opening line again to learn the fence character and its length: a block opened with
  // five tildes needs five to close it.
  const std::size_t nl = note.find('\n', w.Start);
  const std::string_view line =
      note.substr(w.Start, nl == std::string_view::npos ? std::string_view::npos : nl - w.Start);
  const FenceLine f = parseFenceLine(lineWithoutCR(line));
  // Falls back to three backticks when the first line does not read as a fence.
  return f.fence ? std::string(f.run, f.ch) : std::string("```");
}

// The block's text as it may stand anywhere in a note: closed by its own
// fence and ending with a line break.
std::string closedBlock(std::string_view note, const Widget& w) {
  std::string t(blockText(note, w));
  if (!t.empty() && t.back() != '\n') t += '\n';
  if (!w.closed) t += closingFence(note, w) + "\n";
  return t;
}

// Replaces what stands between the fences and leaves the opening line alone. A closed block keeps
// its closing line and all that follows; an unclosed one has nothing to keep after the body and
// gets a closing fence.
std::string spliceBlockBody(std::string_view note, const Widget& w, std::string_view body) {
  std::string out(note.substr(0, w.bodyStart));
  // The opening fence may be the note's last line with no break after it; the body would otherwise
  // join that line.
  if (out.empty() || out.back() != '\n') out += '\n';
  out += body;
  if (w.closed) {
    out += note.substr(w.bodyEnd);
  } else {
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += closingFence(note, w) + "\n";
  }
  return out;
}

// Puts blocks[k] where widget k stood and copies the text between blocks unchanged, so text stays
// in place while blocks move around it. Needs at least one widget, the widgets in note order and
// one block for each.
std::string replaceBlocks(std::string_view note, const std::vector<Widget>& widgets,
                          const std::vector<std::string>& blocks) {
  std::string out(note.substr(0, widgets.front().Start));
  for (std::size_t k = 0; k < widgets.size(); ++k) {
    out += blocks[k];
    const std::size_t gapEnd = k + 1 < widgets.size() ? widgets[k + 1].Start : note.size();
    out += note.substr(widgets[k].End, gapEnd - widgets[k].End);
  }
  return out;
}

// ---- YAML nodes ----

bool isNullOrEmpty(const yaml::Node& n) {
  // Only a plain, untagged scalar counts as null. A quoted "" or "null" is a string the user
  // wrote, and ensureChild refuses to replace it.
  return n.kind == yaml::Kind::kScalar && n.style == yaml::Style::kPlain && n.tag.empty() &&
         (n.text.empty() || n.text == "~" || n.text == "null" || n.text == "Null" || n.text == "NULL");
}

// The value of the first pair whose key is `key` and whose value has the
// kind; a null or empty value is replaced by a new one, and a missing pair
// appended. Any other value refuses the edit: a second pair of the key
// would leave invalid YAML.
Result<int> ensureChild(yaml::Editor& e, int parent, std::string_view key, yaml::Kind kind) {
  const yaml::NewValue fresh = kind == yaml::Kind::kMapping ? yaml::NewValue::Mapping() : yaml::NewValue::Sequence();
  const int pair = e.findPair(parent, key);
  // The new value's node index is returned, so callers can go on to fill it.
  if (pair < 0) return e.appendPair(parent, key, fresh);
  const int value = e.valueOf(parent, static_cast<std::size_t>(pair));
  const yaml::Node& v = e.doc().at(value);
  if (v.kind == kind) return value;
  // "dashboard:" with nothing after it lands here and becomes an empty mapping or sequence.
  if (isNullOrEmpty(v)) return e.setValue(parent, static_cast<std::size_t>(pair), fresh);
  return settingsNotMapping();
}

Result<int> ensureChildMapping(yaml::Editor& e, int parent, std::string_view key) {
  return ensureChild(e, parent, key, yaml::Kind::kMapping);
}

Result<int> ensureChildSequence(yaml::Editor& e, int parent, std::string_view key) {
  return ensureChild(e, parent, key, yaml::Kind::kSequence);
}

// Changes the value in place when the key exists, so the pair keeps its position; otherwise the
// pair goes to the end.
void upsertMappingScalar(yaml::Editor& e, int mapping, std::string_view key, const yaml::NewValue& value) {
  const int pair = e.findPair(mapping, key);
  if (pair >= 0) {
    e.setValue(mapping, static_cast<std::size_t>(pair), value);
  } else {
    e.appendPair(mapping, key, value);
  }
}

void deleteMappingKey(yaml::Editor& e, int mapping, std::string_view key) {
  // Looks the key up again after each removal, because the indexes shift, and goes on until no
  // pair of that key is left.
  for (int pair; (pair = e.findPair(mapping, key)) >= 0;) e.removePair(mapping, static_cast<std::size_t>(pair));
}

// The front matter as an editor over a mapping.
Result<yaml::Editor> openFront(std::string_view front) {
  auto e = yaml::Editor::Open(front);
  // Text that doesn't parse, an empty document and a root that is a list or scalar all give the
  // same error, so callers can rely on a mapping at the root.
  if (!e || e->root() < 0 || e->doc().at(e->root()).kind != yaml::Kind::kMapping) return frontNotMapping();
  return std::move(*e);
}

Result<std::string> setDashboardSettingNode(std::string_view front, std::string_view key, std::string_view value) {
  yaml::Editor e = TRY(openFront(front));
  const int settings = TRY(ensureChildMapping(e, e.root(), "dashboard"));
  // Both "off" and an empty value are stored as no key at all.
  if (value.empty() || value == "off") {
    deleteMappingKey(e, settings, key);
  } else {
    upsertMappingScalar(e, settings, key, yaml::NewValue::String(std::string(value)));
  }
  return e.Emit();
}

Result<std::string> appendAllowHostNode(std::string_view front, std::string_view host) {
  yaml::Editor e = TRY(openFront(front));
  const int settings = TRY(ensureChildMapping(e, e.root(), "dashboard"));
  // The list is made when missing. The host is appended without a look for duplicates, so the
  // caller has to check that first.
  const int list = TRY(ensureChildSequence(e, settings, "allowHosts"));
  e.appendItem(list, yaml::NewValue::String(std::string(host)));
  return e.Emit();
}

// The note with its front matter replaced: both fence lines become "---"
// and "\n"; the body after the closing line stays byte for byte, and so
// does a byte-order mark the note starts with.
Result<std::string> withFront(std::string_view note, const std::function<Result<std::string>(std::string_view)>& edit) {
  const FrontSplit split = splitFront(note);
  if (!split.found) return ErrNotDashboard;
  const std::string encoded = TRY(edit(split.front));
  // The mark is taken from the note and put before the new opening fence.
  const std::string_view bom = note.starts_with("\xEF\xBB\xBF") ? note.substr(0, 3) : std::string_view();
  return std::string(bom) + "---\n" + encoded + "---\n" + std::string(note.substr(split.bodyOffset));
}

// Sets both keys in the block's own mapping and leaves its other pairs to the editor. The result
// must again be fit to stand between fences.
Result<std::string> setBlockKeys(std::string_view body, int span, int rows) {
  auto e = yaml::Editor::Open(body);
  if (!e || e->root() < 0 || e->doc().at(e->root()).kind != yaml::Kind::kMapping) {
    return invalidWidget("widget block is not a YAML mapping");
  }
  for (const auto& [key, value] : {std::pair<std::string_view, int>{"span", span}, {"rows", rows}}) {
    bool set = false;
    const int root = e->root();
    // Goes through all pairs instead of stopping at the first, so a key that occurs twice gets the
    // same number in both places. Only a key that was never seen is appended.
    for (std::size_t p = 0; p < e->pairCount(root); ++p) {
      const yaml::Node& k = e->doc().at(e->doc().keyIndex(root, p));
      if (k.kind == yaml::Kind::kScalar && k.text == key) {
        e->setValue(root, p, yaml::NewValue::Int(value));
        set = true;
      }
    }
    if (!set) e->appendPair(root, key, yaml::NewValue::Int(value));
  }
  auto out = e->Emit(yaml::EmitOptions{kFenceSafeIndent});
  if (!out) return invalidWidget(yamlMessage(out.error()));
  // The indent covers block scalars only, so the finished text is searched once more for a line
  // that would close the block early.
  if (hasFenceLine(*out)) return invalidWidget("a widget block cannot contain a fence line");
  return std::move(*out);
}

struct checkedBlock {
  std::string text;  // what gets written
  // Empty when the block's id is missing or not a string.
  std::string id;
};

Result<checkedBlock> checkWidgetBlock(std::string_view block) {
  if (block.size() > kMaxBlockBytes) return invalidWidget("widget block is too large");
  checkedBlock c;
  c.text = std::string(block);
  // The closing fence is written directly after this text and needs a line of its own.
  if (c.text.empty() || c.text.back() != '\n') c.text += '\n';
  // Decoding and validation come before the search for fences, so a malformed block is reported as
  // such.
  const Json decoded = TRY(decodeBlock(c.text));
  TRY(validateWidget(decoded));
  for (std::size_t pos = 0; pos < c.text.size();) {
    // A break is always found, because the text was made to end with one above.
    const std::size_t nl = c.text.find('\n', pos);
    std::string_view line = std::string_view(c.text).substr(pos, nl - pos);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Such a line would end the block in the note and turn the rest of its YAML into loose text.
    if (parseFenceLine(line).fence) return invalidWidget("a widget block cannot contain a fence line");
    pos = nl + 1;
  }
  if (auto it = decoded.find("id"); it != decoded.end() && it->is_string()) c.id = it->get<std::string>();
  return c;
}

// Leaves a blank line between the note and the block: "a" gets two breaks, "a\n" one and "a\n\n"
// none.
std::string appendBlock(std::string_view note, std::string_view block) {
  std::string out(note);
  if (base::HasSuffix(note, "\n\n")) {
  } else if (base::HasSuffix(note, "\n")) {
    out += '\n';
  } else {
    out += "\n\n";
  }
  out += block;
  return out;
}

// Makes sure a blank line stands before the new block, and one after it when more text follows.
// Breaks that are already there are used and not doubled.
std::string insertBlockAfter(std::string_view note, std::string_view block, const Widget& w) {
  std::string head(note.substr(0, w.End));
  if (w.End == 0 || note[w.End - 1] != '\n') head += '\n';
  if (head.size() < 2 || !base::HasSuffix(head, "\n\n")) head += '\n';
  std::string tail(note.substr(w.End));
  if (!tail.empty() && tail.front() != '\n') tail.insert(0, "\n");
  return head + std::string(block) + tail;
}

// The host[:port] of a block's web source; none for another block.
Result<std::string> webHostPortFromBlock(std::string_view block) {
  auto decoded = decodeBlock(block);
  // A block that can't be decoded has no host to offer and is not an error here; the same goes for
  // one without a usable source or kind.
  if (!decoded) return std::string();
  auto source = decoded->find("source");
  if (source == decoded->end() || !source->is_object()) return std::string();
  auto kind = source->find("kind");
  if (kind == source->end() || !kind->is_string()) return std::string();
  const std::string& k = kind->get_ref<const std::string&>();
  if (k != "web.json" && k != "web.csv" && k != "web.rss") return std::string();
  auto url = source->find("url");
  // A missing or non-text url becomes empty text and goes through the same URL check as any other.
  const std::string text = url != source->end() && url->is_string() ? url->get<std::string>() : std::string();
  return TRY(validateServiceHTTPSURL(text)).hostPort;
}

}  // namespace

// Fails when the note has text outside its widgets, naming only the first such piece with its
// line. Reordering and resizing call this before they touch the note.
Result<> Dashboard::layoutLocked() const {
  if (Loose.empty()) return {};
  const dashboard::Loose& l = Loose.front();
  return Error(ErrLooseText)
      .WrapAs(fmt::format("{} (line {}: {}); move it into a text widget or delete it in Source first",
                          ErrLooseText.text, l.Line, Quote(l.Text)));
}

Result<std::string> Reorder(std::string_view note, const std::vector<std::string>& ids) {
  const auto d = TRY(Parse(note));
  TRY(d->layoutLocked());
  const std::vector<Widget>& widgets = d->Widgets;
  if (ids.size() != widgets.size()) {
    return Errorf("reorder needs all {} widget ids, got {}", widgets.size(), ids.size());
  }
  if (widgets.empty()) return std::string(note);
  // Maps each id to its block's position in the note; the ids given by the caller are then read
  // slot by slot.
  std::map<std::string, std::size_t, std::less<>> byID;
  for (std::size_t k = 0; k < widgets.size(); ++k) byID[widgets[k].ID] = k;  // a later block of an id wins
  std::vector<bool> taken(widgets.size(), false);
  std::vector<std::string> blocks;
  for (std::size_t slot = 0; slot < ids.size(); ++slot) {
    auto it = byID.find(ids[slot]);
    // The counts are equal and no block may be taken twice, so passing this for all ids means that
    // each block is used exactly once. With ids a, b, b the second b stops here.
    if (it == byID.end() || taken[it->second]) {
      return Errorf(ErrNoWidget, "{} (each id once)", Quote(ids[slot]));
    }
    taken[it->second] = true;
    // A block that moves is closed and ends its line, so it never runs
    // into what follows it in its new place.
    const Widget& w = widgets[it->second];
    // A block that keeps its slot is copied byte for byte, even when it is the unclosed last one.
    blocks.push_back(it->second == slot ? std::string(blockText(note, w)) : closedBlock(note, w));
  }
  return expectBlocks(replaceBlocks(note, widgets, blocks), widgets.size());
}

Result<std::string> SetLayout(std::string_view note, std::string_view id, int span, int rows) {
  const found f = TRY(findWidget(note, id));
  TRY(f.dashboard->layoutLocked());
  // The fixed limits refuse the edit, whereas a span within them but wider than this dashboard is
  // cut to its column count: span 20 on 12 columns is written as 12.
  if (span < 1 || span > kMaxSpan || rows < 1 || rows > kMaxRows) {
    return invalidWidget(fmt::format("span must be 1 to {} and rows 1 to {}", kMaxSpan, kMaxRows));
  }
  const std::string body = TRY(setBlockKeys(blockBody(note, *f.widget), std::min(span, f.dashboard->Columns), rows));
  return expectBlocks(spliceBlockBody(note, *f.widget, body), f.dashboard->Widgets.size());
}

Result<std::string> UpsertWidget(std::string_view note, std::string_view block) {
  return UpsertWidgetAfter(note, block, "");
}

Result<std::string> UpsertWidgetAfter(std::string_view note, std::string_view block, std::string_view anchor) {
  const auto d = TRY(Parse(note));
  const checkedBlock c = TRY(checkWidgetBlock(block));
  const std::size_t count = d->Widgets.size();
  for (const Widget& w : d->Widgets) {
    // A known id means replacement where the block stands: the anchor is ignored, the count stays
    // the same and the widget limit below does not apply.
    if (w.ID == c.id) return expectBlocks(spliceBlockBody(note, w, c.text), count);
  }
  if (count >= kMaxWidgets) return invalidWidget(fmt::format("a dashboard holds at most {} widgets", kMaxWidgets));
  // No line of the checked text reads as a fence, so three backticks are enough to enclose it.
  const std::string made = "```widget\n" + c.text + "```\n";
  if (anchor.empty()) return expectBlocks(appendBlock(note, made), count + 1);
  for (const Widget& w : d->Widgets) {
    if (w.ID == anchor) return expectBlocks(insertBlockAfter(note, made, w), count + 1);
  }
  // An anchor that isn't in the note is an error and does not fall back to appending.
  return noWidget(anchor);
}

Result<std::string> RemoveWidget(std::string_view note, std::string_view id) {
  const found f = TRY(findWidget(note, id));
  std::size_t end = f.widget->End;
  // Takes one line break after the block along, so the blank lines above and below it don't add up
  // to a wider gap.
  if (end < note.size() && note[end] == '\n') ++end;
  std::string out(note.substr(0, f.widget->Start));
  out += note.substr(end);
  return expectBlocks(std::move(out), f.dashboard->Widgets.size() - 1);
}

Result<std::string> EnsureAllowHostsForYAML(std::string_view note, std::string_view block, EditOrigin origin) {
  // Any other origin is refused before the block or the note is looked at.
  if (origin != EditOriginHumanUI) return invalidWidget("allowHosts auto-sync requires EditOriginHumanUI");
  const std::string host = TRY(webHostPortFromBlock(block));
  // Blocks without a web source need no entry, so the note goes back unchanged.
  if (host.empty()) return std::string(note);
  const auto d = TRY(Parse(note));
  // A note with parse problems is left alone, and a host that the list already covers is not added
  // again.
  if (!d->Problems.empty() || HostMatchesAllowList(host, d->AllowHosts)) return std::string(note);
  const std::string out =
      TRY(withFront(note, [&](std::string_view front) { return appendAllowHostNode(front, host); }));
  return expectBlocks(out, d->Widgets.size());
}

Result<std::string> SetRefresh(std::string_view note, std::string_view value) {
  const auto d = TRY(Parse(note));
  // The trimmed, lower-case form is both checked and stored, so " 5M " is written as "5m".
  const std::string v = base::ToLower(base::TrimSpace(value));
  // Empty and "off" skip the duration check, since they remove the setting. The limit itself is
  // allowed: 60s passes and 59s is refused.
  if (!v.empty() && v != "off") {
    auto duration = ParseDuration(v);
    if (!duration || *duration < std::chrono::seconds(kMinRefreshSeconds)) {
      return invalidWidget(
          fmt::format("refresh must be off or a duration of at least {}s, such as 5m", kMinRefreshSeconds));
    }
  }
  const std::string out =
      TRY(withFront(note, [&](std::string_view front) { return setDashboardSettingNode(front, "refresh", v); }));
  return expectBlocks(out, d->Widgets.size());
}

// Writes any key as text without checking its value, which is left to the caller. The blocks are
// counted before the edit, and no full parse is made.
Result<std::string> setDashboardSetting(std::string_view note, std::string_view key, std::string_view value) {
  const std::size_t blocks = blockCount(note);
  const std::string out =
      TRY(withFront(note, [&](std::string_view front) { return setDashboardSettingNode(front, key, value); }));
  return expectBlocks(out, blocks);
}

}  // namespace zz::dashboard
