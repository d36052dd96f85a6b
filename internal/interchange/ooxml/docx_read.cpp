// Reading WordprocessingML into the Document model.
#include <algorithm>

#include "base/text.h"
#include "internal/interchange/model/profile.h"
#include "internal/interchange/ooxml/docx.h"

namespace zz::interchange::ooxml {

using model::Block;
using model::Document;
using model::Paragraph;
using model::Run;

// US Letter in points: 612 by 792 is 8.5 by 11 inches, and each margin of 72 is one inch.
// readDocumentPackage puts this in place before the body is read, so applySectPr overwrites only
// the measures the file gives and the rest keep these values.
model::PageSetup defaultDocPage() { return model::PageSetup{612, 792, 72, 72, 72, 72, "portrait"}; }

// Maps each numId to "bullet" or "ordered" in two passes, because a num only points at an
// abstractNum and the kind is told there. With abstractNum 3 whose level format is decimal and num
// 7 pointing at 3, the result holds "7" as "ordered". Empty or unparsable input gives an empty
// map, not an error.
std::map<std::string, std::string> parseNumberingKinds(std::string_view data) {
  std::map<std::string, std::string> out;
  if (data.empty()) return out;
  auto tree = newStrictXMLDecoder(data).Decode();
  if (!tree) return out;
  std::map<std::string, std::string> abstractKinds;
  for (const auto& c : tree->root.children) {
    if (c.local() != "abstractNum") continue;
    // A definition without a level, or a level without a numFmt, counts as a bullet list.
    std::string kind = "bullet";
    if (const rawXMLNode* lvl = c.child("lvl")) {
      if (const rawXMLNode* fmt = lvl->child("numFmt")) {
        auto v = base::ToLower(fmt->attr("val"));
        kind = (v == "bullet" || v.empty()) ? "bullet" : "ordered";
      }
    }
    abstractKinds[std::string(c.attr("abstractNumId"))] = kind;
  }
  for (const auto& c : tree->root.children) {
    if (c.local() != "num") continue;
    const rawXMLNode* abs = c.child("abstractNumId");
    if (!abs) continue;
    auto it = abstractKinds.find(std::string(abs->attr("val")));
    // A num whose definition is not found gets no entry; parseStyleLists and paragraphList both
    // turn a missing entry into "bullet".
    if (it != abstractKinds.end()) out[std::string(c.attr("numId"))] = it->second;
  }
  return out;
}

namespace {

// The level a built-in list style's name gives: "List Bullet 2",
// "List Number 3" and "List 4" stand one level in per number above 1.
std::optional<std::int64_t> builtinListLevel(std::string_view name) {
  // The views below point into this lowered copy, so they are good only until the function
  // returns. "List Bullet 2" becomes "list bullet 2", then "bullet 2", then "2", which gives level
  // 1.
  std::string n = base::ToLower(base::TrimSpace(name));
  if (!base::HasPrefix(n, "list")) return std::nullopt;
  std::string_view rest = std::string_view(n).substr(4);
  rest = base::TrimSpace(rest);
  for (std::string_view kind : {"bullet", "number"}) {
    if (base::HasPrefix(rest, kind)) rest = base::TrimSpace(rest.substr(kind.size()));
  }
  // Nothing left means the plain first-level style, such as "List Bullet" or "List".
  if (rest.empty()) return 0;
  // Just one digit from 2 to 9 counts. "List Paragraph" leaves "paragraph" and gives no level, so
  // the caller goes on to its next source for one.
  if (rest.size() == 1 && rest[0] >= '2' && rest[0] <= '9') return rest[0] - '1';
  return std::nullopt;
}

}  // namespace

// Finds the list each paragraph style puts its paragraphs in. It first collects what every style
// says itself, then follows basedOn for what is missing, since a style may be based on one that
// stands later in the file. Styles that end up in no list get no entry.
std::map<std::string, styleList> parseStyleLists(std::string_view styles, std::string_view numbering,
                                                 const std::map<std::string, std::string>& kinds) {
  std::map<std::string, styleList> out;
  if (styles.empty()) return out;
  auto tree = newStrictXMLDecoder(styles).Decode();
  if (!tree) return out;
  // What one style states itself. The optionals keep "not stated" apart from a stated "0", because
  // only the former may be filled in from the base style.
  struct Own {
    std::string basedOn, name;
    std::optional<std::string> numId;
    std::optional<std::int64_t> ilvl;
  };
  std::map<std::string, Own> own;
  for (const auto& c : tree->root.children) {
    if (c.local() != "style") continue;
    auto type = c.attr("type");
    std::string id(c.attr("styleId"));
    // A style without a type is taken as a paragraph style; character, table and other styles are
    // passed over, as is one without an id to be found by.
    if (!(type.empty() || type == "paragraph") || id.empty()) continue;
    Own o;
    if (const rawXMLNode* b = c.child("basedOn")) o.basedOn = std::string(b->attr("val"));
    if (const rawXMLNode* n = c.child("name")) o.name = std::string(n->attr("val"));
    if (const rawXMLNode* pPr = c.child("pPr")) {
      if (const rawXMLNode* numPr = pPr->child("numPr")) {
        if (const rawXMLNode* n = numPr->child("numId")) o.numId = std::string(n->attr("val"));
        if (const rawXMLNode* l = numPr->child("ilvl")) o.ilvl = parseInt(l->attr("val")).value_or(0);
      }
    }
    own[id] = std::move(o);
  }
  // Levels whose definition names a style: that style's paragraphs stand there.
  std::map<std::string, std::int64_t> namedLevels;
  // The outer optional tells whether there is any numbering data, the inner result whether it
  // parsed. Either failing just leaves namedLevels empty.
  if (auto num = numbering.empty() ? std::nullopt : std::optional(newStrictXMLDecoder(numbering).Decode());
      num && *num) {
    for (const auto& a : (*num)->root.children) {
      if (a.local() != "abstractNum") continue;
      for (const auto& lvl : a.children) {
        if (lvl.local() != "lvl") continue;
        if (const rawXMLNode* ps = lvl.child("pStyle")) {
          // try_emplace keeps the first level that names a style; later levels naming the same
          // style change nothing.
          namedLevels.try_emplace(std::string(ps->attr("val")), parseInt(lvl.attr("ilvl")).value_or(0));
        }
      }
    }
  }
  for (const auto& [id, o] : own) {
    // The number and the level are inherited separately, and the nearest style that states one
    // wins. If A states level 1 and is based on B, which states number 5 and level 0, A gets
    // number 5 at level 1.
    std::optional<std::string> numId;
    std::optional<std::int64_t> ilvl;
    std::string at = id;
    std::set<std::string> seen;
    // The seen set ends a chain that loops back on itself, and the depth limit ends one longer
    // than 32 styles. In both cases what was found so far still counts.
    for (int depth = 0; depth < 32 && !at.empty() && seen.insert(at).second; ++depth) {
      auto it = own.find(at);
      if (it == own.end()) break;
      if (!numId && it->second.numId) numId = it->second.numId;
      if (!ilvl && it->second.ilvl) ilvl = it->second.ilvl;
      at = it->second.basedOn;
    }
    // A stated "0" means no list. As it was found before the base style's number, it also cancels
    // a list that would otherwise be inherited.
    if (!numId || numId->empty() || *numId == "0") continue;
    styleList l;
    l.numId = *numId;
    auto kind = kinds.find(*numId);
    l.kind = kind == kinds.end() ? "bullet" : kind->second;
    // The order of trust for the level: a stated or inherited ilvl, then the style's built-in
    // name, then a numbering level that names the style. With none of them the default of
    // styleList stands.
    if (ilvl) {
      l.level = *ilvl;
    } else if (auto builtin = builtinListLevel(o.name)) {
      l.level = *builtin;
    } else if (auto named = namedLevels.find(id); named != namedLevels.end()) {
      l.level = named->second;
    }
    out[id] = std::move(l);
  }
  return out;
}

// Gives a paragraph's list kind and level, the kind being empty when it is in no list. A numId on
// the paragraph settles the kind alone; without one the style's list applies, and an ilvl on the
// paragraph still overrides the level of the style.
std::pair<std::string, std::int64_t> paragraphList(const rawXMLNode* numPr, std::string_view styleId,
                                                   const std::map<std::string, std::string>& kinds,
                                                   const std::map<std::string, styleList>& styles) {
  std::optional<std::int64_t> ilvl;
  const rawXMLNode* numId = nullptr;
  if (numPr) {
    if (const rawXMLNode* l = numPr->child("ilvl")) ilvl = parseInt(l->attr("val")).value_or(0);
    numId = numPr->child("numId");
  }
  if (numId) {
    std::string id(numId->attr("val"));
    // An explicit "0" or empty number takes the paragraph out of its style's list, so this must
    // return before the style is looked up.
    if (id.empty() || id == "0") return {"", ilvl.value_or(0)};
    auto it = kinds.find(id);
    return {it == kinds.end() ? "bullet" : it->second, ilvl.value_or(0)};
  }
  auto st = styleId.empty() ? styles.end() : styles.find(std::string(styleId));
  if (st == styles.end()) return {"", ilvl.value_or(0)};
  // With a style list at level 2, a paragraph that states only ilvl 0 stands at level 0, and one
  // that states nothing stands at level 2.
  return {st->second.kind, ilvl.value_or(st->second.level)};
}

// Lays the file's paragraph styles over the model's default ones. Defaults the file does not
// mention stay, and empty or unparsable data gives the defaults alone.
std::map<std::string, model::DocStyle> parseDocStyles(std::string_view data) {
  auto styles = model::DefaultDocStyles();
  if (data.empty()) return styles;
  auto tree = newStrictXMLDecoder(data).Decode();
  if (!tree) return styles;
  for (const auto& c : tree->root.children) {
    if (c.local() != "style") continue;
    auto type = c.attr("type");
    std::string id(c.attr("styleId"));
    if (!(type.empty() || type == "paragraph") || id.empty()) continue;
    model::DocStyle s;
    // Starting from the entry already under this id keeps its values for what the file's style
    // leaves out.
    if (auto it = styles.find(id); it != styles.end()) s = it->second;
    s.id = id;
    if (const rawXMLNode* name = c.child("name")) s.name = std::string(name->attr("val"));
    if (const rawXMLNode* rPr = c.child("rPr")) {
      // The style's run properties go through the same reader as those of a run, into a throwaway
      // Run, and only values that were set are copied. The fonts go into a throwaway set, so a
      // font named only by a style does not reach ctx.fonts.
      Run scratch;
      std::set<std::string> scratchFonts;
      applyRunProps(scratch, scratchFonts, *rPr);
      if (!scratch.fontFamily.empty()) s.fontFamily = scratch.fontFamily;
      if (scratch.fontSize > 0) s.fontSize = scratch.fontSize;
      if (scratch.bold) s.bold = true;
      if (scratch.italic) s.italic = true;
      if (!scratch.color.empty()) s.color = scratch.color;
    }
    styles[id] = std::move(s);
  }
  return styles;
}

// Overwrites only the fields that rPr has an element for, so the others keep what the caller put
// there. Elements it does not know are skipped here; runPropsCanonical is what notices them, so
// that parseRunNode can carry the source text.
void applyRunProps(Run& run, std::set<std::string>& fonts, const rawXMLNode& rPr) {
  for (const auto& c : rPr.children) {
    auto n = c.local();
    if (n == "b") {
      run.bold = boolXMLProp(c);
    } else if (n == "i") {
      run.italic = boolXMLProp(c);
    } else if (n == "u") {
      auto v = base::AsciiLower(c.attr("val"));
      // A u element without a val underlines; only the three values listed switch it off.
      run.underline = !(v == "none" || v == "false" || v == "0");
    } else if (n == "strike") {
      run.strike = boolXMLProp(c);
    } else if (n == "sz") {
      // sz counts half points, so 23 gives 11.5 points. Zero, negative and unreadable sizes leave
      // the run's size alone.
      if (auto v = parseFloat(c.attr("val")); v && *v > 0) run.fontSize = round2(*v / 2);
    } else if (n == "color") {
      if (auto v = c.attr("val"); !v.empty()) run.color = cleanHexColor(v);
    } else if (n == "highlight") {
      if (auto v = c.attr("val"); !v.empty()) run.highlight = cleanHexColor(v);
    } else if (n == "vertAlign") {
      auto v = base::AsciiLower(c.attr("val"));
      if (v == "superscript" || v == "subscript") run.vertAlign = v;
    } else if (n == "rFonts") {
      // The model has one font per run: ascii is preferred and hAnsi is used when ascii is
      // missing. Each font taken is also added to the set from which readDocumentPackage builds
      // doc.fonts.
      std::string font(c.attr("ascii"));
      if (font.empty()) font = std::string(c.attr("hAnsi"));
      if (!font.empty()) {
        run.fontFamily = font;
        fonts.insert(font);
      }
    }
  }
}

// Tells whether the fields of Run say all that this rPr says, in the plain form. It must match
// what applyRunProps reads: a false answer only makes parseRunNode carry the source text too,
// while a wrong true would lose formatting. Any attribute on rPr, nested element or unknown child
// gives false.
bool runPropsCanonical(const rawXMLNode& rPr) {
  if (!rPr.attrs.empty()) return false;
  for (const auto& c : rPr.children) {
    if (!c.children.empty()) return false;
    const auto n = c.local();
    const auto& a = c.attrs;
    const bool onlyVal = a.size() == 1 && a[0].local() == "val";
    // The value counts only when val is the sole attribute; otherwise v is empty, and the cases
    // below that need a value refuse the element.
    const std::string_view v = onlyVal ? a[0].value : std::string_view();
    // The length of the name narrows the choice to one or two names, which each case then
    // compares. A new element has to go under the case for its length.
    switch (n.size()) {
      case 1:  // b, i, u
        // A bare u or "single" is the one underline the bool can express; any other style of line
        // would be lost. For b and i only the form without attributes passes, so even an explicit
        // val is carried.
        if (n[0] == 'u') {
          if (!(a.empty() || v == "single")) return false;
        } else if ((n[0] != 'b' && n[0] != 'i') || !a.empty()) {
          return false;
        }
        break;
      case 2:  // sz, a whole number of half points
        if (n != "sz" || v.empty() || v.size() > 4 || v == "0" ||
            !std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
          return false;
        }
        break;
      case 5:  // color
        // Six hex digits are required, so a value such as "auto" is carried as source text.
        if (n != "color" || v.size() != 6 ||
            !std::all_of(v.begin(), v.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); })) {
          return false;
        }
        break;
      case 6:  // strike, rFonts
        if (n == "strike") {
          // Run keeps one font name, so rFonts passes only with exactly ascii and hAnsi, both
          // naming the same font. A further attribute, for example for East Asian text, makes it
          // fail.
          if (!a.empty()) return false;
        } else if (n != "rFonts" || a.size() != 2 || c.attr("ascii").empty() || c.attr("ascii") != c.attr("hAnsi")) {
          return false;
        }
        break;
      case 9:  // highlight, vertAlign
        if (n == "highlight") {
          if (v.empty()) return false;
        } else if (n != "vertAlign" || (v != "superscript" && v != "subscript")) {
          return false;
        }
        break;
      default: return false;
    }
  }
  return true;
}

