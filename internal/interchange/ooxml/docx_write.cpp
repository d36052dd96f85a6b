// Writing the Document model as WordprocessingML. Parts are built from fixed
// fragments into one buffer; only values the schema allows are written, so
// a model from the UI or the assistant cannot make a file Word repairs.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "base/text.h"
#include "internal/interchange/model/profile.h"
#include "internal/interchange/ooxml/docx.h"

namespace zz::interchange::ooxml {

using model::Document;
using model::Paragraph;
using model::Run;

namespace {

// Rounds to the nearest whole unit for values of zero or more: the cast cuts toward zero, so the
// half is added first. A size of 10.5 points at factor 2 gives 21.5 and then 21; a line spacing of
// 1.15 at factor 240 gives 276.
std::int64_t scaled(double v, double factor) { return static_cast<std::int64_t>(v * factor + 0.5); }

// Appends one attribute with its leading space, so calls can be chained right after an element
// name. The value is escaped and the name is not, so names have to be fixed text that is already
// valid XML.
void attr(std::string& out, std::string_view name, std::string_view value) {
  out.push_back(' ');
  out.append(name);
  out += "=\"";
  appendEscapedXML(out, value);
  out.push_back('"');
}
// Numbers need no escaping, since to_string gives only digits and perhaps a minus sign. Measures
// reach this overload through scaled, whose result is already a 64-bit integer.
void attr(std::string& out, std::string_view name, std::int64_t value) {
  out.push_back(' ');
  out.append(name);
  out += "=\"";
  out += std::to_string(value);
  out.push_back('"');
}

// The length is tested as well as the characters, so a three-digit shorthand or a value that still
// has its leading hash is turned down.
bool sixHex(std::string_view s) {
  return s.size() == 6 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
         });
}

// A colour the schema takes: six hex digits or auto; nothing otherwise.
std::string schemaColor(std::string_view color) {
  if (color.empty()) return "";
  if (base::AsciiLower(base::TrimSpace(color)) == "auto") return "auto";
  // cleanHexColor only normalises. The sixHex test after it decides whether the value may be
  // written, so a colour name or a wrong length ends as the empty string and the callers leave the
  // element out.
  auto c = cleanHexColor(color);
  return sixHex(c) ? c : "";
}

// Turns a model alignment into a jc value. The model says justify where WordprocessingML says
// both, and the other values must match exactly, case included. Anything else gives the empty
// string, which callers take as no jc element.
std::string schemaJc(std::string_view align) {
  if (align.empty()) return "";
  if (align == "justify") return "both";
  static constexpr std::array<std::string_view, 12> values = {
      "start",  "center",      "end",        "both",           "mediumKashida", "distribute",
      "numTab", "highKashida", "lowKashida", "thaiDistribute", "left",          "right"};
  for (auto v : values) {
    if (v == align) return std::string(v);
  }
  return "";
}

// Matches without regard to case but returns the spelling from the table, because the schema
// compares case: DARKBLUE comes back as darkBlue. An unknown name gives the empty string and so no
// highlight.
std::string schemaHighlight(std::string_view highlight) {
  if (highlight.empty()) return "";
  auto lower = base::AsciiLower(highlight);
  static constexpr std::array<std::string_view, 17> values = {
      "black",    "blue",      "cyan",        "green",   "magenta",    "red",      "yellow",    "white", "darkBlue",
      "darkCyan", "darkGreen", "darkMagenta", "darkRed", "darkYellow", "darkGray", "lightGray", "none"};
  for (auto v : values) {
    if (base::AsciiLower(v) == lower) return std::string(v);
  }
  return "";
}

constexpr std::string_view kDocumentHead =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>";

// Writes levels 0 to 2 of an abstract numbering definition. The elements use the w prefix without
// declaring it, so the caller's enclosing element has to bring the prefix into scope.
void appendLevels(std::string& out, bool bullet) {
  static const char* bullets[] = {"\xE2\x80\xA2", "\xE2\x97\xA6", "\xE2\x96\xAA"};
  static const char* formats[] = {"decimal", "lowerLetter", "lowerRoman"};
  static const char* texts[] = {"%1.", "%2.", "%3."};
  // The placeholder in the level text counts levels from one while ilvl counts from zero. An
  // ordered list at index 1 therefore gets lowerLetter with %2. and shows its own counter, not
  // that of the level above.
  for (int i = 0; i < 3; ++i) {
    out += "<w:lvl w:ilvl=\"" + std::to_string(i) + "\"><w:numFmt w:val=\"";
    out += bullet ? "bullet" : formats[i];
    out += "\"/><w:lvlText w:val=\"";
    out += bullet ? bullets[i] : texts[i];
    out += "\"/></w:lvl>";
  }
}

}  // namespace

// The numbering part for a package that has none. Instance 1 is the bullet list and instance 2 the
// ordered one. WriteDocument leaves the context's list ids as they are when it uses this part, so
// the ids here have to agree with those the context starts with.
std::string fixedNumberingXML() {
  std::string out(kXMLDeclaration);
  out += "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
  out += "<w:abstractNum w:abstractNumId=\"1\">";
  appendLevels(out, true);
  out += "</w:abstractNum><w:abstractNum w:abstractNumId=\"2\">";
  appendLevels(out, false);
  out +=
      "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>"
      "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"2\"/></w:num></w:numbering>";
  return out;
}

// Counts seq up past every id in use and reserves the result before returning it. With rId1 and
// rId2 taken and seq at 0, the first call returns rId3 and the next one rId4. Ids count as taken
// even when their relationship was dropped.
std::string docxWriteCtx::allocID() {
  std::string id;
  do {
    id = "rId" + std::to_string(++seq);
  } while (usedID.count(id));
  usedID.insert(id);
  return id;
}

// Returns the id of an equal internal relationship if there is one, so an image shown twice shares
// one entry. The test for an empty TargetMode keeps an external target with the same text from
// being taken for a part of the package.
std::string docxWriteCtx::ensureInternalRel(std::string_view type, std::string_view target) {
  for (const auto& r : rels) {
    if (r.Type == type && r.Target == target && r.TargetMode.empty()) return r.Id;
  }
  auto id = allocID();
  rels.push_back(pkgRelationship{id, std::string(type), std::string(target), ""});
  return id;
}

std::string docxWriteCtx::marshalRels() const { return marshalRelationships(rels); }

// Starts the context from the file's relationships. Old hyperlinks are dropped unless text that is
// copied verbatim still names them, because written runs allocate new ones and the old entries
// would otherwise pile up with each save.
docxWriteCtx newDocxWriteCtx(const pkgRelationships& existing, const std::set<std::string>& keepHyperlinks) {
  docxWriteCtx ctx;
  for (const auto& [id, rel] : existing) {
    // The id is reserved even when its relationship is dropped just below, so a new relationship
    // never takes over an id the file once used for something else.
    ctx.usedID.insert(id);
    if (rel.Type != kRelTypeHyperlink || keepHyperlinks.count(id)) ctx.rels.push_back(rel);
  }
  return ctx;
}

numberingIDs smallestNumberingIDs(const std::map<std::string, std::string>& kinds) {
  numberingIDs ids;
  // The map iterates in byte order, so the first of each kind is the smallest.
  for (const auto& [id, kind] : kinds) {
    // Any kind other than ordered counts as bullet, the same split numberingXML makes.
    std::string& slot = kind == "ordered" ? ids.ordered : ids.bullet;
    // Only the first id of a kind fills the slot. Byte order is not number order: of 10 and 2 the
    // map gives 10 first, so 10 is the one chosen.
    if (slot.empty()) slot = id;
  }
  return ids;
}

