/*
 * Splits the body of word/document.xml into blocks with ids and builds a new body from a list of
 * edits. ReadEditable decodes the part into a tree and turns each body child into a paragraph, a
 * table, an image or a locked block with a text preview. WriteEdits tokenizes the part for byte
 * spans instead, copies kept blocks verbatim and sends new ones through the DOCX writer. The two
 * meet only in the ids, which are positions in the body, so WriteEdits must get the same bytes
 * that ReadEditable saw.
 */
#include "internal/interchange/ooxml/docx_edit.h"

#include <functional>
#include <set>

#include "base/text.h"
#include "internal/interchange/ooxml/docx.h"

namespace zz::interchange::ooxml {

namespace {

constexpr std::string_view kMainNS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// "w:body" gives "body"; a name without a colon comes back whole. The result is a view into the
// argument.
std::string_view localOf(std::string_view raw) {
  auto colon = raw.find(':');
  return colon == std::string_view::npos ? raw : raw.substr(colon + 1);
}

struct rawSpan {
  std::string local;
  // Byte offsets into the scanned text, end exclusive: from the "<" of the start tag to just past
  // the end tag.
  std::size_t start = 0, end = 0;
};

// For an ordinary body, bodyStart lies just past its start tag and bodyEnd at the "<" of its end
// tag. The order of spans is what block ids index, so nothing may be added to it that
// parseBodyNodes leaves out, or the reverse.
struct bodyScan {
  std::size_t bodyStart = 0, bodyEnd = 0;
  std::vector<rawSpan> spans;
  std::optional<rawSpan> sectPr;
  bool standardPrefixes = false;
  NSDecls rootDecls;  // the root's namespace declarations
  // A body written as one empty element: its tag, to become a start and an
  // end tag around new content.
  std::optional<rawSpan> emptyBody;
  // With its prefix, as the part wrote it, so that the end tag made for an empty body matches.
  std::string bodyName;
};

// Tracks nesting by depth alone: the root is 1, the body 2 and its blocks 3, while deeper tokens
// only move the counter. This relies on an end token for every element, self-closing ones
// included; otherwise the depth would drift.
Result<bodyScan> scanBody(std::string_view xml) {
  bodyScan scan;
  int depth = 0;
  bool found = false, done = false;
  std::optional<rawSpan> open;
  bool rOk = false, wOk = false;
  auto r = newStrictXMLDecoder(xml).Tokenize([&](const XMLToken& t) {
    if (t.kind == XMLToken::StartElement) {
      ++depth;
      if (depth == 1) {
        for (const auto& [name, value] : *t.attrs) {
          if (name == "xmlns:r") rOk = value == kOfficeRelNS;
          if (name == "xmlns:w") wOk = value == kMainNS;
          if (name == "xmlns") scan.rootDecls[""] = std::string(value);
          if (name.substr(0, 6) == "xmlns:") scan.rootDecls[std::string(name.substr(6))] = std::string(value);
        }
      } else if (depth == 2 && !found && localOf(t.name) == "body") {
        found = true;
        scan.bodyStart = t.end;
        scan.bodyName = std::string(t.name);
        if (t.selfClosing) {
          scan.emptyBody = rawSpan{"body", t.start, t.end};
          scan.bodyEnd = t.end;
          // Keeps the end token of this same tag from overwriting bodyEnd below.
          done = true;
        }
      } else if (depth == 3 && found && !done) {
        open = rawSpan{std::string(localOf(t.name)), t.start, 0};
      }
    } else if (t.kind == XMLToken::EndElement) {
      // The depth is compared before it is lowered, so an end token sees the same number as its
      // start token did.
      if (depth == 3 && open && found && !done) {
        open->end = t.end;
        if (open->local == "sectPr") {
          scan.sectPr = *open;
        } else {
          scan.spans.push_back(*open);
        }
        open.reset();
      } else if (depth == 2 && found && !done) {
        scan.bodyEnd = t.start;
        done = true;
      }
      --depth;
    }
    return true;
  });
  if (!r) return sentinelErrorf(ErrNotOOXML, "invalid word/document.xml: {}", r.error().Message());
  if (!found || (scan.bodyStart == 0 || scan.bodyEnd == 0)) {
    return sentinelError(ErrNotOOXML, "word/document.xml has no body");
  }
  scan.standardPrefixes = rOk && wOk;
  return scan;
}

// The body's children but the section properties, from the strict decode.
Result<std::vector<const rawXMLNode*>> parseBodyNodes(const rawXMLTree& tree) {
  const rawXMLNode* body = tree.root.child("body");
  if (!body) return sentinelError(ErrNotOOXML, "word/document.xml has no body");
  // These point into the tree, which must outlive the list.
  std::vector<const rawXMLNode*> out;
  for (const auto& c : body->children) {
    // Leaving out sectPr here, as scanBody does, keeps the positions in both lists equal.
    if (c.local() != "sectPr") out.push_back(&c);
  }
  return out;
}

// The tokenizer behind the scan is the strict decoder's own parser (same
// refusals, matching end tags checked), so a part that scans is a part that
// decodes, and both see the same body children: WriteEdits trusts its spans
// after the one pass, and ReadEditable takes what it needs from the tree.
const std::set<std::string_view>& paragraphChildren() {
  static const std::set<std::string_view> s = {"pPr", "r", "hyperlink", "bookmarkStart", "bookmarkEnd", "proofErr"};
  return s;
}
// An element missing from this list locks the whole paragraph, so additions belong here only if
// parsing and writing a run preserve them.
const std::set<std::string_view>& runChildren() {
  static const std::set<std::string_view> s = {"rPr", "t", "tab", "br", "lastRenderedPageBreak"};
  return s;
}

// Gives the reason of the first child, in document order, that keeps a run from being edited, or
// "" when there is none. The checks on br and rPr must come before the list lookup, which accepts
// both names.
std::string runLock(const rawXMLNode& r) {
  for (const auto& c : r.children) {
    auto n = c.local();
    if (n == "fldChar" || n == "instrText") return "field";
    if (n == "drawing" || n == "pict" || n == "object") return "drawing";
    if (n == "br" && base::EqualFold(c.attr("type"), "page")) return "pageBreak";
    if (n == "rPr" && c.hasChild("rStyle")) return "other";
    if (!runChildren().count(n)) return "other";
  }
  return "";
}

std::string paragraphLock(const rawXMLNode& p) {
  for (const auto& c : p.children) {
    auto n = c.local();
    if (n == "ins" || n == "del" || n == "moveFrom" || n == "moveTo") return "trackedChange";
    if (n == "fldSimple") return "field";
    if (n == "sdt") return "contentControl";
    // A section break: rewriting the paragraph would merge two sections.
    if (n == "pPr" && c.hasChild("sectPr")) return "other";
    // A link may hold runs only; a bookmark inside it, say, locks the paragraph although one
    // beside it does not.
    if (n == "hyperlink") {
      for (const auto& h : c.children) {
        if (h.local() != "r") return "other";
        if (auto why = runLock(h); !why.empty()) return why;
      }
      continue;
    }
    if (n == "r") {
      if (auto why = runLock(c); !why.empty()) return why;
      continue;
    }
    if (!paragraphChildren().count(n)) return "other";
  }
  return "";
}

// Flattens a locked block into one line for display, deleted text included. Each paragraph end
// adds a space, so a table with cells "A" and "B" collects "A B " and is trimmed to "A B".
std::string plainText(const rawXMLNode& node) {
  std::string out;
  std::function<void(const rawXMLNode&)> walk = [&](const rawXMLNode& n) {
    auto l = n.local();
    if (l == "t" || l == "delText") out += n.text;
    if (l == "tab") out += " ";
    for (const auto& c : n.children) walk(c);
    if (l == "p" && !out.empty()) out += " ";
  };
  walk(node);
  return std::string(base::TrimSpace(out));
}

// Finds the image of a paragraph that shows one drawing and nothing else. Text, a break or a
// second drawing gives nothing, and the paragraph then goes through the ordinary lock checks.
std::optional<model::InlineImage> imageOnly(docxReadCtx& ctx, const rawXMLNode& p) {
  const rawXMLNode* drawing = nullptr;
  for (const auto& c : p.children) {
    auto n = c.local();
    if (n == "pPr" || n == "proofErr" || n == "bookmarkStart" || n == "bookmarkEnd") continue;
    if (n != "r") return std::nullopt;
    for (const auto& rc : c.children) {
      auto rn = rc.local();
      if (rn == "rPr" || rn == "lastRenderedPageBreak") continue;
      if (rn != "drawing" || drawing) return std::nullopt;
      drawing = &rc;
    }
  }
  if (!drawing) return std::nullopt;
  auto block = parseDrawingNode(ctx, *drawing);
  if (block.kind != "image" || !block.image) return std::nullopt;
  return block.image;
}

// A table stays editable only while its cells hold plain, unlocked paragraphs. A nested table, a
// merged cell or a cell paragraph with a drawing locks all of it.
bool tableLock(const rawXMLNode& tbl) {
  for (const auto& tr : tbl.children) {
    if (tr.local() != "tr") continue;
    for (const auto& tc : tr.children) {
      if (tc.local() != "tc") continue;
      for (const auto& c : tc.children) {
        if (c.local() == "p") {
          if (!paragraphLock(c).empty()) return true;
        } else if (c.local() == "tcPr") {
          // An explicit span of 1 merges nothing and is let through.
          if (const rawXMLNode* span = c.child("gridSpan"); span && span->attr("val") != "1") return true;
          if (c.hasChild("vMerge")) return true;
        } else {
          return true;
        }
      }
    }
  }
  return false;
}

Result<EditBlock> editBlockFor(docxReadCtx& ctx, const rawXMLNode& node, bool standard) {
  EditBlock b;
  auto locked = [&](const char* reason) {
    b.Locked = reason;
    b.Text = plainText(node);
    return b;
  };
  auto n = node.local();
  if (n == "p") {
    // Must come before paragraphLock, which would report any drawing as a lock. It also precedes
    // the prefix check, so images are shown even where new blocks cannot be written.
    if (auto img = imageOnly(ctx, node)) {
      b.Image = std::move(img);
      return b;
    }
    if (auto why = paragraphLock(node); !why.empty()) return locked(why.c_str());
    if (!standard) return locked("other");
    auto blocks = TRY(parseParagraphNode(ctx, node));
    // One body child has one id, so a paragraph that parses into several blocks cannot be offered
    // for editing.
    if (blocks.size() == 1 && blocks[0].paragraph) {
      b.Paragraph = std::move(blocks[0].paragraph);
      return b;
    }
    return locked("other");
  }
  if (n == "sdt") return locked("contentControl");
  if (n == "tbl") {
    if (tableLock(node) || !standard) return locked("complexTable");
    b.Table = TRY(parseTableNode(ctx, node));
    return b;
  }
  return locked("other");
}

// "b" and a decimal position that writes back to exactly the id.
std::optional<std::size_t> keptSpan(std::string_view id, std::size_t count) {
  if (id.size() < 2 || id[0] != 'b') return std::nullopt;
  auto n = parseInt(id.substr(1));
  // Comparing with the rebuilt id refuses other spellings of a number, such as "b07" or "b-0".
  // With 12 spans "b11" is the last one accepted.
  if (!n || *n < 0 || "b" + std::to_string(*n) != id || static_cast<std::size_t>(*n) >= count) return std::nullopt;
  return static_cast<std::size_t>(*n);
}

}  // namespace

Result<EditableDocument> ReadEditable(std::string_view data, const Caps& caps) {
  auto pkg = TRY(Open(data, caps));
  if (!pkg.Has("word/document.xml")) return sentinelError(ErrNotOOXML, "missing word/document.xml");
  auto xml = pkg.Part("word/document.xml");
  auto tree = newStrictXMLDecoder(xml).Decode();
  if (!tree) return sentinelErrorf(ErrNotOOXML, "invalid word/document.xml: {}", tree.error().Message());
  auto nodes = TRY(parseBodyNodes(*tree));
  bool standard = false, rOk = false, wOk = false;
  for (const auto& a : tree->root.attrs) {
    if (a.prefix() == "xmlns" && a.local() == "r") rOk = a.value == kOfficeRelNS;
    if (a.prefix() == "xmlns" && a.local() == "w") wOk = a.value == kMainNS;
  }
  standard = rOk && wOk;
  docxReadCtx ctx = TRY(newDocxReadCtx(pkg));
  // Has to be set before the first block is parsed, and to the very text the tree was decoded
  // from.
  ctx.part = xml;
  EditableDocument doc;
  doc.Styles = parseDocStyles(pkg.Part("word/styles.xml"));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    auto block = TRY(editBlockFor(ctx, *nodes[i], standard));
    // Counts body children without the section properties: a paragraph, a table and a sectPr give
    // b0 and b1.
    block.ID = "b" + std::to_string(i);
    doc.Blocks.push_back(std::move(block));
  }
  return doc;
}