// Reads a section's page size and margins into doc.page, changing only the measures that are
// present and readable. Columns and landscape are also noted in outside.
void applySectPr(Document& doc, std::set<std::string>& outside, const rawXMLNode& sectPr) {
  for (const auto& c : sectPr.children) {
    auto n = c.local();
    if (n == "cols") {
      if (auto num = parseInt(c.attr("num")); num && *num > 1) outside.insert("section:columns");
    } else if (n == "pgSz") {
      if (auto w = parseTwipAttr(c, "w")) doc.page.widthPt = *w;
      if (auto h = parseTwipAttr(c, "h")) doc.page.heightPt = *h;
      if (base::AsciiLower(c.attr("orient")) == "landscape") {
        doc.page.orientation = "landscape";
        outside.insert("section:landscape");
      } else if (doc.page.orientation.empty()) {
        // An orientation set earlier is kept; this fills in only an empty one, as in a fresh
        // Document that did not start from defaultDocPage.
        doc.page.orientation = "portrait";
      }
    } else if (n == "pgMar") {
      if (auto v = parseTwipAttr(c, "top")) doc.page.marginTopPt = *v;
      if (auto v = parseTwipAttr(c, "right")) doc.page.marginRightPt = *v;
      if (auto v = parseTwipAttr(c, "bottom")) doc.page.marginBottomPt = *v;
      if (auto v = parseTwipAttr(c, "left")) doc.page.marginLeftPt = *v;
    }
  }
}