namespace {

constexpr std::string_view kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// The schema's order of the children of each property element.
const std::vector<std::string_view> kPPrOrder = {"pStyle",
                                                 "keepNext",
                                                 "keepLines",
                                                 "pageBreakBefore",
                                                 "framePr",
                                                 "widowControl",
                                                 "numPr",
                                                 "suppressLineNumbers",
                                                 "pBdr",
                                                 "shd",
                                                 "tabs",
                                                 "suppressAutoHyphens",
                                                 "kinsoku",
                                                 "wordWrap",
                                                 "overflowPunct",
                                                 "topLinePunct",
                                                 "autoSpaceDE",
                                                 "autoSpaceDN",
                                                 "bidi",
                                                 "adjustRightInd",
                                                 "snapToGrid",
                                                 "spacing",
                                                 "ind",
                                                 "contextualSpacing",
                                                 "mirrorIndents",
                                                 "suppressOverlap",
                                                 "jc",
                                                 "textDirection",
                                                 "textAlignment",
                                                 "textboxTightWrap",
                                                 "outlineLvl",
                                                 "divId",
                                                 "cnfStyle",
                                                 "rPr",
                                                 "sectPr",
                                                 "pPrChange"};
const std::vector<std::string_view> kRPrOrder = {"rStyle",
                                                 "rFonts",
                                                 "b",
                                                 "bCs",
                                                 "i",
                                                 "iCs",
                                                 "caps",
                                                 "smallCaps",
                                                 "strike",
                                                 "dstrike",
                                                 "outline",
                                                 "shadow",
                                                 "emboss",
                                                 "imprint",
                                                 "noProof",
                                                 "snapToGrid",
                                                 "vanish",
                                                 "webHidden",
                                                 "color",
                                                 "spacing",
                                                 "w",
                                                 "kern",
                                                 "position",
                                                 "sz",
                                                 "szCs",
                                                 "highlight",
                                                 "u",
                                                 "effect",
                                                 "bdr",
                                                 "shd",
                                                 "fitText",
                                                 "vertAlign",
                                                 "rtl",
                                                 "cs",
                                                 "em",
                                                 "lang",
                                                 "eastAsianLayout",
                                                 "specVanish",
                                                 "oMath"};
const std::vector<std::string_view> kTblPrOrder = {
    "tblStyle",  "tblpPr",     "tblOverlap",     "bidiVisual", "tblStyleRowBandSize", "tblStyleColBandSize",
    "tblW",      "jc",         "tblCellSpacing", "tblInd",     "tblBorders",          "shd",
    "tblLayout", "tblCellMar", "tblLook",        "tblCaption", "tblDescription",      "tblPrChange"};
const std::vector<std::string_view> kTcPrOrder = {
    "cnfStyle",      "tcW",       "gridSpan", "hMerge",   "vMerge",  "tcBorders", "shd",     "noWrap",    "tcMar",
    "textDirection", "tcFitText", "vAlign",   "hideMark", "headers", "cellIns",   "cellDel", "cellMerge", "tcPrChange"};
const std::vector<std::string_view> kTrPrOrder = {"cnfStyle", "divId",     "gridBefore", "gridAfter", "wBefore",
                                                  "wAfter",   "cantSplit", "trHeight",   "tblHeader", "tblCellSpacing",
                                                  "jc",       "hidden",    "ins",        "del",       "trPrChange"};
const std::vector<std::string_view> kSectPrOrder = {
    "headerReference", "footerReference", "footnotePr",      "endnotePr",   "type",          "pgSz",
    "pgMar",           "paperSrc",        "pgBorders",       "lnNumType",   "pgNumType",     "cols",
    "formProt",        "vAlign",          "noEndnote",       "titlePg",     "textDirection", "bidi",
    "rtlGutter",       "docGrid",         "printerSettings", "sectPrChange"};

// Builds an element with a single w:val attribute. The value is escaped by attr, but the name goes
// in as given and has to be a fixed element name without its prefix.
std::string valElement(std::string_view name, std::string_view value) {
  std::string out = "<w:";
  out.append(name);
  attr(out, "w:val", value);
  return out + "/>";
}

// A rule of one child whose text the model's field gives: the child stays
// while the field says what it says.
template <class T>
PropRule fieldRule(std::string_view name, T want, std::function<T(const rawXMLNode*)> had,
                   std::function<std::string()> write) {
  // Returning nullopt leaves the carried child as it stands, a string replaces it, and an empty
  // string takes it out. The rule copies want, had and write, but write may itself hold references
  // to the run or paragraph, so a rule must be used before those go away.
  return PropRule{{name}, [=](const rawXMLNode* first, std::string_view) -> std::optional<std::string> {
                    if (had(first) == want) return std::nullopt;
                    return write();
                  }};
}

// A missing toggle element reads as off. A model flag that is off therefore matches both no
// element and one that is switched off explicitly, and in both cases the carried text is left
// alone.
bool flagOf(const rawXMLNode* n) { return n && boolXMLProp(*n); }

// A carried property element merged with the model; a failure is kept in
// ctx for the writer to return.
std::string mergedProps(docxWriteCtx& ctx, const std::string& raw, std::string_view local, const PropMerge& m) {
  // The scope in ctx.inScope has to be set before any writer runs, since each carried element is
  // merged against the prefixes the new root declares.
  auto merged = mergeCarried(raw, local, kW, "w:" + std::string(local), m, ctx.inScope);
  if (merged) return *merged;
  // Only the first failure is kept. The writer goes on with an empty string in place of the
  // element, and WriteDocument gives up the whole output once it sees the failure.
  if (!ctx.failure) ctx.failure = merged.error();
  return "";
}

// Font sizes are written in half-points, so 10.5 points become 21.
std::string runSizeXML(double size) {
  std::string out = "<w:sz";
  attr(out, "w:val", scaled(size, 2));
  return out + "/>";
}

}  // namespace

// Builds run properties from the model alone, for runs that carry no properties of their own. A
// property is written only when the model sets it, so whatever is left out comes from the
// paragraph's style.
void appendRunPropsXML(std::string& props, const Run& run) {
  if (!run.fontFamily.empty()) {
    props += "<w:rFonts";
    attr(props, "w:ascii", run.fontFamily);
    attr(props, "w:hAnsi", run.fontFamily);
    props += "/>";
  }
  if (run.bold) props += "<w:b/>";
  if (run.italic) props += "<w:i/>";
  if (run.underline) props += "<w:u w:val=\"single\"/>";
  if (run.strike) props += "<w:strike/>";
  if (!run.color.empty()) {
    // The value is checked again after normalising, so a colour that is set but unusable leaves no
    // element behind instead of an invalid one.
    if (auto c = schemaColor(run.color); !c.empty()) props += valElement("color", c);
  }
  if (!run.highlight.empty()) {
    if (auto h = schemaHighlight(run.highlight); !h.empty()) props += valElement("highlight", h);
  }
  // A size of zero means the model gives none, and the size of the style then holds.
  if (run.fontSize > 0) {
    props += "<w:sz";
    attr(props, "w:val", scaled(run.fontSize, 2));
    props += "/>";
  }
  if (run.vertAlign == "superscript" || run.vertAlign == "subscript") props += valElement("vertAlign", run.vertAlign);
}

std::string runPropsXML(const Run& run) {
  std::string props;
  appendRunPropsXML(props, run);
  return props;
}

