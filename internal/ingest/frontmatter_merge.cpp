/*
 * Builds and edits the YAML front matter of clip notes. SpliceClipFrontMatter cuts a note into
 * block and body, mergeIntoBlock changes the block through a yaml::Editor, and the body is put
 * back behind the result. A note without an opening line, or with a blank block, gets its block
 * from plainUpdateBlock instead. Tags pass through sanitizeTags on these paths, while
 * marshalOrderedFrontMatter, used for new notes, cleans nothing and expects its caller to have
 * done so.
 */
#include "internal/ingest/frontmatter_merge.h"

#include "base/json.h"
#include "base/text.h"
#include "base/yaml.h"
#include "internal/ingest/format.h"

namespace zz::ingest {

namespace yaml = base::yaml;

namespace {

constexpr std::string_view kNotAMapping = "frontmatter is not a YAML mapping";

Json tagsJson(const std::vector<std::string>& tags) {
  Json arr = Json::array();
  for (const auto& t : tags) arr.push_back(t);
  return arr;
}

// The block the writer makes for a note that had none: keys in byte order,
// lists four spaces under their key.
Result<std::string> plainUpdateBlock(const std::string& clipped, const std::vector<std::string>& tags) {
  Json updates = Json::object();
  updates["clipped"] = clipped;
  // Without tags the key is left out rather than written as an empty list.
  if (!tags.empty()) updates["tags"] = tagsJson(tags);
  return yaml::EmitBlock(updates, yaml::BlockStyle{.indent = 4, .sortKeys = true});
}

// The string items of a `tags` list; other values give none.
std::vector<std::string> blockTags(const yaml::Document& doc, int mapping) {
  std::vector<std::string> out;
  for (std::size_t p = 0; p < doc.pairCount(mapping); ++p) {
    const yaml::Node& k = doc.resolve(doc.keyIndex(mapping, p));
    if (k.kind != yaml::Kind::kScalar || k.text != "tags") continue;
    const yaml::Node& v = doc.resolve(doc.valueIndex(mapping, p));
    // A scalar such as `tags: a` counts as no tags, so a merge that brings new tags replaces it
    // with a list.
    if (v.kind != yaml::Kind::kSequence) return out;
    for (int c : v.children) {
      auto j = yaml::ToJson(doc, c);
      // An unquoted 1 is a number, not a string; it is skipped here and so disappears when the
      // list is rewritten.
      if (j && j->is_string()) out.push_back(j->get<std::string>());
    }
    return out;
  }
  return out;
}

// The mapping's pair whose key text is exactly `key`, or -1.
int pairOf(const yaml::Editor& e, int mapping, std::string_view key) {
  for (std::size_t p = 0; p < e.pairCount(mapping); ++p) {
    const yaml::Node& k = e.doc().resolve(e.doc().keyIndex(mapping, p));
    if (k.kind == yaml::Kind::kScalar && k.text == key) return static_cast<int>(p);
  }
  return -1;
}

Result<std::string> mergeIntoBlock(std::string_view block, const std::string& clipped,
                                   const std::vector<std::string>& given) {
  auto editor = yaml::Editor::Open(block);
  if (!editor) return editor.error();
  const int root = editor->root();
  // No root node means the block holds no YAML value. A blank block can be filled afresh, but one
  // with comments would lose them, so it is refused.
  if (root < 0) {
    if (!base::TrimSpace(block).empty()) return Error(std::string(kNotAMapping));
    return plainUpdateBlock(clipped, given.empty() ? given : sanitizeTags(given));
  }
  if (editor->doc().at(root).kind != yaml::Kind::kMapping) return Error(std::string(kNotAMapping));
  // The old tags have to be read before any edit, because setting the new sequence below replaces
  // the list they come from.
  const std::vector<std::string> tags = mergeTags(blockTags(editor->doc(), root), given);

  // Met keys keep their place; the others follow the last pair in byte
  // order ("clipped" before "tags").
  const int clippedPair = pairOf(*editor, root, "clipped");
  // Both positions are looked up before the first edit. They stay valid because replacing a value
  // moves no pair and new pairs go last.
  const int tagsPair = pairOf(*editor, root, "tags");
  // Expects an empty sequence: `tags` already holds the old items as well as the new ones.
  auto putTags = [&](int seq) {
    for (const auto& t : tags) editor->appendItem(seq, yaml::NewValue::String(t));
  };
  if (clippedPair >= 0) {
    editor->setValueKeepingComment(root, static_cast<std::size_t>(clippedPair), yaml::NewValue::String(clipped));
  }
  // When the merge yields no tags, an existing `tags` value stays exactly as it was.
  if (!tags.empty() && tagsPair >= 0) {
    putTags(editor->setValueKeepingComment(root, static_cast<std::size_t>(tagsPair), yaml::NewValue::Sequence()));
  }
  if (clippedPair < 0) editor->appendPair(root, "clipped", yaml::NewValue::String(clipped));
  if (!tags.empty() && tagsPair < 0) putTags(editor->appendPair(root, "tags", yaml::NewValue::Sequence()));
  return editor->Emit();
}

}  // namespace

// Strip first, then trim: a trailing line break becomes a space, which trimming afterwards
// removes.
std::string sanitizeScalar(std::string_view s) { return std::string(base::TrimSpace(base::stripControlChars(s))); }

std::vector<std::string> sanitizeTags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  out.reserve(tags.size());
  for (const auto& raw : tags) {
    std::string t = sanitizeScalar(raw);
    // Trimmed again because "# a" leaves " a" once the sign is gone. One sign is dropped, so "##a"
    // becomes "#a".
    if (!t.empty() && t.front() == '#') t = std::string(base::TrimSpace(std::string_view(t).substr(1)));
    // Compared after cleaning, so "#x" and " x " count as the same tag.
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> mergeTags(const std::vector<std::string>& old, const std::vector<std::string>& add) {
  std::vector<std::string> all = old;
  all.insert(all.end(), add.begin(), add.end());
  return sanitizeTags(all);
}

Result<std::string> SpliceClipFrontMatter(std::string_view note, std::string_view clippedTime,
                                          const std::vector<std::string>& tags) {
  const std::string clipped = sanitizeScalar(clippedTime);
  const std::string text = crlfToLF(note);
  constexpr std::string_view kOpen = "---\n";
  // The match is exact: a note starting with a blank line or with "--- " counts as having no front
  // matter and gets a block in front.
  if (std::string_view(text).substr(0, kOpen.size()) != kOpen) {
    const std::string block = TRY(plainUpdateBlock(clipped, tags.empty() ? tags : sanitizeTags(tags)));
    return "---\n" + block + "---\n" + text;
  }
  const std::string_view after = std::string_view(text).substr(kOpen.size());
  std::string_view block, rest;
  // The first closing line wins; later "---" lines belong to the body. For "a: 1\n---\nbody" the
  // block is "a: 1" and the rest "body", the 5 being the length of "\n---\n".
  if (const std::size_t end = after.find("\n---\n"); end != std::string_view::npos) {
    block = after.substr(0, end);
    rest = after.substr(end + 5);
  } else if (base::HasSuffix(after, "\n---")) {
    // The closing line ends the note without a line feed, so `rest` stays empty; the result does
    // end with one.
    block = after.substr(0, after.size() - 4);
  } else {
    return Error("malformed frontmatter block");
  }
  const std::string newBlock = TRY(mergeIntoBlock(block, clipped, tags));
  std::string out;
  // The extra 8 bytes are the two "---\n" lines.
  out.reserve(newBlock.size() + rest.size() + 8);
  out += "---\n";
  out += newBlock;
  // The new block has to end with a line feed, or these dashes would join its last line.
  out += "---\n";
  out += rest;
  return out;
}

Result<std::string> marshalOrderedFrontMatter(const std::vector<FrontMatterPair>& pairs) {
  Json m = Json::object();
  for (const auto& p : pairs) {
    // A list wins over a text when a pair has both, and a key given twice keeps its later
    // non-empty value.
    if (!p.list.empty()) {
      m[p.key] = tagsJson(p.list);
    } else if (!p.text.empty()) {
      m[p.key] = p.text;
    }
  }
  return yaml::EmitBlock(m, yaml::BlockStyle{.indent = 2});
}

}  // namespace zz::ingest