// Fills the paragraph's fields from pPr. The list is worked out after the loop, because it depends
// on both numPr and the style id and needs the two together.
void applyParagraphProps(Paragraph& para, docxReadCtx& ctx, const rawXMLNode& pPr) {
  const rawXMLNode* numPr = nullptr;
  for (const auto& c : pPr.children) {
    auto n = c.local();
    if (n == "pStyle") {
      para.styleId = std::string(c.attr("val"));
    } else if (n == "jc") {
      auto v = base::ToLower(c.attr("val"));
      // The format calls justified text "both", the model "justify"; other values go through in
      // lower case.
      para.align = v == "both" ? "justify" : v;
    } else if (n == "numPr") {
      numPr = &c;
    } else if (n == "spacing") {
      if (auto v = parseTwipAttr(c, "before")) para.spaceBeforePt = *v;
      if (auto v = parseTwipAttr(c, "after")) para.spaceAfterPt = *v;
      // line is in 240ths of a single line, so 360 gives 1.5.
      if (auto v = parseFloat(c.attr("line")); v && *v > 0) para.lineSpacing = round2(*v / 240);
    } else if (n == "sectPr") {
      // A section break inside the body: a write-back would merge the sections.
      Document scratch;
      applySectPr(scratch, ctx.outside, c);
      ctx.outside.insert("section:breaks");
    }
  }
  // A paragraph without numbering of its own is in its style's list.
  auto [kind, level] = paragraphList(numPr, para.styleId, ctx.numberingKinds, ctx.styleLists);
  para.listKind = kind;
  // A numPr that takes the paragraph out of a list leaves the kind empty but still sets the level.
  // With neither numPr nor a list, listLevel keeps its default.
  if (numPr || !kind.empty()) para.listLevel = level;
}