// Writes one run in one of two ways. Without carried properties they are built from the model.
// With them, the old element is the base and each rule replaces only a child whose meaning differs
// from the model's field, so properties the model does not know survive an edit.
void writeRunXML(std::string& out, docxWriteCtx& ctx, const Run& run) {
  out += "<w:r>";
  if (run.rawProps.empty()) {
    std::string props = runPropsXML(run);
    if (!props.empty()) out += "<w:rPr>" + props + "</w:rPr>";
  } else {
    PropMerge m;
    m.order = kRPrOrder;
    m.rules.push_back(
        PropRule{{"rFonts"}, [&](const rawXMLNode* n, std::string_view text) -> std::optional<std::string> {
                   std::string had;
                   if (n) had = std::string(n->attr("ascii").empty() ? n->attr("hAnsi") : n->attr("ascii"));
                   if (had == run.fontFamily) return std::nullopt;
                   if (!n)
                     return "<w:rFonts w:ascii=\"" + escapeXML(run.fontFamily) + "\" w:hAnsi=\"" +
                            escapeXML(run.fontFamily) + "\"/>";
                   std::optional<std::string> font;
                   // An empty model font leaves this as nullopt, which removes the attribute
                   // instead of writing an empty font name.
                   if (!run.fontFamily.empty()) font = run.fontFamily;
                   // The theme attributes have to go along with the change, because a theme font
                   // takes precedence over the plain name in WordprocessingML and the new font
                   // would not show. Attributes not listed here, such as the East Asian font, are
                   // not part of the change.
                   return withAttrs(text, *n, n->prefix(),
                                    {{"ascii", font}, {"hAnsi", font}, {"asciiTheme", {}}, {"hAnsiTheme", {}}});
                 }});
    // Makes a rule for a toggle element. A bold run whose model is no longer bold returns the
    // empty string and loses the element; one that is newly bold gains it. The inner lambda copies
    // name and want because it runs later, during the merge.
    auto flag = [&](std::string_view name, bool want) {
      m.rules.push_back(
          fieldRule<bool>(name, want, flagOf, [=]() { return want ? "<w:" + std::string(name) + "/>" : ""; }));
    };
    flag("b", run.bold);
    flag("i", run.italic);
    flag("strike", run.strike);
    // Any underline style counts as underlined, including an element without a value. A double or
    // wavy underline therefore stays as it is while the model says underlined, and single is
    // written only where there was none.
    m.rules.push_back(fieldRule<bool>(
        "u", run.underline,
        [](const rawXMLNode* n) {
          if (!n) return false;
          auto v = base::AsciiLower(n->attr("val"));
          return !(v == "none" || v == "false" || v == "0");
        },
        [&]() { return run.underline ? std::string("<w:u w:val=\"single\"/>") : std::string(); }));
    // Shared by the colour and highlight rules. Both sides of the comparison go through
    // cleanHexColor, so a difference that is only one of spelling does not rewrite the element.
    auto colorOf = [](const rawXMLNode* n) {
      return n && !n->attr("val").empty() ? cleanHexColor(n->attr("val")) : std::string();
    };
    m.rules.push_back(fieldRule<std::string>("color", cleanHexColor(run.color), colorOf, [&]() {
      auto c = schemaColor(run.color);
      return c.empty() ? std::string() : valElement("color", c);
    }));
    // The highlight is normalised by the same function on both sides just to compare it. What is
    // written comes from schemaHighlight, and a name outside its table removes the highlight.
    m.rules.push_back(fieldRule<std::string>("highlight", cleanHexColor(run.highlight), colorOf, [&]() {
      auto h = schemaHighlight(run.highlight);
      return h.empty() ? std::string() : valElement("highlight", h);
    }));
    m.rules.push_back(fieldRule<double>(
        "sz", run.fontSize,
        [](const rawXMLNode* n) {
          // Half-points become points, so 21 reads as 10.5. A value that is missing, unreadable or
          // not positive reads as 0, which equals a model that gives no size and so leaves the
          // carried element in place.
          auto v = n ? parseFloat(n->attr("val")) : std::nullopt;
          return v && *v > 0 ? round2(*v / 2) : 0.0;
        },
        [&]() { return run.fontSize > 0 ? runSizeXML(run.fontSize) : std::string(); }));
    m.rules.push_back(fieldRule<std::string>(
        "vertAlign", run.vertAlign,
        [](const rawXMLNode* n) {
          // Values other than the two raised or lowered ones, such as baseline, read as empty. A
          // carried baseline is then equal to an unset model field and is kept, which matters
          // where it overrides a style.
          auto v = n ? base::AsciiLower(n->attr("val")) : std::string();
          return v == "superscript" || v == "subscript" ? v : std::string();
        },
        [&]() {
          return run.vertAlign == "superscript" || run.vertAlign == "subscript" ? valElement("vertAlign", run.vertAlign)
                                                                                : std::string();
        }));
    out += mergedProps(ctx, run.rawProps, "rPr", m);
  }
  // Without xml:space set to preserve, leading and trailing spaces of the text may be dropped when
  // the file is read, and words in neighbouring runs would join up.
  out += "<w:t xml:space=\"preserve\">";
  appendEscapedXML(out, run.text);
  out += "</w:t></w:r>";
}

namespace {

// Paragraph spacing as the model holds it: before and after in points, line as a multiple of
// single spacing, and zero where nothing is given. Equality is exact on doubles, so both sides
// have to be rounded in the same way.
struct spacingValues {
  double before = 0, after = 0, line = 0;
  bool operator==(const spacingValues&) const = default;
};
spacingValues spacingOf(const rawXMLNode* n) {
  spacingValues v;
  if (!n) return v;
  if (auto b = parseTwipAttr(*n, "before")) v.before = *b;
  if (auto a = parseTwipAttr(*n, "after")) v.after = *a;
  // The line attribute counts in 240ths of a line: 276 divided by 240 gives 1.15. Rounding to two
  // places makes the result comparable with the model's value.
  if (auto l = parseFloat(n->attr("line")); l && *l > 0) v.line = round2(*l / 240);
  return v;
}

std::string spacingXML(const Paragraph& p) {
  // With nothing to say, no element is written at all, so the spacing of the paragraph's style is
  // not disturbed.
  if (!(p.spaceBeforePt > 0 || p.spaceAfterPt > 0 || p.lineSpacing > 0)) return "";
  std::string props = "<w:spacing";
  // Points become twentieths of a point, so 6 points are written as 120.
  if (p.spaceBeforePt > 0) attr(props, "w:before", scaled(p.spaceBeforePt, 20));
  if (p.spaceAfterPt > 0) attr(props, "w:after", scaled(p.spaceAfterPt, 20));
  if (p.lineSpacing > 0) {
    // A spacing of 1.5 becomes 360. The auto rule written next to it is what makes readers take
    // the number as 240ths of a line and not as a fixed height.
    attr(props, "w:line", scaled(p.lineSpacing, 240));
    props += " w:lineRule=\"auto\"";
  }
  return props + "/>";
}

// The numbering a paragraph is written with: none where its style gives
// the list it is in (or it is in none and its style gives none), numId 0
// where it leaves its style's list, else its level and list instance.
std::string numberingXML(const Paragraph& p, const docxWriteCtx& ctx) {
  // An empty style id is not looked up, so such a paragraph is treated as one whose style gives no
  // list.
  auto st = p.styleId.empty() ? ctx.styleLists.end() : ctx.styleLists.find(p.styleId);
  const styleList* sl = st == ctx.styleLists.end() ? nullptr : &st->second;
  // A numId of 0 is how WordprocessingML takes a paragraph out of a list its style puts it in.
  // Leaving numPr out would bring the style's bullet or number back.
  if (p.listKind.empty()) return sl ? "<w:numPr><w:numId w:val=\"0\"/></w:numPr>" : "";
  // WordprocessingML has nine list levels, 0 to 8, and a model level outside them is moved to the
  // nearest end.
  auto level = std::clamp<std::int64_t>(p.listLevel, 0, 8);
  if (sl && sl->kind == p.listKind && sl->level == level) return "";
  // A paragraph of the same kind as its style's list but at another level stays in that list's
  // instance, so its counting goes on. If the style gives bullets with numId 5 at level 0, a
  // bullet at level 1 is written with level 1 and numId 5. Otherwise the document-wide list of the
  // kind is used.
  std::string id = sl && sl->kind == p.listKind ? sl->numId
                   : p.listKind == "ordered"    ? ctx.orderedNumID
                                                : ctx.bulletNumID;
  std::string out = "<w:numPr><w:ilvl";
  attr(out, "w:val", level);
  out += "/><w:numId";
  attr(out, "w:val", id);
  return out + "/></w:numPr>";
}

}  // namespace

// Paragraph properties that need no write context. Numbering is left out because it depends on the
// file's lists and styles, which only the context knows. The children are in the order of
// kPPrOrder.
std::string paragraphPropsXML(const Paragraph& p) {
  std::string props;
  if (!p.styleId.empty()) props += valElement("pStyle", p.styleId);
  props += spacingXML(p);
  if (auto jc = schemaJc(p.align); !jc.empty()) props += valElement("jc", jc);
  return props;
}