// The edits are the whole new body in order: a block not named is dropped, one named twice is
// copied twice, and an empty list leaves just the section properties. An error returns before any
// bytes are produced, since all changes go to a local package.
Result<std::string> WriteEdits(std::string_view data, const std::vector<BlockEdit>& edits, const Caps& caps) {
  auto pkg = TRY(Open(data, caps));
  if (!pkg.Has("word/document.xml")) return sentinelError(ErrNotOOXML, "missing word/document.xml");
  std::string_view xml = pkg.Part("word/document.xml");
  auto scan = TRY(scanBody(xml));
  auto existing = TRY(parseRelationships(pkg.Part("word/_rels/document.xml.rels")));
  // Kept blocks still refer to every relationship, hyperlinks included.
  docxWriteCtx ctx;
  for (const auto& [id, rel] : existing) {
    ctx.usedID.insert(id);
    ctx.rels.push_back(rel);
  }
  ctx.numberingKinds = parseNumberingKinds(pkg.Part("word/numbering.xml"));
  ctx.styleLists = parseStyleLists(pkg.Part("word/styles.xml"), pkg.Part("word/numbering.xml"), ctx.numberingKinds);
  ctx.inScope = scan.rootDecls;
  auto ids = smallestNumberingIDs(ctx.numberingKinds);
  bool defaultUsed = false, wroteNew = false;
  // The fallbacks 1 and 2 are the bulleted and numbered lists of fixedNumberingXML, which is added
  // below if one of them is used.
  ctx.bulletNumID = ids.bullet.empty() ? "1" : ids.bullet;
  ctx.orderedNumID = ids.ordered.empty() ? "2" : ids.ordered;
  // Notes whether a new paragraph really needs a fallback list. One whose style already gives the
  // same kind is written without numbering and needs none.
  auto noteList = [&](const model::Paragraph& p) {
    if (p.listKind.empty()) return;
    if (auto st = ctx.styleLists.find(p.styleId); st != ctx.styleLists.end() && st->second.kind == p.listKind) return;
    if ((p.listKind == "ordered" ? ids.ordered : ids.bullet).empty()) defaultUsed = true;
  };

  // The new part is built in one buffer: the bytes before the body's
  // content, the kept spans and new blocks, then the rest of the part.
  std::string content;
  content.reserve(xml.size() + 4096);
  if (scan.emptyBody) {
    // <w:body/> becomes a start and an end tag around the new content.
    std::string_view tag = xml.substr(scan.emptyBody->start, scan.emptyBody->end - scan.emptyBody->start);
    content.append(xml.substr(0, scan.emptyBody->start));
    // Splits at the last slash, because attribute values such as namespace URIs may hold earlier
    // ones: "<w:body/>" gives "<w:body" and ">".
    content.append(tag.substr(0, tag.rfind('/')));
    content.append(tag.substr(tag.rfind('/') + 1));
  } else {
    content.append(xml.substr(0, scan.bodyStart));
  }
  for (const auto& e : edits) {
    // KeepID takes precedence when an edit carries a block as well.
    if (!e.KeepID.empty()) {
      auto at = keptSpan(e.KeepID, scan.spans.size());
      if (!at) return sentinelErrorf(ErrEditMismatch, "unknown block {}", Quote(e.KeepID));
      const rawSpan& s = scan.spans[*at];
      content.append(xml.substr(s.start, s.end - s.start));
      continue;
    }
    if (!e.Block) continue;
    // Asked only for new blocks, which are written with fixed prefixes; keeping, moving and
    // dropping blocks works in any file.
    if (!scan.standardPrefixes) return sentinelError(ErrEditMismatch, "this file uses non-standard XML prefixes");
    const model::Block& b = *e.Block;
    if (b.kind == model::kBlockTable) {
      if (!b.table || b.table->rows.empty()) return sentinelError(ErrEditMismatch, "table block without rows");
      // A copy, because the edits are const and the list kinds are cleared before writing.
      model::Table t = *b.table;
      for (auto& row : t.rows) {
        for (auto& cell : row.cells) {
          for (auto& p : cell.paragraphs) p.listKind.clear();  // table cells hold plain paragraphs
        }
      }
      writeTableXML(content, ctx, t);
    } else if (b.kind == model::kBlockParagraph) {
      if (!b.paragraph) return sentinelError(ErrEditMismatch, "paragraph block without a paragraph");
      noteList(*b.paragraph);
      writeParagraphXML(content, ctx, *b.paragraph);
    } else {
      return sentinelErrorf(ErrEditMismatch, "cannot create a {} block", b.kind);
    }
    wroteNew = true;
  }
  // The block writers return nothing and leave their first failure in the context, so it must be
  // checked before the content is used.
  if (ctx.failure) return *ctx.failure;
  // The section properties have no id, so no edit can drop them; they go back after the last
  // block.
  if (scan.sectPr) content.append(xml.substr(scan.sectPr->start, scan.sectPr->end - scan.sectPr->start));
  if (scan.emptyBody) {
    content += "</" + scan.bodyName + ">";
    content.append(xml.substr(scan.emptyBody->end));
  } else {
    content.append(xml.substr(scan.bodyEnd));
  }
  // xml views the text being replaced here, so neither it nor the scan's offsets may be used from
  // this point on.
  pkg.Parts["word/document.xml"] = std::move(content);
  if (wroteNew) {
    if (defaultUsed) {
      // Replacing an existing numbering part would break the lists that kept blocks refer to, so
      // the edit is refused instead.
      if (pkg.Has("word/numbering.xml")) {
        return sentinelError(ErrEditMismatch, "a new list needs numbering this file does not define");
      }
      pkg.Parts["word/numbering.xml"] = fixedNumberingXML();
      ctx.ensureInternalRel(kRelTypeNumbering, "numbering.xml");
      ensureDocxContentTypes(pkg);
    }
    // Comes after ensureInternalRel, or the new numbering relationship would be lost. Without new
    // blocks the relationships part stays as it was.
    pkg.Parts["word/_rels/document.xml.rels"] = ctx.marshalRels();
  }
  return pkg.Bytes(caps);
}