// Looks the link's relationship id up and gives its target after SanitiseLink. Without an id, as
// for a link to a bookmark, or with an unknown one it gives an empty string; the text is then read
// as plain runs with no link.
std::string resolveHyperlinkAttr(const pkgRelationships& rels, const rawXMLNode& hyperlink) {
  std::string id(hyperlink.attr("id"));
  if (id.empty()) return "";
  auto it = rels.find(id);
  if (it == rels.end()) return "";
  return model::SanitiseLink(it->second.Target);
}

namespace {

// Adds the text below n to one line, in document order. Text boxes are only collected in boxes,
// since they hold paragraphs of their own that would otherwise run into the middle of this line.
void appendVisibleText(const rawXMLNode& n, std::string& line, std::vector<const rawXMLNode*>& boxes) {
  for (const auto& c : n.children) {
    auto l = c.local();
    if (l == "t") {
      line.append(c.text);
    } else if (l == "tab") {
      line.push_back('\t');
    } else if (l == "br" || l == "cr") {
      line.push_back(' ');
    } else if (l == "txbxContent") {
      boxes.push_back(&c);
    } else if (l == "Fallback" || l == "delText" || l == "instrText" || l == "moveFrom" || l == "del") {
      // a repeat of the Choice before it, or text the reader does not show
    } else {
      appendVisibleText(c, line, boxes);
    }
  }
}

// The text an element shows, one line per paragraph that has any, the text
// boxes of a paragraph after it.
void collectVisibleLines(const rawXMLNode& n, std::vector<std::string>& lines) {
  if (n.local() == "p") {
    std::string line;
    std::vector<const rawXMLNode*> boxes;
    appendVisibleText(n, line, boxes);
    // The check ignores white space, but the line itself is kept untrimmed.
    if (!base::TrimSpace(line).empty()) lines.push_back(std::move(line));
    for (const rawXMLNode* box : boxes) collectVisibleLines(*box, lines);
    return;
  }
  // Fallback repeats what the Choice beside it shows, so reading both would give the text twice.
  if (n.local() == "Fallback") return;
  // Outside a paragraph only the search for paragraphs goes on; text that is in no p element gives
  // no line.
  for (const auto& c : n.children) collectVisibleLines(c, lines);
}

}  // namespace