// Writes a paragraph and its runs, and adds a relationship to ctx for each link. Like runs, a
// paragraph with carried properties is merged child by child, so tabs, borders and other settings
// outside the model are kept.
void writeParagraphXML(std::string& out, docxWriteCtx& ctx, const Paragraph& p) {
  out += "<w:p>";
  if (p.rawProps.empty()) {
    // The children go out in schema order: style, numbering, spacing, alignment. A new property
    // has to be put at its place in kPPrOrder, not at the end.
    std::string props;
    if (!p.styleId.empty()) props += valElement("pStyle", p.styleId);
    props += numberingXML(p, ctx);
    props += spacingXML(p);
    if (auto jc = schemaJc(p.align); !jc.empty()) props += valElement("jc", jc);
    if (!props.empty()) out += "<w:pPr>" + props + "</w:pPr>";
  } else {
    PropMerge m;
    m.order = kPPrOrder;
    // The style the carried properties name, which may no longer be the model's. The numbering
    // rule needs it, because the list the paragraph used to be in could have come from that old
    // style.
    std::string rawStyle;
    if (auto tree = newStrictXMLDecoder(p.rawProps).Decode()) {
      if (const rawXMLNode* ps = tree->root.child("pStyle")) rawStyle = std::string(ps->attr("val"));
    }
    m.rules.push_back(fieldRule<std::string>(
        "pStyle", p.styleId, [](const rawXMLNode* n) { return n ? std::string(n->attr("val")) : std::string(); },
        [&]() { return p.styleId.empty() ? std::string() : valElement("pStyle", p.styleId); }));
    m.rules.push_back(PropRule{{"numPr"}, [&](const rawXMLNode* n, std::string_view) -> std::optional<std::string> {
                                 // Keeps the carried numPr only when the style is unchanged and
                                 // the effective list is too. The level is ignored for a paragraph
                                 // in no list. After a change of style the numbering is worked out
                                 // anew even if kind and level match, since the new style may give
                                 // another list or none.
                                 auto had = paragraphList(n, rawStyle, ctx.numberingKinds, ctx.styleLists);
                                 if (rawStyle == p.styleId && had.first == p.listKind &&
                                     (had.second == p.listLevel || p.listKind.empty())) {
                                   return std::nullopt;
                                 }
                                 return numberingXML(p, ctx);
                               }});
    m.rules.push_back(
        PropRule{{"spacing"}, [&](const rawXMLNode* n, std::string_view text) -> std::optional<std::string> {
                   // The comparison is made in model units, not in the file's numbers, so an
                   // untouched paragraph keeps its spacing element exactly as it was.
                   spacingValues want{p.spaceBeforePt, p.spaceAfterPt, p.lineSpacing};
                   spacingValues had = spacingOf(n);
                   if (had == want) return std::nullopt;
                   if (!n) return spacingXML(p);
                   // A value of zero or less becomes nullopt, which removes the attribute, so
                   // clearing the spacing gives the paragraph back to its style.
                   auto twips = [](double v, double f) -> std::optional<std::string> {
                     if (v <= 0) return std::nullopt;
                     return std::to_string(scaled(v, f));
                   };
                   // Collects only the attributes whose meaning changed. Changing the space before
                   // a paragraph from 6 to 12 points sets before to 240 and touches neither after
                   // nor line.
                   std::vector<std::pair<std::string, std::optional<std::string>>> set;
                   if (had.before != want.before) set.emplace_back("before", twips(want.before, 20));
                   if (had.after != want.after) set.emplace_back("after", twips(want.after, 20));
                   if (had.line != want.line) {
                     set.emplace_back("line", twips(want.line, 240));
                     // The rule has to change together with the line value. With an old rule of
                     // exact still in place, 360 would mean a fixed 18 points and not one and a
                     // half lines. When the line spacing is cleared, both attributes go.
                     set.emplace_back("lineRule", want.line > 0 ? std::optional<std::string>("auto") : std::nullopt);
                   }
                   return withAttrs(text, *n, n->prefix(), set);
                 }});
    // The file says both where the model says justify, so the old value is translated before it is
    // compared. If the alignment differs and the schema has no such value, the old jc is removed.
    m.rules.push_back(fieldRule<std::string>(
        "jc", p.align,
        [](const rawXMLNode* n) {
          auto v = n ? base::ToLower(n->attr("val")) : std::string();
          return v == "both" ? std::string("justify") : v;
        },
        [&]() {
          auto jc = schemaJc(p.align);
          return jc.empty() ? std::string() : valElement("jc", jc);
        }));
    out += mergedProps(ctx, p.rawProps, "pPr", m);
  }
  for (const auto& run : p.runs) {
    // A link that comes back empty from SanitiseLink, whether unset or turned down, still has its
    // text written as a plain run.
    auto link = model::SanitiseLink(run.link);
    if (link.empty()) {
      writeRunXML(out, ctx, run);
      continue;
    }
    // Every linked run gets a relationship of its own, even when two runs point to the same place;
    // nothing looks for an equal one, as ensureInternalRel does for parts.
    auto id = ctx.allocID();
    // The target lies outside the package, and External is what tells readers not to look for a
    // part of that name.
    ctx.rels.push_back(pkgRelationship{id, std::string(kRelTypeHyperlink), link, "External"});
    out += "<w:hyperlink r:id=\"" + id + "\">";
    writeRunXML(out, ctx, run);
    out += "</w:hyperlink>";
  }
  out += "</w:p>";
}

// Writes an image as a paragraph of its own. The image part must already be in the package, which
// WriteDocument checks first. The number n is the block's position counted from one and serves as
// both drawing id and name.
void writeInlineImageXML(std::string& out, std::size_t n, docxWriteCtx& ctx, const model::InlineImage& img) {
  // Targets are resolved from the folder of word/document.xml. A part named word/media/a.png
  // becomes media/a.png, while a part outside that folder, such as media/a.png, needs a leading
  // slash to be found from the package root.
  std::string target = base::HasPrefix(img.partName, "word/") ? img.partName.substr(5) : "/" + img.partName;
  auto id = ctx.ensureInternalRel(kRelTypeImage, target);
  // The size appears twice, on the inline frame and on the picture's shape. Building it once keeps
  // the two equal, so the picture is not stretched within its frame.
  auto ext = fmt::format("cx=\"{}\" cy=\"{}\"", img.widthEmu, img.heightEmu);
  out += "<w:p><w:r><w:drawing><wp:inline><wp:extent " + ext + "/><wp:docPr";
  attr(out, "id", static_cast<std::int64_t>(n));
  attr(out, "name", "Image " + std::to_string(n));
  attr(out, "descr", img.alt);
  out +=
      "/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
      "<pic:blipFill><a:blip r:embed=\"" +
      id + "\"/></pic:blipFill><pic:spPr><a:xfrm><a:ext " + ext +
      "/></a:xfrm><a:prstGeom prst=\"rect\"/></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline>"
      "</w:drawing></w:r></w:p>";
}

namespace {

// What the table border rule compares: the normalised colour and the width in points, zero where
// there is no width.
struct borderValues {
  std::string color;
  double width = 0;
  bool present = false;
  bool operator==(const borderValues&) const = default;
};

std::string tableBordersXML(const model::Table& t) {
  if (!(t.borderWidthPt > 0 || !t.borderColor.empty())) return "";
  // Border widths are in eighths of a point, so 1 point is 8. A table with only a colour set, or
  // with a width that rounds to nothing, gets 4, half a point, so the border can be seen.
  auto sz = scaled(t.borderWidthPt, 8);
  if (sz < 1) sz = 4;
  auto color = cleanHexColor(t.borderColor);
  // A width without a usable six-digit colour still draws a border, in this fixed colour. The word
  // auto is replaced as well, since only hex digits pass here.
  if (!sixHex(color)) color = "D1D5DB";
  std::string out = "<w:tblBorders>";
  for (const char* edge : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
    out += fmt::format("<w:{} w:val=\"single\" w:sz=\"{}\" w:space=\"0\" w:color=\"{}\"/>", edge, sz, color);
  }
  return out + "</w:tblBorders>";
}

// One padding value is applied to all four sides in twentieths of a point: 5 points are written as
// 100. Zero padding writes nothing.
std::string cellMarginXML(const model::Table& t) {
  if (!(t.cellPaddingPt > 0)) return "";
  auto w = scaled(t.cellPaddingPt, 20);
  std::string out = "<w:tblCellMar>";
  for (const char* side : {"top", "left", "bottom", "right"}) {
    out += fmt::format("<w:{} w:w=\"{}\" w:type=\"dxa\"/>", side, w);
  }
  return out + "</w:tblCellMar>";
}

}  // namespace

// Borders come before cell margins, as kTblPrOrder has them.
std::string tablePropsXML(const model::Table& t) { return tableBordersXML(t) + cellMarginXML(t); }

std::string rowPropsXML(bool header) { return header ? "<w:tblHeader/>" : ""; }

// Width comes before shading, as kTcPrOrder has them. A cell beyond the end of the model's column
// widths gets no width, and a shading the schema does not take is left out.
std::string cellPropsXML(const model::Table& t, std::size_t c, const model::TableCell& cell) {
  std::string out;
  if (c < t.colWidthsPt.size()) out += fmt::format("<w:tcW w:w=\"{}\" w:type=\"dxa\"/>", scaled(t.colWidthsPt[c], 20));
  if (auto fill = schemaColor(cell.shading); !fill.empty()) out += "<w:shd w:val=\"clear\" w:fill=\"" + fill + "\"/>";
  return out;
}