void to_json(Json& j, const EditBlock& v) {
  j = Json::object();
  j["id"] = v.ID;
  if (v.Paragraph) j["paragraph"] = *v.Paragraph;
  if (v.Table) j["table"] = *v.Table;
  if (v.Image) j["image"] = *v.Image;
  if (!v.Locked.empty()) j["locked"] = v.Locked;
  if (!v.Text.empty()) j["text"] = v.Text;
}

void to_json(Json& j, const EditableDocument& v) {
  j = Json::object();
  if (v.Blocks.empty()) {
    // No blocks gives null, not an empty array.
    j["blocks"] = nullptr;
  } else {
    j["blocks"] = v.Blocks;
  }
  if (!v.Styles.empty()) j["styles"] = v.Styles;
}

void to_json(Json& j, const BlockEdit& v) {
  j = Json::object();
  if (!v.KeepID.empty()) j["keepId"] = v.KeepID;
  if (v.Block) j["block"] = *v.Block;
}

void from_json(const Json& j, BlockEdit& v) {
  // Clears what the target held, so a missing or null key leaves its field empty.
  v = {};
  if (auto it = j.find("keepId"); it != j.end() && !it->is_null()) v.KeepID = it->get<std::string>();
  if (auto it = j.find("block"); it != j.end() && !it->is_null()) v.Block = it->get<model::Block>();
}

}  // namespace zz::interchange::ooxml