// Joins the lines with line feeds, with none at the end. An element that shows no text gives an
// empty string, which addLegacyDrawing relies on to add no block.
std::string visibleText(const rawXMLNode& n) {
  std::vector<std::string> lines;
  collectVisibleLines(n, lines);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

// Turns a drawing into exactly one block: an image when it is inline and its picture is a part of
// the package, and otherwise an opaque block that names the reason and keeps the text of any text
// boxes. Each path takes one block id.
Block parseDrawingNode(docxReadCtx& ctx, const rawXMLNode& drawing) {
  auto opaque = [&](const char* reason) {
    Block b;
    b.kind = "opaque";
    // A text box keeps its text for the reader of the model.
    b.opaque = model::OpaqueBlock{reason, "", visibleText(drawing)};
    b.id = ctx.nextBlockID();
    return b;
  };
  if (drawing.hasChild("anchor")) {
    ctx.outside.insert("anchoredDrawing");
    return opaque("anchored drawing");
  }
  const rawXMLNode* inl = drawing.child("inline");
  if (!inl) {
    ctx.outside.insert("drawing");
    return opaque("drawing");
  }
  std::int64_t cx = 0, cy = 0;
  if (const rawXMLNode* ext = inl->child("extent")) {
    // The extent is kept in the file's unit, of which 914400 make an inch; a missing or unreadable
    // size becomes 0.
    cx = parseInt(ext->attr("cx")).value_or(0);
    cy = parseInt(ext->attr("cy")).value_or(0);
  }
  std::string alt;
  if (const rawXMLNode* docPr = inl->child("docPr")) alt = std::string(docPr->attr("descr"));
  auto [embed, link] = findBlipRel(*inl);
  // A picture may have both an embedded copy and a link. The embedded one is used then, so only a
  // link on its own is turned away here.
  if (!link.empty() && embed.empty()) return opaque("external linked image");
  auto rel = ctx.rels.find(embed);
  if (rel == ctx.rels.end() || base::AsciiLower(rel->second.TargetMode) == "external") {
    return opaque("external linked image");
  }
  // Targets in the document's relationships are relative to the folder of the document part, hence
  // "word".
  auto part = resolveInPackageTarget("word", rel->second.Target);
  if (!part) return opaque("invalid image target");
  Block b;
  b.kind = "image";
  b.image = model::InlineImage{*part, ctx.contentTypes.lookup(*part), cx, cy, alt};
  b.id = ctx.nextBlockID();
  return b;
}

namespace {

// What reading one paragraph gathers: its runs, the blocks that follow it, and whether a page
// break came before any of them. appendParagraphBlocks turns it into blocks once all the content
// is read.
struct ParagraphState {
  std::vector<Run> runs;
  std::vector<Block> extra;
  bool pageBreak = false;
};

// A drawing in a form older readers understand too, or one of those older
// forms: the file stays read-only, and a text box keeps its text (the
// first choice's drawing stands for the alternatives).
[[gnu::noinline]] void addLegacyDrawing(docxReadCtx& ctx, const rawXMLNode& c, ParagraphState& st) {
  ctx.outside.insert("legacyDrawing");
  if (c.local() == "AlternateContent") {
    const rawXMLNode* choice = c.child("Choice");
    if (const rawXMLNode* d = choice ? choice->child("drawing") : nullptr) {
      // Only the drawing of the Choice is read; going on to the Fallback would add the same
      // picture again.
      st.extra.push_back(parseDrawingNode(ctx, *d));
      return;
    }
  }
  // Reached for pict and object, and for alternatives without a drawing directly in the Choice.
  // Without any text no block is added, and the mark in outside is all that remains.
  if (auto text = visibleText(c); !text.empty()) {
    st.extra.push_back(Block{ctx.nextBlockID(), "opaque", {}, {}, {}, model::OpaqueBlock{"drawing", "", text}});
  }
}

// Reads one run into the paragraph's state: its text as the last run (none
// when it has no text) and its drawings as blocks after the paragraph.
// Whether it holds a page break.
bool parseRunNode(const std::string& link, docxReadCtx& ctx, const rawXMLNode& r, ParagraphState& st) {
  bool pageBreak = false;
  // The run is added first and filled in place. The reference stays good because nothing called
  // below adds to st.runs; the drawing functions touch only st.extra.
  Run& run = st.runs.emplace_back();
  if (!link.empty()) run.link = link;
  if (const rawXMLNode* rPr = r.child("rPr")) {
    applyRunProps(run, ctx.fonts, *rPr);
    // What the fields do not say is carried.
    if (!ctx.part.empty() && !runPropsCanonical(*rPr)) run.rawProps = selfContainedXML(ctx.part, *rPr);
  }
  for (const auto& c : r.children) {
    auto n = c.local();
    if (n == "t") {
      run.text.append(c.text);
    } else if (n == "tab") {
      run.text.push_back('\t');
    } else if (n == "br") {
      if (base::AsciiLower(c.attr("type")) == "page") {
        pageBreak = true;
      } else {
        // Breaks other than page breaks become a line feed inside the run's text.
        run.text.push_back('\n');
      }
    } else if (n == "drawing") {
      st.extra.push_back(parseDrawingNode(ctx, c));
    } else if (n == "fldChar" || n == "instrText") {
      ctx.outside.insert("field");
    } else if (n == "sym") {
      ctx.outside.insert("symbol");
    } else if (n == "AlternateContent" || n == "pict" || n == "object") {
      addLegacyDrawing(ctx, c, st);
    }
  }
  // A run that held only a drawing, a page break or properties leaves no run behind. The page
  // break rule in gatherRuns depends on this, as it asks whether st.runs is empty.
  if (run.text.empty()) st.runs.pop_back();
  return pageBreak;
}

// Reads the runs of a paragraph's content. Wrappers whose text the user sees
// (insertions, content controls, smart tags, custom XML) are read through,
// each naming itself in `outside` so that a write-back refuses the file.
void gatherRuns(docxReadCtx& ctx, const rawXMLNode& parent, const std::string& link, bool inHyperlink,
                ParagraphState& st) {
  for (const auto& c : parent.children) {
    auto n = c.local();
    if (n == "r") {
      // A page break counts only when nothing came before it in the paragraph, and one inside a
      // hyperlink does not count. Text read later need not clear the flag, because
      // appendParagraphBlocks looks at the runs and drawings first.
      if (parseRunNode(link, ctx, c, st) && !inHyperlink) st.pageBreak = st.runs.empty() && st.extra.empty();
    } else if (n == "hyperlink" && !inHyperlink) {
      gatherRuns(ctx, c, resolveHyperlinkAttr(ctx.rels, c), true, st);
    } else if (n == "fldSimple") {
      // The field's result is what the reader sees.
      ctx.outside.insert("field");
      gatherRuns(ctx, c, link, inHyperlink, st);
    } else if (n == "ins" || n == "moveTo") {
      ctx.outside.insert("trackedChange");
      gatherRuns(ctx, c, link, inHyperlink, st);
    } else if (n == "del" || n == "moveFrom") {
      // Removed or moved-away text is not read into the model; the mark alone tells that it was
      // there.
      ctx.outside.insert("trackedChange");
    } else if (n == "sdt") {
      ctx.outside.insert("contentControl");
      // Only the content is read, so the control's own properties do not end up as text.
      if (const rawXMLNode* content = c.child("sdtContent")) gatherRuns(ctx, *content, link, inHyperlink, st);
    } else if (n == "smartTag" || n == "customXml") {
      ctx.outside.insert(std::string(n));
      gatherRuns(ctx, c, link, inHyperlink, st);
    }
  }
}

// The element's source text, made self-contained: the namespace declarations
// in scope at it (from its ancestors) are added to its start tag, unless the
// element declares the same prefix itself.
std::string standaloneXML(std::string_view part, const rawXMLNode& node,
                          const std::vector<const rawXMLNode*>& ancestors) {
  std::string src(part.substr(node.start, node.end - node.start));
  std::map<std::string, std::string> decls;  // "xmlns" or "xmlns:p" to its value
  // Ancestors must come outermost first: a prefix declared again further in then overwrites the
  // outer value, as XML scoping has it.
  for (const rawXMLNode* a : ancestors) {
    for (const auto& attr : a->attrs) {
      if (attr.prefix() == "xmlns") decls["xmlns:" + std::string(attr.local())] = std::string(attr.value);
      if (attr.prefix().empty() && attr.local() == "xmlns") decls["xmlns"] = std::string(attr.value);
    }
  }
  // What the element declares itself is taken out, because the same attribute twice in a start tag
  // is not well-formed XML.
  for (const auto& attr : node.attrs) {
    if (attr.prefix() == "xmlns") decls.erase("xmlns:" + std::string(attr.local()));
    if (attr.prefix().empty() && attr.local() == "xmlns") decls.erase("xmlns");
  }
  std::string add;
  for (const auto& [k, v] : decls) {
    add += " " + k + "=\"";
    appendEscapedXML(add, v);
    add += "\"";
  }
  // The search starts after the opening bracket and stops at the first character past the
  // element's name, so the declarations go in directly behind the name, before its own attributes.
  auto nameEnd = src.find_first_of(" \t\r\n/>", 1);
  if (nameEnd == std::string::npos) return src;
  src.insert(nameEnd, add);
  return src;
}

}  // namespace

// Reads one paragraph and adds its blocks to out. Text gives a paragraph followed by its drawings;
// drawings without text stand alone; a lone page break gives a pageBreak block; and anything else
// stays as an empty paragraph.
Result<> appendParagraphBlocks(docxReadCtx& ctx, const rawXMLNode& p, std::vector<Block>& out) {
  const auto limit = model::VIP1Document().MaxParagraphs;
  // The count lives in ctx, so paragraphs in table cells and nested tables go towards the same
  // limit. Exactly the limit is still accepted.
  if (++ctx.paragraphCount > limit) return sentinelErrorf(ErrTooLarge, "document exceeds {} paragraphs", limit);
  Paragraph para;
  if (const rawXMLNode* pPr = p.child("pPr")) {
    applyParagraphProps(para, ctx, *pPr);
    // The source properties are carried when writing the fields back would not give the same text.
    // This has to come after applyParagraphProps, since the comparison is with what para now
    // holds. Numbering is carried in every case.
    if (!ctx.part.empty() &&
        (!pPr->attrs.empty() || pPr->hasChild("numPr") || pPr->innerXML(ctx.part) != paragraphPropsXML(para))) {
      para.rawProps = selfContainedXML(ctx.part, *pPr);
    }
  }
  ParagraphState st;
  st.runs.reserve(static_cast<std::size_t>(
      std::count_if(p.children.begin(), p.children.end(), [](const rawXMLNode& c) { return c.local() == "r"; })));
  gatherRuns(ctx, p, "", false, st);
  if (!st.runs.empty()) {
    para.runs = std::move(st.runs);
    Block& b = out.emplace_back();
    b.kind = "paragraph";
    b.paragraph = std::move(para);
    b.id = ctx.nextBlockID();
    // These blocks took their ids while the runs were read, before the paragraph took its own, so
    // ids do not follow the order of the blocks.
    for (auto& e : st.extra) out.push_back(std::move(e));
  } else if (!st.extra.empty()) {
    for (auto& e : st.extra) out.push_back(std::move(e));
  } else if (st.pageBreak) {
    Block& b = out.emplace_back();
    b.kind = "pageBreak";
    b.id = ctx.nextBlockID();
  } else {
    Block& b = out.emplace_back();
    b.kind = "paragraph";
    b.paragraph = std::move(para);
    b.id = ctx.nextBlockID();
  }
  return {};
}

// The same reading into a list of its own, for table cells, which then pick the paragraphs out of
// it.
Result<std::vector<Block>> parseParagraphNode(docxReadCtx& ctx, const rawXMLNode& p) {
  std::vector<Block> out;
  TRY(appendParagraphBlocks(ctx, p, out));
  return out;
}

// Reads the grid, the table properties and then the rows, and the order matters: the widths and
// table fields must be in t before tablePropsXML and cellPropsXML are asked what would be written
// for them. Reading a cell can call this function again for a nested table.
Result<model::Table> parseTableNode(docxReadCtx& ctx, const rawXMLNode& tbl) {
  model::Table t;
  if (const rawXMLNode* grid = tbl.child("tblGrid")) {
    for (const auto& g : grid->children) {
      if (g.local() != "gridCol") continue;
      if (auto w = parseTwipAttr(g, "w")) t.colWidthsPt.push_back(*w);
    }
  }
  const rawXMLNode* tblPr = tbl.child("tblPr");
  if (tblPr) {
    if (const rawXMLNode* borders = tblPr->child("tblBorders")) {
      // The model has one border and one padding for the whole table, and the top side supplies
      // both.
      if (const rawXMLNode* top = borders->child("top")) {
        t.borderColor = cleanHexColor(top->attr("color"));
        // sz is in eighths of a point, so 4 gives 0.5 points.
        if (auto sz = parseFloat(top->attr("sz")); sz && *sz > 0) t.borderWidthPt = round2(*sz / 8);
      }
    }
    if (const rawXMLNode* mar = tblPr->child("tblCellMar")) {
      if (const rawXMLNode* top = mar->child("top")) {
        if (auto w = parseTwipAttr(*top, "w")) t.cellPaddingPt = *w;
      }
    }
    if (!ctx.part.empty() && (!tblPr->attrs.empty() || tblPr->innerXML(ctx.part) != tablePropsXML(t))) {
      t.rawProps = selfContainedXML(ctx.part, *tblPr);
    }
  }
  bool leadingHeaders = true;
  // One entry per row, null where a row has no trPr, so that the index matches t.rows in the last
  // loop.
  std::vector<const rawXMLNode*> rowProps;
  for (const auto& tr : tbl.children) {
    if (tr.local() != "tr") continue;
    bool header = false;
    const rawXMLNode* trPr = tr.child("trPr");
    if (trPr) header = trPr->hasChild("tblHeader");
    rowProps.push_back(trPr);
    model::TableRow row;
    for (const auto& tc : tr.children) {
      if (tc.local() != "tc") continue;
      model::TableCell cell;
      const rawXMLNode* tcPr = tc.child("tcPr");
      if (tcPr) {
        if (const rawXMLNode* shd = tcPr->child("shd")) cell.shading = cleanHexColor(shd->attr("fill"));
        // A span of 1 merges nothing, so it does not count as a merge.
        if (const rawXMLNode* span = tcPr->child("gridSpan"); span && span->attr("val") != "1") {
          ctx.outside.insert("tableMerge");
        }
        if (tcPr->hasChild("vMerge")) ctx.outside.insert("tableMerge");
        // The cell is not yet in the row, so row.cells.size() is its own index, 0 for the first.
        // Shading must be read before this comparison.
        if (!ctx.part.empty() &&
            (!tcPr->attrs.empty() || tcPr->innerXML(ctx.part) != cellPropsXML(t, row.cells.size(), cell))) {
          cell.rawProps = selfContainedXML(ctx.part, *tcPr);
        }
      }
      for (const auto& c : tc.children) {
        if (c.local() == "p") {
          auto blocks = TRY(parseParagraphNode(ctx, c));
          for (auto& b : blocks) {
            if (b.paragraph) cell.paragraphs.push_back(std::move(*b.paragraph));
          }
        } else if (c.local() == "tbl") {
          // The model holds no table in a cell: its paragraphs join the
          // cell's in reading order, and the file stays read-only.
          ctx.outside.insert("nestedTable");
          auto nested = TRY(parseTableNode(ctx, c));
          for (auto& nr : nested.rows) {
            for (auto& nc : nr.cells) {
              for (auto& np : nc.paragraphs) cell.paragraphs.push_back(std::move(np));
            }
          }
        }
      }
      row.cells.push_back(std::move(cell));
    }
    // Only header rows in an unbroken sequence from the top count. With header, header, plain,
    // header the result is 2, as the third row ends the count for good.
    if (header && leadingHeaders) {
      ++t.headerRows;
    } else {
      leadingHeaders = false;
    }
    t.rows.push_back(std::move(row));
  }
  // Done after all rows are read, since whether a row is a header row in the model depends on the
  // final headerRows.
  if (!ctx.part.empty()) {
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
      const rawXMLNode* trPr = rowProps[r];
      if (!trPr) continue;
      if (!trPr->attrs.empty() ||
          trPr->innerXML(ctx.part) != rowPropsXML(static_cast<std::int64_t>(r) < t.headerRows)) {
        t.rows[r].rawProps = selfContainedXML(ctx.part, *trPr);
      }
    }
  }
  return t;
}