// Writes a table with its grid, rows and cells, and passes each cell's paragraphs to
// writeParagraphXML. Properties of the table, of each row and of each cell are built or merged
// separately, so one row may carry old properties while the next one has none.
void writeTableXML(std::string& out, docxWriteCtx& ctx, const model::Table& t) {
  out += "<w:tbl>";
  if (t.rawProps.empty()) {
    // The schema requires tblPr in a table, so it is written even when there is nothing to put in
    // it.
    out += "<w:tblPr>" + tablePropsXML(t) + "</w:tblPr>";
  } else {
    PropMerge m;
    m.order = kTblPrOrder;
    m.rules.push_back(
        PropRule{{"tblBorders"}, [&](const rawXMLNode* n, std::string_view) -> std::optional<std::string> {
                   borderValues had, want{cleanHexColor(t.borderColor), t.borderWidthPt, false};
                   // The top edge stands for the whole border set, as the model has one colour and
                   // one width. A table with differing edges is kept as it is while the top edge
                   // agrees with the model; once it does not, all six edges are written alike.
                   if (const rawXMLNode* top = n ? n->child("top") : nullptr) {
                     had.color = cleanHexColor(top->attr("color"));
                     if (auto sz = parseFloat(top->attr("sz")); sz && *sz > 0) had.width = round2(*sz / 8);
                   }
                   if (had == want) return std::nullopt;
                   return tableBordersXML(t);
                 }});
    m.rules.push_back(
        PropRule{{"tblCellMar"}, [&](const rawXMLNode* n, std::string_view) -> std::optional<std::string> {
                   double had = 0;
                   // As with borders, the top margin stands for all four sides. Uneven margins
                   // last until the model's padding differs from the top one, and then every side
                   // gets the new value.
                   if (const rawXMLNode* top = n ? n->child("top") : nullptr) {
                     if (auto w = parseTwipAttr(*top, "w")) had = *w;
                   }
                   if (had == t.cellPaddingPt) return std::nullopt;
                   return cellMarginXML(t);
                 }});
    out += mergedProps(ctx, t.rawProps, "tblPr", m);
  }
  // The grid element is required as well and is written even without columns. A column of 72
  // points becomes 1440.
  out += "<w:tblGrid>";
  for (double w : t.colWidthsPt) out += fmt::format("<w:gridCol w:w=\"{}\"/>", scaled(w, 20));
  out += "</w:tblGrid>";
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    out += "<w:tr>";
    // The cast makes the comparison signed, so a negative headerRows gives no header rows instead
    // of turning into a huge unsigned number.
    const bool header = static_cast<std::int64_t>(r) < t.headerRows;
    if (t.rows[r].rawProps.empty()) {
      if (header) out += "<w:trPr><w:tblHeader/></w:trPr>";
    } else {
      PropMerge m;
      m.order = kTrPrOrder;
      m.rules.push_back(
          PropRule{{"tblHeader"}, [&](const rawXMLNode* n, std::string_view) -> std::optional<std::string> {
                     // With headerRows at 1, a flag on row index 1 is taken out, since it would
                     // extend the header by a row. One on index 3 stays, because Word repeats only
                     // an unbroken run of header rows from the top and a later flag has no effect.
                     if ((n != nullptr) == header) return std::nullopt;
                     if (header) return std::string("<w:tblHeader/>");
                     // Only the first row after the header rows ends them.
                     if (static_cast<std::int64_t>(r) == t.headerRows) return std::string();
                     return std::nullopt;
                   }});
      out += mergedProps(ctx, t.rows[r].rawProps, "trPr", m);
    }
    const auto& cells = t.rows[r].cells;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      out += "<w:tc>";
      if (cells[c].rawProps.empty()) {
        out += "<w:tcPr>" + cellPropsXML(t, c, cells[c]) + "</w:tcPr>";
      } else {
        PropMerge m;
        m.order = kTcPrOrder;
        // The merge rule refers to this string, so it has to live until mergedProps has run at the
        // end of the branch.
        const std::string want = cleanHexColor(cells[c].shading);
        m.rules.push_back(
            PropRule{{"shd"}, [&](const rawXMLNode* n, std::string_view text) -> std::optional<std::string> {
                       std::string had = n ? cleanHexColor(n->attr("fill")) : std::string();
                       if (had == want) return std::nullopt;
                       auto fill = schemaColor(cells[c].shading);
                       // The model either cleared the shading or holds a colour that cannot be
                       // written; both remove the carried element.
                       if (fill.empty()) return std::string();
                       if (!n) return "<w:shd w:val=\"clear\" w:fill=\"" + fill + "\"/>";
                       std::vector<std::pair<std::string, std::optional<std::string>>> set = {{"fill", fill}};
                       // The shd element must have a val attribute. It is added only where
                       // missing, so a pattern the file already names is not replaced by clear.
                       if (n->attr("val").empty()) set.emplace_back("val", "clear");
                       return withAttrs(text, *n, n->prefix(), set);
                     }});
        out += mergedProps(ctx, cells[c].rawProps, "tcPr", m);
      }
      // WordprocessingML wants at least one paragraph in every cell, and Word reports a table cell
      // without one as damage. An empty cell therefore gets an empty paragraph.
      if (cells[c].paragraphs.empty()) out += "<w:p/>";
      for (const auto& p : cells[c].paragraphs) writeParagraphXML(out, ctx, p);
      out += "</w:tc>";
    }
    out += "</w:tr>";
  }
  out += "</w:tbl>";
}

void writeSectPrXML(std::string& out, docxWriteCtx& ctx, const model::PageSetup& given, std::string_view raw,
                    std::string_view inherited) {
  // If either side of the page is not positive, the whole setup is replaced by the default,
  // margins and orientation included, so a default size is never combined with margins meant for
  // another page.
  model::PageSetup page = (given.widthPt > 0 && given.heightPt > 0) ? given : defaultDocPage();
  const bool landscape = base::EqualFold(page.orientation, "landscape");
  auto pgSz = [&]() {
    std::string s = fmt::format("<w:pgSz w:w=\"{}\" w:h=\"{}\"", scaled(page.widthPt, 20), scaled(page.heightPt, 20));
    if (landscape) s += " w:orient=\"landscape\"";
    return s + "/>";
  };
  auto pgMar = [&]() {
    return fmt::format("<w:pgMar w:top=\"{}\" w:right=\"{}\" w:bottom=\"{}\" w:left=\"{}\"/>",
                       scaled(page.marginTopPt, 20), scaled(page.marginRightPt, 20), scaled(page.marginBottomPt, 20),
                       scaled(page.marginLeftPt, 20));
  };
  // With no carried section the element is built from nothing. References come first, then size,
  // then margins, which is the schema's order. The inherited text is appended as it is and has to
  // be finished markup already.
  if (raw.empty()) {
    out += "<w:sectPr>";
    out.append(inherited);
    out += pgSz() + pgMar() + "</w:sectPr>";
    return;
  }
  const std::string fragment(raw);
  PropMerge m;
  m.order = kSectPrOrder;
  // Header and footer references: those whose relationship the file still
  // has, then the ones inherited from earlier sections.
  m.rules.push_back(PropRule{{"headerReference", "footerReference"},
                             [&](const rawXMLNode* first, std::string_view text) -> std::optional<std::string> {
                               // The rule is handed only the first matching child, but a section
                               // may have several references, by kind and type. The text is the
                               // whole section element, so it is decoded again to visit them all,
                               // and the offsets of the children index into that same text.
                               auto tree = newStrictXMLDecoder(text).Decode();
                               std::string refs;
                               bool dropped = false;
                               for (const auto& c : tree ? tree->root.children : XMLSlice<rawXMLNode>()) {
                                 if (c.local() != "headerReference" && c.local() != "footerReference") continue;
                                 std::string id;
                                 for (const auto& a : c.attrs) {
                                   // The id is recognised by its namespace, because the file may
                                   // bind the relationships namespace to a prefix other than r.
                                   if (a.local() == "id" && a.space() == kOfficeRelNS) id = std::string(a.value);
                                 }
                                 bool known = std::any_of(ctx.rels.begin(), ctx.rels.end(),
                                                          [&](const pkgRelationship& r) { return r.Id == id; });
                                 // A reference whose relationship will not be written would point
                                 // nowhere, so it is left out. The ones that remain are copied as
                                 // text, attributes and all.
                                 if (known) {
                                   refs.append(text.substr(c.start, c.end - c.start));
                                 } else {
                                   dropped = true;
                                 }
                               }
                               // Nothing was lost and nothing is to be added, so the references
                               // stay exactly as they are.
                               if (!dropped && inherited.empty()) return std::nullopt;
                               if (!first && inherited.empty()) return std::nullopt;
                               // If every reference was dropped and none is inherited, this is the
                               // empty string, which removes them all.
                               return refs + std::string(inherited);
                             }});
  m.rules.push_back(PropRule{{"pgSz"}, [&](const rawXMLNode* n, std::string_view text) -> std::optional<std::string> {
                               if (!n) return pgSz();
                               auto w = parseTwipAttr(*n, "w"), h = parseTwipAttr(*n, "h");
                               bool wasLandscape = base::AsciiLower(n->attr("orient")) == "landscape";
                               // The parsed sizes are optional values, so a missing width or
                               // height never equals the model's number and leads to a rewrite.
                               // Letter paper reads as 612 by 792 points and is written as 12240
                               // by 15840.
                               if (w == page.widthPt && h == page.heightPt && wasLandscape == landscape) {
                                 return std::nullopt;
                               }
                               // Portrait is the default, so the orient attribute is removed
                               // instead of being set. Other attributes of the element are not
                               // part of the change.
                               return withAttrs(
                                   text, *n, n->prefix(),
                                   {{"w", std::to_string(scaled(page.widthPt, 20))},
                                    {"h", std::to_string(scaled(page.heightPt, 20))},
                                    {"orient", landscape ? std::optional<std::string>("landscape") : std::nullopt}});
                             }});
  m.rules.push_back(PropRule{{"pgMar"}, [&](const rawXMLNode* n, std::string_view text) -> std::optional<std::string> {
                               if (!n) return pgMar();
                               std::vector<std::pair<std::string, std::optional<std::string>>> set;
                               for (auto [name, want] : {std::pair<const char*, double>{"top", page.marginTopPt},
                                                         {"right", page.marginRightPt},
                                                         {"bottom", page.marginBottomPt},
                                                         {"left", page.marginLeftPt}}) {
                                 // Each side is compared alone and only the differing ones are
                                 // set. Header and footer distances and the gutter, which the
                                 // model does not hold, are not touched. A missing side counts as
                                 // different and is filled in.
                                 if (parseTwipAttr(*n, name) != want) {
                                   set.emplace_back(name, std::to_string(scaled(want, 20)));
                                 }
                               }
                               if (set.empty()) return std::nullopt;
                               return withAttrs(text, *n, n->prefix(), set);
                             }});
  auto tree = newStrictXMLDecoder(fragment).Decode();
  // Checked before the merge so that a broken section is reported as such. Nothing is appended on
  // failure; the caller has to look at ctx.failure before it uses the output.
  if (!tree || tree->root.local() != "sectPr") {
    if (!ctx.failure) ctx.failure = Error(std::string("the file's section properties are not well-formed"));
    return;
  }
  auto merged = mergeProps(fragment, m, ctx.inScope);
  if (!merged) {
    if (!ctx.failure) ctx.failure = merged.error();
    return;
  }
  out += *merged;
}

// Builds a styles part of paragraph styles. An empty map means the built-in set. The map's key is
// not written: a style is known in the file by its own id, so that is the text a paragraph's
// styleId has to match.
std::string buildDefaultStylesXML(const std::map<std::string, model::DocStyle>& given) {
  auto styles = given.empty() ? model::DefaultDocStyles() : given;
  std::string out(kXMLDeclaration);
  out += "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
  for (const auto& [key, s] : styles) {
    out += "<w:style w:type=\"paragraph\"";
    attr(out, "w:styleId", s.id);
    out += "><w:name";
    attr(out, "w:val", s.name);
    out += "/><w:rPr>";
    if (!s.fontFamily.empty()) {
      out += "<w:rFonts";
      attr(out, "w:ascii", s.fontFamily);
      attr(out, "w:hAnsi", s.fontFamily);
      out += "/>";
    }
    if (s.bold) out += "<w:b/>";
    if (s.italic) out += "<w:i/>";
    if (s.fontSize > 0) out += fmt::format("<w:sz w:val=\"{}\"/>", scaled(s.fontSize, 2));
    out += "</w:rPr></w:style>";
  }
  out += "</w:styles>";
  return out;
}

// A bare package with only the root relationship filled in. The content types and the document
// part are named in Order, so they keep their places, but their contents are set later by
// WriteDocument.
Package newEmptyDocxPackage() {
  Package pkg;
  pkg.Parts["_rels/.rels"] =
      marshalRelationships({pkgRelationship{"rId1", std::string(kRelTypeOfficeDocument), "word/document.xml", ""}});
  pkg.Order = {"[Content_Types].xml", "_rels/.rels", "word/document.xml"};
  return pkg;
}

// Extensions are compared without regard to case, so PNG in the file counts as png. An entry that
// exists keeps its content type, whatever it is.
void ensureDefaultExt(contentTypesDoc& doc, std::string_view ext, std::string_view contentType) {
  for (const auto& d : doc.Defaults) {
    if (base::EqualFold(d.Extension, ext)) return;
  }
  doc.Defaults.push_back({std::string(ext), std::string(contentType)});
}