// Checks that the well-known prefixes, where the root declares them, stand for their usual
// namespaces. A prefix that is not declared, or one not listed here, does not count against the
// file.
bool standardWordRoot(const rawXMLNode& root) {
  for (const auto& a : root.attrs) {
    if (a.prefix() != "xmlns") continue;
    auto l = a.local();
    if ((l == "w" && a.value != kWordMainNS) || (l == "r" && a.value != kOfficeRelNS) ||
        (l == "wp" && a.value != kWordDrawingNS) || (l == "a" && a.value != kDrawingMainNS) ||
        (l == "pic" && a.value != kPictureNS)) {
      return false;
    }
  }
  return true;
}

// Reads the body element by element into doc.blocks. With sources given, it also records for each
// element its place in the source text and the blocks it produced, so blocks can be traced back to
// the text they came from.
Result<> parseWordDocumentXML(std::string_view data, Document& doc, docxReadCtx& ctx,
                              std::vector<bodySource>* sources) {
  auto tree = newStrictXMLDecoder(data).Decode();
  if (!tree) return sentinelErrorf(ErrNotOOXML, "invalid word/document.xml: {}", tree.error().Message());
  const rawXMLNode* body = tree->root.child("body");
  if (!body) return sentinelError(ErrNotOOXML, "word/document.xml has no body");
  // A write-back builds on the file's own root; under other names for the
  // vocabulary, what it carries could not be merged.
  if (!standardWordRoot(tree->root)) ctx.outside.insert("nonStandardNamespaces");
  const std::string_view before = ctx.part;
  // The tree's start and end positions refer to this text. Setting it is also what switches on the
  // carrying of raw properties in the functions called below.
  ctx.part = data;
  // Mostly one block for each element of the body.
  doc.blocks.reserve(doc.blocks.size() + body->children.size());
  for (const auto& c : body->children) {
    auto n = c.local();
    // Taken before the element is read, because one element can give several blocks. A paragraph
    // with text and one drawing, read when there are 7 blocks, is recorded as first 7 and count 2.
    const std::size_t first = doc.blocks.size();
    if (n == "p") {
      TRY(appendParagraphBlocks(ctx, c, doc.blocks));
    } else if (n == "tbl") {
      auto table = TRY(parseTableNode(ctx, c));
      Block b;
      b.kind = "table";
      b.table = std::move(table);
      b.id = ctx.nextBlockID();
      doc.blocks.push_back(std::move(b));
    } else if (n == "sectPr") {
      applySectPr(doc, ctx.outside, c);
      // The section properties give no block, so they get no entry in sources either.
      continue;
    } else {
      // An element with no counterpart in the model is kept as its own source text. The root is
      // passed before the body because standaloneXML lets later ancestors override earlier ones.
      ctx.outside.insert("body:" + std::string(n));
      Block b;
      b.kind = "opaque";
      b.opaque = model::OpaqueBlock{std::string(n), standaloneXML(data, c, {&tree->root, body}), visibleText(c)};
      b.id = ctx.nextBlockID();
      doc.blocks.push_back(std::move(b));
    }
    if (sources) sources->push_back(bodySource{c.start, c.end, first, doc.blocks.size() - first});
  }
  ctx.part = before;
  return {};
}