// Completes the content types without replacing what the file declares. It has to run after the
// other parts are in place, because it looks in the package to decide which entries styles and
// numbering need.
void ensureDocxContentTypes(Package& pkg) {
  contentTypesDoc doc;
  if (auto part = pkg.Part("[Content_Types].xml"); !part.empty()) doc = decodeContentTypesDoc(part).first;
  ensureDefaultExt(doc, "rels", "application/vnd.openxmlformats-package.relationships+xml");
  ensureDefaultExt(doc, "xml", "application/xml");
  ensureDefaultExt(doc, "png", "image/png");
  ensureDefaultExt(doc, "jpeg", "image/jpeg");
  auto override = [&](const char* name, const char* type) {
    for (const auto& o : doc.Overrides) {
      // A part may have only one override, so an entry that is already there wins and keeps its
      // type.
      if (o.PartName == name) return;
    }
    doc.Overrides.push_back({name, type});
  };
  override("/word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
  if (pkg.Has("word/styles.xml")) {
    override("/word/styles.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml");
  }
  if (pkg.Has("word/numbering.xml")) {
    override("/word/numbering.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml");
  }
  pkg.Parts["[Content_Types].xml"] = marshalContentTypes(doc);
}

namespace {

// Relationship ids an element tree refers to through the relationships
// namespace (r:id, r:embed, r:link and the like).
void collectRelIDs(const rawXMLNode& n, std::set<std::string>& ids) {
  for (const auto& a : n.attrs) {
    // Values are collected by the attribute's namespace and not by its name, so every way of
    // referring to a relationship is covered. The set decides which old hyperlinks newDocxWriteCtx
    // keeps; an id too many in it does no harm, while one too few would break a copied link.
    if (a.space() == kOfficeRelNS) ids.insert(std::string(a.value));
  }
  for (const auto& c : n.children) collectRelIDs(c, ids);
}

// Adds a list of the missing kind to an existing numbering part under ids
// no definition uses yet; returns the new instance id.
Result<std::string> addNumberingKind(std::string& part, bool bullet) {
  // The part is changed in place, but only at the two inserts near the end. All the error returns
  // come before them and leave it as it was.
  auto tree = newStrictXMLDecoder(part).Decode();
  if (!tree) return sentinelErrorf(ErrNotOOXML, "invalid word/numbering.xml: {}", tree.error().Message());
  std::int64_t maxAbstract = 0, maxNum = 0;
  // Without any instance in the part, the new definition goes at the end of the root's content.
  std::size_t firstNum = tree->root.innerEnd;
  bool seenNum = false;
  for (const auto& c : tree->root.children) {
    if (c.local() == "abstractNum") {
      // Ids that are missing or unreadable count as 0, so the first id handed out is never below
      // 1.
      maxAbstract = std::max(maxAbstract, parseInt(c.attr("abstractNumId")).value_or(0));
    } else if (c.local() == "num") {
      maxNum = std::max(maxNum, parseInt(c.attr("numId")).value_or(0));
      if (!seenNum) firstNum = c.start;
      seenNum = true;
    }
  }
  // A self-closing root has no inside to insert into, and its inner start then equals its end.
  if (tree->root.innerStart == tree->root.end) return sentinelError(ErrNotOOXML, "word/numbering.xml is empty");
  // With definitions 0 to 3 and instances 1 to 4 in the part, the new definition gets id 4 and the
  // new instance id 5.
  auto absID = std::to_string(maxAbstract + 1), numID = std::to_string(maxNum + 1);
  // Both elements declare the w prefix themselves, because the part's root may use another prefix
  // for the same namespace.
  const std::string ns = " xmlns:w=\"" + std::string(kWordMainNS) + "\"";
  std::string abs = "<w:abstractNum" + ns + " w:abstractNumId=\"" + absID + "\">";
  appendLevels(abs, bullet);
  abs += "</w:abstractNum>";
  std::string num = "<w:num" + ns + " w:numId=\"" + numID + "\"><w:abstractNumId w:val=\"" + absID + "\"/></w:num>";
  // Definitions precede instances in a numbering part.
  std::size_t end = tree->root.innerEnd;
  // The later position is filled first, as inserting the definition would shift it. Where the part
  // has no instances both positions are the same, and inserting the definition second still puts
  // it in front of the instance.
  part.insert(end, num);
  part.insert(firstNum, abs);
  return numID;
}

}  // namespace

namespace {

// Every paragraph of a block, table cells included.
template <class F>
void forEachParagraph(const model::Block& b, F f) {
  if (b.paragraph) f(*b.paragraph);
  if (b.table) {
    for (const auto& row : b.table->rows) {
      for (const auto& cell : row.cells) {
        for (const auto& p : cell.paragraphs) f(p);
      }
    }
  }
}

// The header and footer references an old final section shows without
// naming them: for each kind and type it lacks, the nearest earlier
// section's.
std::string inheritedReferences(const std::vector<const rawXMLNode*>& sections, const pkgRelationships& rels) {
  // The sections have to be in document order with the final one last. Say the final section names
  // only a first-page header and the one before it has a default header rId7 and a default footer
  // rId8: those two are returned, and a default header rId5 from a still earlier section is passed
  // over.
  if (sections.empty()) return "";
  std::set<std::string> seen;
  std::string headers, footers;
  auto keyOf = [](const rawXMLNode& c) {
    std::string type(c.attr("type"));
    // A reference without a type is a default one, so both spellings share a key.
    return std::string(c.local()) + " " + (type.empty() ? "default" : type);
  };
  for (const auto& c : sections.back()->children) {
    if (c.local() == "headerReference" || c.local() == "footerReference") seen.insert(keyOf(c));
  }
  // Walks back from the section before the last, so the nearest one that has a given kind and type
  // claims it first.
  for (auto it = sections.rbegin() + 1; it != sections.rend(); ++it) {
    for (const auto& c : (*it)->children) {
      bool header = c.local() == "headerReference";
      if (!header && c.local() != "footerReference") continue;
      std::string type(c.attr("type"));
      if (type.empty()) type = "default";
      std::string id;
      for (const auto& a : c.attrs) {
        if (a.local() == "id" && a.space() == kOfficeRelNS) id = std::string(a.value);
      }
      // The order of the tests matters. The key is claimed only after the id is known to exist, so
      // a reference with a lost relationship does not hide a usable one from an earlier section.
      if (id.empty() || !rels.count(id) || !seen.insert(keyOf(c)).second) continue;
      std::string& out = header ? headers : footers;
      // The element is built anew instead of copied, since the old one may rely on prefixes
      // declared elsewhere. It counts on w and r being in scope where it is inserted.
      out += "<w:" + std::string(c.local());
      attr(out, "w:type", type);
      attr(out, "r:id", id);
      out += "/>";
    }
  }
  return headers + footers;
}

}  // namespace

// Turns the model into a docx, on top of an existing file if one is given. Blocks that are
// unchanged are copied from the old body as text, and the rest is written from the model.
// Relationships, styles and numbering are settled before the body is written, because the body
// refers to their ids.
Result<std::string> WriteDocument(const Document* doc, std::string_view existing, const Caps& caps) {
  if (!doc) return Error(std::string("nil document"));
  const auto limit = model::VIP1Document().MaxParagraphs;
  std::int64_t paragraphs = 0;
  // Paragraphs in table cells count too. The limit is checked before the package is opened, so an
  // oversized model costs no further work.
  for (const auto& b : doc->blocks) forEachParagraph(b, [&](const Paragraph&) { ++paragraphs; });
  if (paragraphs > limit) return sentinelErrorf(ErrTooLarge, "document exceeds {} paragraphs", limit);

  Package pkg;
  if (!existing.empty()) {
    pkg = TRY(Open(existing, caps));
    if (!pkg.Has("word/document.xml")) return sentinelError(ErrNotOOXML, "missing word/document.xml");
  } else {
    pkg = newEmptyDocxPackage();
  }

  // The file as it reads: a block of the model that is still what an
  // element of the old body gave is that element, copied as it stands.
  const std::string oldXML(pkg.Part("word/document.xml"));
  std::optional<rawXMLTree> oldTree;
  const rawXMLNode* oldBody = nullptr;
  std::vector<bodySource> sources;
  std::optional<Document> old;
  if (!existing.empty()) {
    if (auto t = newStrictXMLDecoder(oldXML).Decode()) {
      // The tree is moved to its final place before the pointer to the body is taken, since the
      // pointers kept from here on lead into oldTree.
      oldTree = std::move(*t);
      oldBody = oldTree->root.child("body");
    }
    if (oldBody) {
      // If the old file cannot be read back into a model, old stays empty, nothing is copied and
      // every block is written from the model.
      if (auto read = readDocumentPackage(pkg, &sources)) old = std::move(*read);
    }
  }
  const bool keepRoot = old && standardWordRoot(oldTree->root);
  std::vector<const rawXMLNode*> oldNodes;
  std::vector<const rawXMLNode*> sections;
  const rawXMLNode* finalSect = nullptr;
  if (oldBody) {
    for (const auto& c : oldBody->children) {
      // The section element that stands directly in the body describes the last section and is no
      // content. Leaving it out of oldNodes keeps that list in step with sources, which is indexed
      // the same way.
      if (c.local() == "sectPr") {
        finalSect = &c;
        continue;
      }
      oldNodes.push_back(&c);
      // Earlier sections end in a paragraph and keep their settings in that paragraph's
      // properties, so they are picked up there in document order.
      const rawXMLNode* pPr = c.local() == "p" ? c.child("pPr") : nullptr;
      if (const rawXMLNode* sp = pPr ? pPr->child("sectPr") : nullptr) sections.push_back(sp);
    }
  }
  // Added last because inheritedReferences takes the last entry as the final section.
  if (finalSect) sections.push_back(finalSect);

  // For each block, the old element it is, if any.
  std::vector<std::optional<std::size_t>> copyOf(doc->blocks.size());
  std::set<std::string> keptRelIDs;
  // Copying depends on entry k of sources describing entry k of oldNodes. If the counts differ,
  // that link is lost and all blocks are written from the model.
  if (keepRoot && oldNodes.size() == sources.size()) {
    std::map<std::string, std::size_t> byFirstID;
    for (std::size_t k = 0; k < sources.size(); ++k) {
      // Elements that gave no block have no id to look up. If two elements share an id, emplace
      // keeps the first.
      if (sources[k].blocks > 0) byFirstID.emplace(old->blocks[sources[k].firstBlock].id, k);
    }
    for (std::size_t i = 0; i < doc->blocks.size();) {
      // Blocks are found by id and not by position, so one that was moved but not edited is still
      // copied. A block without an id is always written.
      auto it = doc->blocks[i].id.empty() ? byFirstID.end() : byFirstID.find(doc->blocks[i].id);
      if (it != byFirstID.end()) {
        const bodySource& src = sources[it->second];
        // One element can give several blocks, and all of them must follow each other unchanged.
        // If element 2 gave two blocks and the model has equal ones at 7 and 8, copyOf[7] becomes
        // 2 and the loop goes on at 9. The first test keeps the comparison within the model's
        // blocks.
        bool same = i + src.blocks <= doc->blocks.size();
        for (std::size_t k = 0; same && k < src.blocks; ++k) {
          same = doc->blocks[i + k] == old->blocks[src.firstBlock + k];
        }
        if (same) {
          copyOf[i] = it->second;
          // The copied text keeps its old relationship ids, so those relationships must survive in
          // the new context.
          collectRelIDs(*oldNodes[it->second], keptRelIDs);
          i += src.blocks;
          continue;
        }
      }
      ++i;
    }
  }
  // The blocks written from the model: every block but those copied and
  // the blocks an old element gave beside the one it is copied for.
  std::vector<bool> fresh(doc->blocks.size(), true);
  for (std::size_t i = 0; i < doc->blocks.size(); ++i) {
    if (!copyOf[i]) continue;
    // The index stays in range because a copy was accepted only when all its blocks fit within the
    // document.
    for (std::size_t k = 0; k < sources[*copyOf[i]].blocks; ++k) fresh[i + k] = false;
  }

  // Opaque blocks are written verbatim only when each is one well-formed
  // element; the relationships they refer to stay.
  for (std::size_t i = 0; i < doc->blocks.size(); ++i) {
    const auto& b = doc->blocks[i];
    if (!fresh[i] || b.kind != model::kBlockOpaque || !b.opaque || b.opaque->rawXml.empty()) continue;
    const std::string& raw = b.opaque->rawXml;
    auto tree = newStrictXMLDecoder(raw).Decode();
    auto first = raw.find_first_not_of(" \t\r\n");
    auto last = raw.find_last_not_of(" \t\r\n");
    // The root element must span the text from its first to its last character that is not white
    // space. Anything before or after it, such as a second element, would end up in the body
    // unchecked.
    if (!tree || tree->root.start != first || tree->root.end != last + 1) {
      return Errorf("opaque block {} holds malformed XML", i);
    }
    collectRelIDs(tree->root, keptRelIDs);
  }
  for (std::size_t i = 0; i < doc->blocks.size(); ++i) {
    const auto& b = doc->blocks[i];
    // Only images written from the model are checked, since copied ones keep the relationship they
    // had. Without the part, the new relationship would point to nothing.
    if (fresh[i] && b.kind == model::kBlockImage && b.image && !pkg.Has(b.image->partName)) {
      return Errorf("image part {} is not in the package", Quote(b.image->partName));
    }
  }

  auto existingRels = TRY(parseRelationships(pkg.Part("word/_rels/document.xml.rels")));
  // The set of kept ids has to be complete here: it holds those from copied elements and from
  // opaque blocks, and any hyperlink not in it is dropped.
  docxWriteCtx ctx = newDocxWriteCtx(existingRels, keptRelIDs);
  if (!existing.empty()) {
    ctx.numberingKinds = parseNumberingKinds(pkg.Part("word/numbering.xml"));
    ctx.styleLists = parseStyleLists(pkg.Part("word/styles.xml"), pkg.Part("word/numbering.xml"), ctx.numberingKinds);
  }

  // A file's own styles are never replaced by the model's. The model's styles are written only
  // when the package has no styles part.
  if (!pkg.Has("word/styles.xml")) {
    pkg.Parts["word/styles.xml"] = buildDefaultStylesXML(doc->styles);
    ctx.ensureInternalRel(kRelTypeStyles, "styles.xml");
  }
  // The lists written paragraphs refer to by kind, where their style does
  // not give them.
  bool bullets = false, ordered = false;
  for (std::size_t i = 0; i < doc->blocks.size(); ++i) {
    // Copied blocks already refer to lists that exist in the file, so only written ones can ask
    // for a new list.
    if (!fresh[i]) continue;
    forEachParagraph(doc->blocks[i], [&](const Paragraph& p) {
      if (p.listKind.empty()) return;
      auto st = ctx.styleLists.find(p.styleId);
      // numberingXML takes the style's own list instance in this case, so the document-wide list
      // is not needed.
      if (st != ctx.styleLists.end() && st->second.kind == p.listKind) return;
      (p.listKind == "ordered" ? ordered : bullets) = true;
    });
  }
  if (bullets || ordered) {
    if (!pkg.Has("word/numbering.xml")) {
      pkg.Parts["word/numbering.xml"] = fixedNumberingXML();
      ctx.ensureInternalRel(kRelTypeNumbering, "numbering.xml");
    } else {
      // The file's own lists by kind, so a foreign numbering's ids 1 and 2
      // never turn bullets into numbers; a missing kind is added.
      auto ids = smallestNumberingIDs(parseNumberingKinds(pkg.Part("word/numbering.xml")));
      std::string part(pkg.Part("word/numbering.xml"));
      if (bullets && ids.bullet.empty()) ids.bullet = TRY(addNumberingKind(part, true));
      // The second call decodes the part as the first one left it, so its ids come after those
      // just added: with 4 as the highest instance, bullets get 5 and the ordered list 6.
      if (ordered && ids.ordered.empty()) ids.ordered = TRY(addNumberingKind(part, false));
      // The part is stored again only if a list was added, so a file that has the needed kinds
      // keeps its numbering unchanged.
      if (part != pkg.Part("word/numbering.xml")) pkg.Parts["word/numbering.xml"] = std::move(part);
      if (!ids.bullet.empty()) ctx.bulletNumID = ids.bullet;
      if (!ids.ordered.empty()) ctx.orderedNumID = ids.ordered;
    }
  }

  // The part is the file's own around a new body: its root keeps every
  // declaration and attribute, and what stands outside the body (a page
  // background) stays. The writer's prefixes are declared where missing.
  std::string out;
  std::string tail;
  if (keepRoot) {
    const rawXMLNode& root = oldTree->root;
    NSDecls decls = declarationsOf(root);
    std::string add;
    // The three drawing prefixes are added only if an image is written from the model, so a
    // document without new pictures keeps its root as it was.
    bool pictures = false;
    for (std::size_t i = 0; i < doc->blocks.size(); ++i) {
      pictures = pictures || (fresh[i] && doc->blocks[i].kind == model::kBlockImage && doc->blocks[i].image);
    }
    for (auto [prefix, uri] : {std::pair<const char*, std::string_view>{"w", kWordMainNS},
                               {"r", kOfficeRelNS},
                               {"wp", kWordDrawingNS},
                               {"a", kDrawingMainNS},
                               {"pic", kPictureNS}}) {
      if (decls.count(prefix)) continue;
      if (!pictures && std::string_view(prefix) != "w" && std::string_view(prefix) != "r") continue;
      decls[prefix] = std::string(uri);
      add += " xmlns:" + std::string(prefix) + "=\"" + std::string(uri) + "\"";
    }
    // The merges compare against this map, so it must list what the finished root declares, the
    // added prefixes included.
    ctx.inScope = decls;
    std::string rootName = (root.prefix().empty() ? "" : std::string(root.prefix()) + ":") + std::string(root.local());
    std::string bodyName =
        (oldBody->prefix().empty() ? "" : std::string(oldBody->prefix()) + ":") + std::string(oldBody->local());
    // The position just after the root's name, where the new declarations go. For a root named
    // w:document that starts at 0 it is 11: one for the bracket and ten for the name.
    std::size_t nameEnd = root.start + 1 + rootName.size();
    out.reserve(oldXML.size() + 4096);
    out.append(oldXML, 0, nameEnd);
    out += add;
    // A self-closing body has no inside, so it is replaced by an opening tag and the matching
    // closing tag goes to the front of the tail.
    if (oldBody->innerStart == oldBody->end) {
      out.append(oldXML, nameEnd, oldBody->start - nameEnd);
      out += "<" + bodyName + ">";
      tail = "</" + bodyName + ">" + oldXML.substr(oldBody->end);
    } else {
      out.append(oldXML, nameEnd, oldBody->innerStart - nameEnd);
      // The tail starts with the body's closing tag and runs to the end of the old text, so only
      // the content between the body's tags is new.
      tail = oldXML.substr(oldBody->innerEnd);
    }
  } else {
    out = std::string(kXMLDeclaration);
    out += kDocumentHead;
    tail = "</w:body></w:document>";
    // Has to list the same prefixes that kDocumentHead declares.
    ctx.inScope = {{"w", std::string(kWordMainNS)},
                   {"r", std::string(kOfficeRelNS)},
                   {"wp", std::string(kWordDrawingNS)},
                   {"a", std::string(kDrawingMainNS)},
                   {"pic", std::string(kPictureNS)}};
  }
  for (std::size_t i = 0; i < doc->blocks.size(); ++i) {
    const auto& b = doc->blocks[i];
    if (copyOf[i]) {
      const rawXMLNode& n = *oldNodes[*copyOf[i]];
      // The offsets refer to oldXML, which is held as its own copy until the function ends, so
      // storing the new document part later does not disturb it.
      out.append(oldXML, n.start, n.end - n.start);
      continue;
    }
    // This block came from the same old element as one before it and is already in the output
    // through that copy.
    if (!fresh[i]) continue;
    if (b.kind == model::kBlockParagraph && b.paragraph) {
      writeParagraphXML(out, ctx, *b.paragraph);
    } else if (b.kind == model::kBlockPageBreak) {
      out += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    } else if (b.kind == model::kBlockTable && b.table) {
      writeTableXML(out, ctx, *b.table);
    } else if (b.kind == model::kBlockImage && b.image) {
      writeInlineImageXML(out, i + 1, ctx, *b.image);
    } else if (b.kind == model::kBlockOpaque && b.opaque && !b.opaque->rawXml.empty()) {
      // Needs no escaping or check at this point, because the loop above has already turned down
      // any opaque text that is not one element.
      out += b.opaque->rawXml;
    }
  }
  // The file's final section, with the page the model gives; headers and
  // footers it showed stay referred to.
  std::string rawSect = finalSect ? selfContainedXML(oldXML, *finalSect) : std::string();
  // Runs after all blocks because the section element comes last in the body. References are
  // inherited only from a file with a final section, since inheritedReferences takes the last
  // section in its list for that one.
  writeSectPrXML(out, ctx, doc->page, rawSect, finalSect ? inheritedReferences(sections, existingRels) : "");
  // Failures from all the property merges surface here, before any text is stored in the package.
  if (ctx.failure) return *ctx.failure;
  out += tail;
  // New parts are not added to Order: they follow the recorded parts by name.
  pkg.Parts["word/document.xml"] = std::move(out);
  // Written after the body, because links and images add their relationships while it is being
  // written.
  pkg.Parts["word/_rels/document.xml.rels"] = ctx.marshalRels();
  ensureDocxContentTypes(pkg);
  return pkg.Bytes(caps);
}

}  // namespace zz::interchange::ooxml