// Gathers what the body refers to: relationships, content types and lists. The numbering kinds
// come before the style lists, which are built from them. Relationships that cannot be read fail
// the whole read, while unreadable numbering or styles only leave their maps empty.
Result<docxReadCtx> newDocxReadCtx(const Package& pkg) {
  docxReadCtx ctx;
  ctx.rels = TRY(parseRelationships(pkg.Part("word/_rels/document.xml.rels")));
  ctx.contentTypes = parseContentTypes(pkg.Part("[Content_Types].xml"));
  ctx.numberingKinds = parseNumberingKinds(pkg.Part("word/numbering.xml"));
  ctx.styleLists = parseStyleLists(pkg.Part("word/styles.xml"), pkg.Part("word/numbering.xml"), ctx.numberingKinds);
  return ctx;
}

// Puts the document together. Page and styles are set first, so that the body's section properties
// can overwrite the default page; outside and fonts are copied last, because reading the body
// still adds to both sets.
Result<Document> readDocumentPackage(const Package& pkg, std::vector<bodySource>* sources) {
  if (!pkg.Has("word/document.xml")) return sentinelError(ErrNotOOXML, "missing word/document.xml");
  docxReadCtx ctx = TRY(newDocxReadCtx(pkg));
  Document doc;
  doc.page = defaultDocPage();
  doc.styles = parseDocStyles(pkg.Part("word/styles.xml"));
  for (auto& family : pkg.Inventory()) ctx.outside.insert(std::move(family));
  TRY(parseWordDocumentXML(pkg.Part("word/document.xml"), doc, ctx, sources));
  doc.outside = sortedKeys(ctx.outside);
  // Lists the fonts that runs use and the profile does not allow, each once, since ctx.fonts is a
  // set.
  for (const auto& font : ctx.fonts) {
    if (!model::VIP1Document().FontAllowed(font)) doc.fonts.push_back(font);
  }
  return doc;
}

// Opens the package within the given caps and reads it without recording where blocks came from,
// for callers that only need the model.
Result<Document> ReadDocument(std::string_view data, const Caps& caps) {
  auto pkg = TRY(Open(data, caps));
  return readDocumentPackage(pkg, nullptr);
}

}  // namespace zz::interchange::ooxml
