// The Deck model to PresentationML.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/text.h"
#include "internal/interchange/model/profile.h"
#include "internal/interchange/ooxml/docx.h"
#include "internal/interchange/ooxml/pptx.h"
#include "internal/interchange/ooxml/pptx_internal.h"

namespace zz::interchange::ooxml {

using model::Deck;
using model::SlideElement;

namespace {

constexpr std::string_view kP = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr std::string_view kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
// The stem of a relationship type; "hyperlink" or "image" is appended where one is needed.
constexpr const char* kRelBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// The stem of the content types; a suffix such as "slide+xml" completes it.
constexpr const char* kCT = "application/vnd.openxmlformats-officedocument.presentationml.";
// Begins with a space so that it can follow an element name directly. It binds a, r and p, the
// prefixes that the markup generated below uses.
const std::string kNS = fmt::format(" xmlns:a=\"{}\" xmlns:r=\"{}\" xmlns:p=\"{}\"", kA, kOfficeRelNS, kP);
// The opening children of a shape tree. The group takes shape id 1, so elements on a new slide are
// numbered from 2.
constexpr const char* kGroup =
    "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>";

// The six layouts, numbered as the writer numbers them, with the schema's
// layout type of each.
struct LayoutKind {
  // The model's name for the layout, compared with Slide::layout.
  const char* token;
  const char* type;
  // The display name, written on the layout's cSld.
  const char* name;
};
// The position fixes the part number: title is slideLayout1.xml and blank is slideLayout6.xml.
// layoutNumber and layoutFor both rely on there being six entries with blank as the last, so
// entries can't be moved or added without changing those.
constexpr LayoutKind kLayouts[] = {{"title", "title", "Title Slide"},
                                   {"titleAndContent", "obj", "Title and Content"},
                                   {"sectionHeader", "secHead", "Section Header"},
                                   {"twoContent", "twoObj", "Two Content"},
                                   {"titleOnly", "titleOnly", "Title Only"},
                                   {"blank", "blank", "Blank"}};

// Compares exactly, so "titleOnly" gives 5, while an unknown token or another case gives 6, the
// blank layout.
int layoutNumber(const std::string& token) {
  for (int i = 0; i < 6; ++i) {
    if (token == kLayouts[i].token) return i + 1;
  }
  return 6;
}

std::string xmlText(std::string_view s) { return escapeXML(s); }

// A minimal theme for both masters. The format scheme lists three fills, three lines, three
// effects and three background fills, the fewest the schema accepts.
constexpr const char* kTheme =
    "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Office\"><a:themeElements>"
    "<a:clrScheme name=\"Office\"><a:dk1><a:srgbClr val=\"000000\"/></a:dk1><a:lt1><a:srgbClr val=\"FFFFFF\"/></a:lt1>"
    "<a:dk2><a:srgbClr val=\"44546A\"/></a:dk2><a:lt2><a:srgbClr val=\"E7E6E6\"/></a:lt2><a:accent1><a:srgbClr "
    "val=\"4472C4\"/></a:accent1><a:accent2><a:srgbClr val=\"ED7D31\"/></a:accent2><a:accent3><a:srgbClr "
    "val=\"A5A5A5\"/></a:accent3><a:accent4><a:srgbClr val=\"FFC000\"/></a:accent4><a:accent5><a:srgbClr "
    "val=\"5B9BD5\"/></a:accent5><a:accent6><a:srgbClr val=\"70AD47\"/></a:accent6><a:hlink><a:srgbClr "
    "val=\"0563C1\"/></a:hlink><a:folHlink><a:srgbClr val=\"954F72\"/></a:folHlink></a:clrScheme>"
    "<a:fontScheme name=\"Office\"><a:majorFont><a:latin typeface=\"Arial\"/><a:ea typeface=\"\"/><a:cs "
    "typeface=\"\"/></a:majorFont><a:minorFont><a:latin typeface=\"Arial\"/><a:ea typeface=\"\"/><a:cs "
    "typeface=\"\"/></a:minorFont></a:fontScheme><a:fmtScheme name=\"Office\"><a:fillStyleLst><a:solidFill>"
    "<a:schemeClr val=\"phClr\"/></a:solidFill><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill><a:solidFill>"
    "<a:schemeClr val=\"phClr\"/></a:solidFill></a:fillStyleLst><a:lnStyleLst><a:ln w=\"6350\"><a:solidFill>"
    "<a:schemeClr val=\"phClr\"/></a:solidFill></a:ln><a:ln w=\"12700\"><a:solidFill><a:schemeClr val=\"phClr\"/>"
    "</a:solidFill></a:ln><a:ln w=\"19050\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln>"
    "</a:lnStyleLst><a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/>"
    "</a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst><a:bgFillStyleLst><a:solidFill>"
    "<a:schemeClr val=\"phClr\"/></a:solidFill><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill><a:solidFill>"
    "<a:schemeClr val=\"phClr\"/></a:solidFill></a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>";

// Shared by the slide master and the notes master; it maps their colour roles to the theme's
// slots.
constexpr const char* kClrMap =
    "<p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" accent2=\"accent2\" "
    "accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" hlink=\"hlink\" "
    "folHlink=\"folHlink\"/>";

// A layout with an empty shape tree, told apart only by type and name. It holds no placeholders,
// as slides written from the model carry their own boxes.
std::string layoutXML(const LayoutKind& k) {
  return std::string(kXMLDeclaration) + "<p:sldLayout" + kNS + " type=\"" + k.type +
         "\" preserve=\"1\"><p:cSld name=\"" + k.name + "\"><p:spTree>" + kGroup +
         "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>"
         "</p:sldLayout>";
}

std::string relsOf(const std::vector<pkgRelationship>& rels) { return marshalRelationships(rels); }

// A new presentation's skeleton: one master with its theme and the six
// layouts related to it.
void addSkeleton(Package& pkg, contentTypesDoc& types, std::vector<pkgRelationship>& presRels) {
  // theme1 belongs to the slide master and the presentation, theme2 further down to the notes
  // master.
  pkg.Parts["ppt/theme/theme1.xml"] = std::string(kXMLDeclaration) + kTheme;
  std::string ids;
  std::vector<pkgRelationship> masterRels;
  // Layout n is entered in four places: its part, its relationship back to the master, its content
  // type, and the master's relationship and list entry, both under "rId" + n. They have to agree
  // for the master to reach its layouts.
  for (int i = 0; i < 6; ++i) {
    auto n = std::to_string(i + 1);
    pkg.Parts["ppt/slideLayouts/slideLayout" + n + ".xml"] = layoutXML(kLayouts[i]);
    pkg.Parts["ppt/slideLayouts/_rels/slideLayout" + n + ".xml.rels"] =
        relsOf({{"rId1", std::string(kRelTypeSlideMaster), "../slideMasters/slideMaster1.xml", ""}});
    types.Overrides.push_back({"/ppt/slideLayouts/slideLayout" + n + ".xml", std::string(kCT) + "slideLayout+xml"});
    masterRels.push_back({"rId" + n, std::string(kRelTypeSlideLayout), "../slideLayouts/slideLayout" + n + ".xml", ""});
    // WriteDeck gives the master 2147483648, and layout ids share that range without repeats, so
    // they start one higher. The LL suffix is needed because the value doesn't fit a 32-bit int.
    ids += "<p:sldLayoutId id=\"" + std::to_string(2147483649LL + i) + "\" r:id=\"rId" + n + "\"/>";
  }
  // rId1 to rId6 are taken by the layouts, so the theme comes next.
  masterRels.push_back({"rId7", std::string(kRelTypeTheme), "../theme/theme1.xml", ""});
  pkg.Parts["ppt/slideMasters/slideMaster1.xml"] = std::string(kXMLDeclaration) + "<p:sldMaster" + kNS +
                                                   "><p:cSld><p:spTree>" + kGroup + "</p:spTree></p:cSld>" + kClrMap +
                                                   "<p:sldLayoutIdLst>" + ids + "</p:sldLayoutIdLst></p:sldMaster>";
  pkg.Parts["ppt/slideMasters/_rels/slideMaster1.xml.rels"] = relsOf(masterRels);
  types.Overrides.push_back({"/ppt/slideMasters/slideMaster1.xml", std::string(kCT) + "slideMaster+xml"});
  types.Overrides.push_back({"/ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml"});
  // A notes master with a theme of its own: presentation programs show notes
  // pages only through one.
  pkg.Parts["ppt/theme/theme2.xml"] = std::string(kXMLDeclaration) + kTheme;
  pkg.Parts["ppt/notesMasters/notesMaster1.xml"] =
      std::string(kXMLDeclaration) + "<p:notesMaster" + kNS + "><p:cSld><p:spTree>" + kGroup +
      "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Slide Image Placeholder 1\"/><p:cNvSpPr><a:spLocks noGrp=\"1\" "
      "noRot=\"1\" noChangeAspect=\"1\"/></p:cNvSpPr><p:nvPr><p:ph type=\"sldImg\" idx=\"2\"/></p:nvPr></p:nvSpPr>"
      "<p:spPr><a:xfrm><a:off x=\"381000\" y=\"685800\"/><a:ext cx=\"6096000\" cy=\"3429000\"/></a:xfrm>"
      "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr></p:sp><p:sp><p:nvSpPr><p:cNvPr id=\"3\" "
      "name=\"Notes Placeholder 2\"/><p:cNvSpPr><a:spLocks noGrp=\"1\"/></p:cNvSpPr><p:nvPr><p:ph type=\"body\" "
      "sz=\"quarter\" idx=\"3\"/></p:nvPr></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"685800\" y=\"4400550\"/><a:ext "
      "cx=\"5486400\" cy=\"3600450\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr><p:txBody>"
      "<a:bodyPr/><a:lstStyle/><a:p><a:endParaRPr/></a:p></p:txBody></p:sp></p:spTree></p:cSld>" +
      kClrMap + "</p:notesMaster>";
  // Relationship ids are local to their part, so rId1 here doesn't clash with the one in the slide
  // master.
  pkg.Parts["ppt/notesMasters/_rels/notesMaster1.xml.rels"] =
      relsOf({{"rId1", std::string(kRelTypeTheme), "../theme/theme2.xml", ""}});
  types.Overrides.push_back({"/ppt/notesMasters/notesMaster1.xml", std::string(kCT) + "notesMaster+xml"});
  types.Overrides.push_back({"/ppt/theme/theme2.xml", "application/vnd.openxmlformats-officedocument.theme+xml"});
  // The presentation.xml that WriteDeck creates refers to rIdMaster1 and rIdNotesMaster1 by name,
  // so these ids must match it.
  presRels.push_back({"rIdMaster1", std::string(kRelTypeSlideMaster), "slideMasters/slideMaster1.xml", ""});
  presRels.push_back({"rIdNotesMaster1", std::string(kRelTypeNotesMaster), "notesMasters/notesMaster1.xml", ""});
  presRels.push_back({"rIdTheme1", std::string(kRelTypeTheme), "theme/theme1.xml", ""});
}

// The relationships of one slide while it is written, and what carried
// properties written into it may rely on.
struct slideWriteCtx {
  // Grows while elements are written, as links and pictures add to it. It may be turned into XML
  // only after the last element is done.
  std::vector<pkgRelationship> rels;
  // The prefixes bound where the fragments will stand, passed to the merge functions along with
  // the carried markup.
  NSDecls inScope;
  // The slide keeps the relationships of the file's slide, so references
  // carried in properties still resolve.
  bool keepsOldRels = false;
  // The first error met while merging properties. The functions below return strings and can't
  // report one, so whoever builds a slide must check this before using the markup.
  std::optional<Error> failure;

  // A relationship id no relationship of the slide has yet.
  std::string newID(const std::string& prefix) {
    // Starts at the count plus one and moves on while the id is taken. With a layout and a notes
    // relationship present, the first link becomes rIdLink3.
    for (std::size_t n = rels.size() + 1;; ++n) {
      std::string id = prefix + std::to_string(n);
      if (std::none_of(rels.begin(), rels.end(), [&](const pkgRelationship& r) { return r.Id == id; })) return id;
    }
  }
  // Records the relationship and returns its id for the caller to put in the markup. An external
  // target needs the mode "External".
  std::string addRel(const std::string& prefix, std::string type, std::string target, std::string mode = "") {
    auto id = newID(prefix);
    rels.push_back({id, std::move(type), std::move(target), std::move(mode)});
    return id;
  }
};

// The order the schema sets for the children of run properties. Merging uses it to place a new
// child among the carried ones; a child in the wrong place makes the part invalid. The two lists
// below do the same for paragraph and shape properties.
const std::vector<std::string_view> kDrawingRPrOrder = {
    "ln",         "noFill",         "solidFill", "gradFill",  "blipFill", "pattFill",
    "grpFill",    "effectLst",      "effectDag", "highlight", "uLnTx",    "uLn",
    "uFillTx",    "uFill",          "latin",     "ea",        "cs",       "sym",
    "hlinkClick", "hlinkMouseOver", "rtl",       "extLst"};
const std::vector<std::string_view> kDrawingPPrOrder = {
    "lnSpc",  "spcBef", "spcAft",    "buClrTx", "buClr",  "buSzTx", "buSzPct", "buSzPts", "buFontTx",
    "buFont", "buNone", "buAutoNum", "buChar",  "buBlip", "tabLst", "defRPr",  "extLst"};
const std::vector<std::string_view> kSpPrOrder = {"xfrm",      "custGeom",  "prstGeom", "noFill",  "solidFill",
                                                  "gradFill",  "blipFill",  "pattFill", "grpFill", "ln",
                                                  "effectLst", "effectDag", "scene3d",  "sp3d",    "extLst"};
// The kinds of fill, of which an element may have only one. A rule over the whole family replaces
// whichever is there, so that a new solid fill doesn't end up beside an old gradient.
const std::vector<std::string_view> kFillFamily = {"noFill",   "solidFill", "gradFill",
                                                   "blipFill", "pattFill",  "grpFill"};

// A colour that doesn't clean to a hex value gives no element at all, so the text or shape falls
// back to what it inherits.
std::string solidFillXML(const std::string& color) {
  auto c = cleanHexColor(color);
  return c.empty() ? std::string() : "<a:solidFill><a:srgbClr val=\"" + xmlText(c) + "\"/></a:solidFill>";
}

// A missing attribute is empty here and counts as off.
bool truthyAttr(std::string_view v) { return v == "1" || base::EqualFold(v, "true"); }

// Empty for a null node and also for a fill with no srgbClr child, such as a theme colour. Such a
// fill therefore compares equal to a model without a colour and is left in place.
std::string srgbIn(const rawXMLNode* solidFill) {
  const rawXMLNode* c = solidFill ? solidFill->child("srgbClr") : nullptr;
  return c ? cleanHexColor(c->attr("val")) : std::string();
}

// A carried property fragment merged with the model; a failure is kept.
std::string mergedDrawingProps(slideWriteCtx& ctx, const std::string& raw, std::string_view local, const PropMerge& m) {
  auto merged = mergeCarried(raw, local, kA, "a:" + std::string(local), m, ctx.inScope);
  if (merged) return *merged;
  // Later failures are dropped in favour of the first. The empty string returned must not reach a
  // file, which the check of ctx.failure after the slide is built ensures.
  if (!ctx.failure) ctx.failure = merged.error();
  return "";
}

// Kinds other than these two give nothing, so the paragraph gets no list markup of its own.
std::string bulletXML(const std::string& kind) {
  if (kind == "bullet") return "<a:buChar char=\"\xE2\x80\xA2\"/>";
  if (kind == "ordered") return "<a:buAutoNum type=\"arabicPeriod\"/>";
  return "";
}

// Writes run properties from the model alone. The children go in schema order: fill, font, link.
std::string runPropsWith(const model::Run& r, std::string_view linkID) {
  std::string props = "<a:rPr";
  if (r.bold) props += " b=\"1\"";
  if (r.italic) props += " i=\"1\"";
  if (r.underline) props += " u=\"sng\"";
  // Hundredths of a point, rounded to the nearest: 24.5 gives 2450. A size of 0 means none was set
  // and leaves the attribute out.
  if (r.fontSize > 0) props += " sz=\"" + std::to_string(static_cast<std::int64_t>(r.fontSize * 100 + 0.5)) + "\"";
  std::string children = solidFillXML(r.color);
  if (!r.fontFamily.empty()) children += "<a:latin typeface=\"" + xmlText(r.fontFamily) + "\"/>";
  if (!linkID.empty()) children += "<a:hlinkClick r:id=\"" + std::string(linkID) + "\"/>";
  return props + (children.empty() ? "/>" : ">" + children + "</a:rPr>");
}

// Properties of one run. Without carried properties they come from the model; otherwise the
// carried fragment is merged with it, changing only what differs, so that a language or another
// attribute the model can't show survives. Adds the link's relationship as a side effect, so it
// must be called once per run.
std::string runProps(const model::Run& r, slideWriteCtx& ctx) {
  std::string linkID;
  // The model's link is cleaned first. When nothing is left, as with a javascript target, neither
  // a relationship nor a link element is written.
  if (auto link = model::SanitiseLink(r.link); !link.empty()) {
    linkID = ctx.addRel("rIdLink", std::string(kRelBase) + "hyperlink", link, "External");
  }
  if (r.rawProps.empty()) return runPropsWith(r, linkID);
  PropMerge m;
  m.order = kDrawingRPrOrder;
  // When the fragment can't be decoded, root stays null and the old values below count as unset.
  auto raw = newStrictXMLDecoder(r.rawProps).Decode();
  const rawXMLNode* root = raw ? &raw->root : nullptr;
  // Sets the attribute only when the model disagrees with the fragment. Turning bold off writes
  // b="0" and doesn't just drop the attribute, since the text could otherwise inherit bold again.
  auto setFlag = [&](const char* name, bool want, bool had, const char* on, const char* off) {
    if (want != had) m.attrs.emplace_back(name, want ? on : off);
  };
  setFlag("b", r.bold, root && truthyAttr(root->attr("b")), "1", "0");
  setFlag("i", r.italic, root && truthyAttr(root->attr("i")), "1", "0");
  {
    // Any value but "none" counts as underlined, so a double underline stays as it is while the
    // model still says underlined.
    auto u = root ? root->attr("u") : std::string_view();
    setFlag("u", r.underline, !u.empty() && u != "none", "sng", "none");
  }
  {
    // Brought to points the way the model holds it, so 2400 compares as 24 and an unedited size is
    // not rewritten.
    double had = 0;
    if (auto sz = root ? parseFloat(root->attr("sz")) : std::nullopt; sz && *sz > 0) had = round2(*sz / 100);
    if (had != r.fontSize) {
      m.attrs.emplace_back("sz", r.fontSize > 0 ? std::optional<std::string>(
                                                      std::to_string(static_cast<std::int64_t>(r.fontSize * 100 + 0.5)))
                                                : std::nullopt);
    }
  }
  // A rule returns nullopt to leave the carried markup alone, and a string, possibly empty, to put
  // in its place. Here both sides are cleaned before comparing, so "abcdef" and "ABCDEF" are the
  // same colour.
  m.rules.push_back(PropRule{kFillFamily, [&](const rawXMLNode* n, std::string_view) -> std::optional<std::string> {
                               std::string had = n && n->local() == "solidFill" ? srgbIn(n) : std::string();
                               if (had == cleanHexColor(r.color)) return std::nullopt;
                               return solidFillXML(r.color);
                             }});
  m.rules.push_back(PropRule{{"latin"}, [&](const rawXMLNode* n, std::string_view text) -> std::optional<std::string> {
                               std::string had(n ? n->attr("typeface") : std::string_view());
                               // The reader gives a theme font such as "+mn-lt" no family. It has
                               // to count as empty here too, or an unedited run would lose its
                               // theme font.
                               if (!had.empty() && had[0] == '+') had.clear();
                               if (had == r.fontFamily) return std::nullopt;
                               if (r.fontFamily.empty()) return std::string();
                               if (!n) return "<a:latin typeface=\"" + xmlText(r.fontFamily) + "\"/>";
                               // Changes only the typeface, leaving the element's other attributes
                               // in place.
                               return withAttrs(text, *n, "", {{"typeface", r.fontFamily}});
                             }});
  // A link is written afresh: its relationship is the slide's new one.
  m.rules.push_back(PropRule{{"hlinkClick"}, [&](const rawXMLNode* n, std::string_view) -> std::optional<std::string> {
                               // Nothing to do when there was no link and there is none now. In
                               // the other cases the carried element goes, because its id belongs
                               // to an older relationship.
                               if (!n && linkID.empty()) return std::nullopt;
                               return linkID.empty() ? std::string() : "<a:hlinkClick r:id=\"" + linkID + "\"/>";
                             }});
  // The hover link refers to a relationship by id. On a slide that starts with fresh relationships
  // that id would lead nowhere, or to something else, so the element is taken out.
  if (!ctx.keepsOldRels) {
    m.rules.push_back(
        PropRule{{"hlinkMouseOver"}, [](const rawXMLNode* n, std::string_view) -> std::optional<std::string> {
                   if (!n) return std::nullopt;
                   return std::string();
                 }});
  }
  return mergedDrawingProps(ctx, r.rawProps, "rPr", m);
}

std::string paragraphProps(const model::Paragraph& p, slideWriteCtx& ctx) {
  // With nothing carried, only the list kind and level are written.
  if (p.rawProps.empty()) return drawingParagraphPropsXML(p);
  auto raw = newStrictXMLDecoder(p.rawProps).Decode();
  const rawXMLNode* root = raw ? &raw->root : nullptr;
  PropMerge m;
  m.order = kDrawingPPrOrder;
  // A missing, unreadable or negative level counts as 0.
  std::int64_t hadLevel = 0;
  if (auto lvl = root ? parseInt(root->attr("lvl")) : std::nullopt; lvl && *lvl > 0) hadLevel = *lvl;
  auto level = std::clamp<std::int64_t>(p.listLevel, 0, 8);
  // The level is limited to 0 to 8, the range the format allows: a model level of 12 is written as
  // 8.
  if (hadLevel != p.listLevel) m.attrs.emplace_back("lvl", std::to_string(level));
  m.rules.push_back(PropRule{{"buNone", "buAutoNum", "buChar", "buBlip"},
                             [&](const rawXMLNode*, std::string_view) -> std::optional<std::string> {
                               // The last list element wins, so a paragraph with a buChar followed
                               // by a buAutoNum counts as ordered. A picture bullet or buNone
                               // counts as no list and stays while the model has none either.
                               std::string had;
                               for (const auto& c : root ? root->children : XMLSlice<rawXMLNode>()) {
                                 if (c.local() == "buChar") had = "bullet";
                                 if (c.local() == "buAutoNum") had = "ordered";
                               }
                               if (had == p.listKind) return std::nullopt;
                               // Removing a list writes buNone explicitly, since without it the
                               // paragraph could still inherit a bullet.
                               return p.listKind.empty() ? std::string("<a:buNone/>") : bulletXML(p.listKind);
                             }});
  return mergedDrawingProps(ctx, p.rawProps, "pPr", m);
}

void writeParagraph(std::string& out, const model::Paragraph& p, slideWriteCtx& ctx) {
  out += "<a:p>";
  out += paragraphProps(p, ctx);
  for (const auto& r : p.runs) {
    // Worked out once, before the run is split at its line feeds. The pieces thus share one link
    // relationship instead of adding one each.
    std::string props = runProps(r, ctx);
    // A line feed is a break between runs of the same formatting.
    std::size_t start = 0;
    // "Hello\nworld" gives a run, a break and a run. The loop ends with the piece that has no line
    // feed after it.
    while (true) {
      auto nl = r.text.find('\n', start);
      auto piece = std::string_view(r.text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      // Empty pieces are skipped between breaks but not at the end, so a run with no text at all
      // still leaves one run that carries its formatting.
      if (!piece.empty() || nl == std::string::npos) out += "<a:r>" + props + "<a:t>" + xmlText(piece) + "</a:t></a:r>";
      if (nl == std::string::npos) break;
      // A break takes run properties but no link.
      auto brProps = props;
      if (auto at = brProps.find("<a:hlinkClick"); at != std::string::npos) {
        // Cuts from the start of the link element to the end of its "/>". This depends on runProps
        // and runPropsWith writing the link as an empty element with the prefix a; nested content
        // would be cut in the wrong place.
        brProps.erase(at, brProps.find("/>", at) + 2 - at);
      }
      out += "<a:br>" + brProps + "</a:br>";
      start = nl + 1;
    }
  }
  out += "</a:p>";
}

void writeParagraphs(std::string& out, const std::vector<model::Paragraph>& paras, slideWriteCtx& ctx) {
  if (paras.empty()) out += "<a:p/>";  // a text body needs one paragraph
  for (const auto& p : paras) writeParagraph(out, p, ctx);
}

std::string boxXML(const SlideElement& el) {
  return fmt::format("<a:xfrm><a:off x=\"{}\" y=\"{}\"/><a:ext cx=\"{}\" cy=\"{}\"/></a:xfrm>", el.xEmu, el.yEmu,
                     el.widthEmu, el.heightEmu);
}

// Names that aren't listed, "rectangle" among them, become a plain rectangle.
std::string presetOf(const std::string& shapeType) {
  return shapeType == "line"        ? "line"
         : shapeType == "arrow"     ? "rightArrow"
         : shapeType == "ellipse"   ? "ellipse"
         : shapeType == "roundRect" ? "roundRect"
                                    : "rect";
}

// Gives nothing when there is neither a usable colour nor a width; one of them is enough for an
// outline. 1.5 points give a width of 19050 EMU.
std::string lineXML(const SlideElement& el) {
  auto stroke = cleanHexColor(el.strokeColor);
  if (stroke.empty() && !(el.strokeWidthPt > 0)) return "";
  std::string out = "<a:ln w=\"" + std::to_string(static_cast<std::int64_t>(el.strokeWidthPt * 12700 + 0.5)) + "\">";
  // Must come before the tailEnd, as the schema wants the fill first. It is empty when only a
  // width is set.
  out += solidFillXML(stroke);
  if (el.shapeType == "arrow") out += "<a:tailEnd type=\"triangle\"/>";
  return out + "</a:ln>";
}

// The target as seen from ppt/slides: "ppt/media/a.png" gives "../media/a.png", and a part outside
// ppt, such as "media/a.png", gives "../../media/a.png".
std::string imageTarget(const model::InlineImage& img) {
  return "../" + (base::HasPrefix(img.partName, "ppt/") ? img.partName.substr(4) : "../" + img.partName);
}

// One element written from the model alone.
void writeElementXML(std::string& out, const SlideElement& el, std::size_t shapeId, slideWriteCtx& ctx) {
  // Used for the name as well as the id. An element of another kind, such as an opaque one, or an
  // image without picture data writes nothing, though the caller has already spent an id on it.
  auto id = std::to_string(shapeId);
  if (el.kind == "textBox") {
    out += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + id + "\" name=\"TextBox " + id +
           "\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr>" + boxXML(el) +
           "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/>";
    // May add link relationships to ctx, as the image branch does for its picture.
    writeParagraphs(out, el.paragraphs, ctx);
    out += "</p:txBody></p:sp>";
  } else if (el.kind == "shape") {
    out += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + id + "\" name=\"Shape " + id +
           "\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>" + boxXML(el) + "<a:prstGeom prst=\"" +
           presetOf(el.shapeType) + "\"><a:avLst/></a:prstGeom>";
    // The fill goes after the geometry and before the outline, the order the schema sets.
    out += solidFillXML(el.fillColor);
    out += lineXML(el);
    out += "</p:spPr></p:sp>";
  } else if (el.kind == "image" && el.image) {
    // The relationship has to be added first, because the markup needs the id it gets.
    auto rid = ctx.addRel("rIdImg", std::string(kRelBase) + "image", imageTarget(*el.image));
    out += "<p:pic><p:nvPicPr><p:cNvPr id=\"" + id + "\" name=\"Picture " + id +
           "\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed=\"" + rid +
           "\"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr>" + boxXML(el) +
           "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr></p:pic>";
  }
}

// The shape properties of a changed element: its own, with the box, the
// preset, the fill and the outline the model gives where they changed.
std::string mergedShapeProps(std::string_view part, const rawXMLNode& spPr, const SlideElement& was,
                             const SlideElement& el, slideWriteCtx& ctx) {
  // Rules are made from the difference between was, the element as read from the file, and el, as
  // the model has it now. What is equal gets no rule or one that returns nullopt, so a gradient or
  // an effect the model can't show stays until its own property is edited.
  PropMerge m;
  m.order = kSpPrOrder;
  m.rules.push_back(PropRule{{"xfrm"}, [&](const rawXMLNode* n, std::string_view text) -> std::optional<std::string> {
                               if (was.xEmu == el.xEmu && was.yEmu == el.yEmu && was.widthEmu == el.widthEmu &&
                                   was.heightEmu == el.heightEmu) {
                                 return std::nullopt;
                               }
                               // A shape that takes its position from a placeholder has no box of
                               // its own, so a whole one is written.
                               if (!n) return boxXML(el);
                               // The rotation and the flips of the element stay.
                               std::string p(n->prefix());
                               // New tags take the prefix the file uses for this element, which
                               // need not be a:.
                               auto q = [&](const char* l) { return p.empty() ? std::string(l) : p + ":" + l; };
                               std::string inner =
                                   fmt::format("<{} x=\"{}\" y=\"{}\"/><{} cx=\"{}\" cy=\"{}\"/>", q("off"), el.xEmu,
                                               el.yEmu, q("ext"), el.widthEmu, el.heightEmu);
                               // Children other than the offset and the size are copied after the
                               // two new ones.
                               for (const auto& c : n->children) {
                                 if (c.local() != "off" && c.local() != "ext") {
                                   inner.append(text.substr(c.start, c.end - c.start));
                                 }
                               }
                               // Copies the opening tag with its attributes, which hold the
                               // rotation and the flips. A self-closed tag such as <a:xfrm
                               // rot="5400000"/> has no inner part, so its slash is cut off to
                               // make room for the children.
                               std::string tag(text.substr(n->start, n->innerStart - n->start));
                               if (n->innerStart == n->end) tag = tag.substr(0, tag.rfind('/')) + ">";
                               return tag + inner + "</" + q("xfrm") + ">";
                             }});
  // Only a changed type replaces the geometry. A custom geometry belongs to the same rule, since a
  // shape can't have both.
  if (el.kind == "shape" && was.shapeType != el.shapeType) {
    m.rules.push_back(PropRule{{"custGeom", "prstGeom"}, [&](const rawXMLNode*, std::string_view) {
                                 return std::optional<std::string>("<a:prstGeom prst=\"" + presetOf(el.shapeType) +
                                                                   "\"><a:avLst/></a:prstGeom>");
                               }});
  }
  if (was.fillColor != el.fillColor) {
    m.rules.push_back(PropRule{kFillFamily, [&](const rawXMLNode*, std::string_view) {
                                 // When the model's colour was cleared this is an empty string,
                                 // which takes the old fill away.
                                 return std::optional<std::string>(solidFillXML(el.fillColor));
                               }});
  }
  if (was.strokeColor != el.strokeColor || was.strokeWidthPt != el.strokeWidthPt) {
    m.rules.push_back(PropRule{
        {"ln"}, [&](const rawXMLNode* n, std::string_view text) -> std::optional<std::string> {
          // No outline in the file, so the model's is written whole. The merge below serves an
          // outline that exists, keeping its dash, joins and line ends.
          if (!n) return lineXML(el);
          PropMerge lm;
          // The order of an outline's children, needed by the inner merge just as kSpPrOrder is by
          // the outer one.
          lm.order = {"noFill", "solidFill", "gradFill", "pattFill", "prstDash", "custDash",
                      "round",  "bevel",     "miter",    "headEnd",  "tailEnd",  "extLst"};
          // Points to EMU, rounded: 1.5 gives 19050. A width of 0 passes no value for the
          // attribute.
          lm.attrs.emplace_back(
              "w", el.strokeWidthPt > 0 ? std::optional<std::string>(
                                              std::to_string(static_cast<std::int64_t>(el.strokeWidthPt * 12700 + 0.5)))
                                        : std::nullopt);
          lm.rules.push_back(
              PropRule{{"noFill", "solidFill", "gradFill", "pattFill"}, [&](const rawXMLNode*, std::string_view) {
                         return std::optional<std::string>(solidFillXML(el.strokeColor));
                       }});
          auto merged = mergeProps(text.substr(n->start, n->end - n->start), lm, ctx.inScope);
          if (!merged) {
            // The empty string only fills the return value; WriteDeck gives up on the slide once
            // failure is set.
            if (!ctx.failure) ctx.failure = merged.error();
            return std::string();
          }
          return *merged;
        }});
  }
  auto merged = mergeProps(selfContainedXML(part, spPr), m, ctx.inScope);
  if (!merged) {
    if (!ctx.failure) ctx.failure = merged.error();
    return "";
  }
  return *merged;
}

// An element of the file's slide the model changed: the old element with
// the model's box, shape, colours, picture and text set in it.
void writeChangedElementXML(std::string& out, std::string_view part, const rawXMLNode& node,
                            const slideSource::Element& source, const SlideElement& was, const SlideElement& el,
                            slideWriteCtx& ctx) {
  // Tags written for this element use the prefix of the element itself, so that opening and
  // closing tags match when the file doesn't use p:.
  const std::string prefix(node.prefix());
  auto q = [&](const char* l) { return prefix.empty() ? std::string(l) : prefix + ":" + l; };
  std::string inner;
  // Tells the end of the function whether the element had a text body; if not and the model has
  // text, one is added.
  bool sawText = false;
  // Goes through the children in file order and copies by offset what it doesn't change. The
  // offsets in node, c and source refer to part, which must be the very text they were read from.
  for (const auto& c : node.children) {
    auto l = c.local();
    if (l == "spPr") {
      inner += mergedShapeProps(part, c, was, el, ctx);
    } else if (l == "txBody" && el.kind == "textBox") {
      sawText = true;
      inner.append(part.substr(c.start, c.innerStart - c.start));
      // Paragraphs the reader set aside (empty ones) stay where they stood
      // while the model keeps the count of the others.
      std::size_t kept = 0;
      // Counts the file's paragraphs that have a place in the model.
      for (const auto& sp : source.paragraphs) kept += sp.modelIndex >= 0;
      // With equal counts, paragraph k of the model stands for the k-th kept paragraph of the
      // file. For a file with three paragraphs of which one is empty, a model with two is aligned
      // and the empty one stays. With three in the model there is no telling which is new, so the
      // whole list is written afresh.
      const bool aligned = kept == el.paragraphs.size();
      bool wroteParagraphs = false;
      for (const auto& b : c.children) {
        if (b.local() != "p") {
          // An extension list must stay last in the text body, so the paragraphs go in before it
          // if none has been met yet.
          if (b.local() == "extLst" && !wroteParagraphs && !aligned) {
            writeParagraphs(inner, el.paragraphs, ctx);
            wroteParagraphs = true;
          }
          inner.append(part.substr(b.start, b.end - b.start));
          continue;
        }
        // The first old paragraph marks where the new ones go; the rest of the old ones are
        // dropped.
        if (!aligned) {
          if (!wroteParagraphs) writeParagraphs(inner, el.paragraphs, ctx);
          wroteParagraphs = true;
          continue;
        }
        // The start offset identifies a paragraph, as the spans in source were taken from the same
        // text.
        auto at = std::find_if(source.paragraphs.begin(), source.paragraphs.end(),
                               [&](const slideSource::Paragraph& sp) { return sp.span.start == b.start; });
        // A negative index marks a paragraph the model doesn't show. It is copied so that spacing
        // made with empty lines stays.
        if (at == source.paragraphs.end() || at->modelIndex < 0) {
          inner.append(part.substr(b.start, b.end - b.start));
          continue;
        }
        const auto k = static_cast<std::size_t>(at->modelIndex);
        // An unchanged paragraph is copied byte for byte; only an edited one is written again from
        // the model and its carried properties.
        if (k < was.paragraphs.size() && el.paragraphs[k] == was.paragraphs[k]) {
          inner.append(part.substr(b.start, b.end - b.start));
        } else {
          writeParagraph(inner, el.paragraphs[k], ctx);
        }
      }
      // Covers a text body that had no paragraph to mark the place.
      if (!wroteParagraphs && !aligned) writeParagraphs(inner, el.paragraphs, ctx);
      inner += "</" + q("txBody") + ">";
    } else if (l == "blipFill" && el.image && was.image && el.image->partName != was.image->partName) {
      // The new picture gets a relationship of its own; the old one is left in the list.
      auto rid = ctx.addRel("rIdImg", std::string(kRelBase) + "image", imageTarget(*el.image));
      std::string blip = "<a:blip r:embed=\"" + rid + "\"/>";
      std::string fill(part.substr(c.start, c.innerStart - c.start));
      if (c.innerStart == c.end) fill = fill.substr(0, fill.rfind('/')) + ">";
      // The cropping and stretching around the picture stay; only the blip is replaced.
      for (const auto& b : c.children) {
        if (b.local() != "blip") fill.append(part.substr(b.start, b.end - b.start));
      }
      // Puts the new blip directly after the opening tag, since the schema wants it before the
      // cropping and stretching.
      inner += fill.substr(0, fill.find('>') + 1) + blip + fill.substr(fill.find('>') + 1) + "</" + q("blipFill") + ">";
    } else {
      // An element without a text body gets one here, ahead of its extension list, which has to be
      // the last child.
      if (l == "extLst" && el.kind == "textBox" && !sawText && !el.paragraphs.empty()) {
        inner += "<" + q("txBody") + "><a:bodyPr/><a:lstStyle/>";
        writeParagraphs(inner, el.paragraphs, ctx);
        inner += "</" + q("txBody") + ">";
        sawText = true;
      }
      inner.append(part.substr(c.start, c.end - c.start));
    }
  }
  // The same as above for an element that has no extension list either.
  if (el.kind == "textBox" && !sawText && !el.paragraphs.empty()) {
    inner += "<" + q("txBody") + "><a:bodyPr/><a:lstStyle/>";
    writeParagraphs(inner, el.paragraphs, ctx);
    inner += "</" + q("txBody") + ">";
  }
  // The opening tag is copied from the file with its attributes, and the closing tag is built with
  // the same prefix and name.
  out.append(part.substr(node.start, node.innerStart - node.start));
  out += inner;
  out += "</" + q(std::string(node.local()).c_str()) + ">";
}

// A slide written from the model alone. Element i gets shape id i + 2, since the group has 1. An
// element that writes nothing leaves a gap in the ids, which is harmless because they only need to
// differ.
std::string buildSlideXML(const std::vector<SlideElement>& elements, slideWriteCtx& ctx) {
  std::string out = std::string(kXMLDeclaration) + "<p:sld" + kNS + "><p:cSld><p:spTree>" + kGroup;
  for (std::size_t i = 0; i < elements.size(); ++i) writeElementXML(out, elements[i], i + 2, ctx);
  out += "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>";
  return out;
}

// A notes page with a slide image and a text placeholder. The whole text goes into one run, line
// feeds included.
std::string buildNotesSlideXML(const std::string& notes) {
  return std::string(kXMLDeclaration) + "<p:notes" + kNS + "><p:cSld><p:spTree>" + kGroup +
         "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Slide Image Placeholder 1\"/><p:cNvSpPr><a:spLocks noGrp=\"1\" "
         "noRot=\"1\" noChangeAspect=\"1\"/></p:cNvSpPr><p:nvPr><p:ph type=\"sldImg\"/></p:nvPr></p:nvSpPr>"
         "<p:spPr/></p:sp><p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"Notes Placeholder 2\"/><p:cNvSpPr><a:spLocks "
         "noGrp=\"1\"/></p:cNvSpPr><p:nvPr><p:ph type=\"body\" "
         "idx=\"1\"/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>"
         "<a:lstStyle/><a:p><a:r><a:t>" +
         xmlText(notes) +
         "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld>"
         "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:notes>";
}

// Appends a layout id and its relationship to the master's layout list.
void relateLayoutToMaster(Package& pkg, const std::string& master, const std::string& layoutPart) {
  // The relationship and the list entry carry the same new id. The relationships are stored first;
  // the list entry is added only if the master can be decoded and has a list with content.
  auto relsPart = slideRelsPart(master);
  auto rels = parseRelationships(pkg.Part(relsPart));
  if (!rels) return;
  std::vector<pkgRelationship> list;
  for (const auto& [_, r] : *rels) list.push_back(r);
  // Takes the first number that is free, so adding several layouts in one write gives
  // rIdZzLayout1, rIdZzLayout2 and so on.
  int n = 1;
  while (rels->count("rIdZzLayout" + std::to_string(n))) ++n;
  auto id = "rIdZzLayout" + std::to_string(n);
  // Only the file name of the layout is used, so the part has to be in ppt/slideLayouts.
  list.push_back(
      {id, std::string(kRelTypeSlideLayout), "../slideLayouts/" + layoutPart.substr(layoutPart.rfind('/') + 1), ""});
  pkg.Parts[relsPart] = relsOf(list);
  std::string xml(pkg.Part(master));
  auto tree = newStrictXMLDecoder(xml).Decode();
  if (!tree) return;
  // One below the smallest id a layout may have, so the id written is at least 2147483648 even if
  // no entry has a readable one.
  std::int64_t maxId = 2147483647;
  const rawXMLNode* lst = tree->root.child("sldLayoutIdLst");
  if (!lst || lst->innerStart == lst->end) return;
  for (const auto& c : lst->children) maxId = std::max(maxId, parseInt(c.attr("id")).value_or(0));
  std::string prefix(lst->prefix());
  std::string el = prefix.empty() ? "sldLayoutId" : prefix + ":sldLayoutId";
  // The id attribute must carry the prefix that the master's root binds to the relationships
  // namespace, which need not be r.
  std::string relPrefix = "r";
  for (const auto& a : tree->root.attrs) {
    if (a.prefix() == "xmlns" && a.value == kOfficeRelNS) relPrefix = std::string(a.local());
  }
  // Inserted just before the list's closing tag, so the new layout comes last.
  xml.insert(lst->innerEnd,
             "<" + el + " id=\"" + std::to_string(maxId + 1) + "\" " + relPrefix + ":id=\"" + id + "\"/>");
  pkg.Parts[master] = xml;
}

}  // namespace

// Gives nothing for a paragraph that is no list and has no level. A level without a list kind is
// still written, and a level above 8 is lowered to 8.
std::string drawingParagraphPropsXML(const model::Paragraph& p) {
  if (p.listKind.empty() && p.listLevel <= 0) return "";
  return "<a:pPr lvl=\"" + std::to_string(std::clamp<std::int64_t>(p.listLevel, 0, 8)) + "\">" + bulletXML(p.listKind) +
         "</a:pPr>";
}

// Makes the run markup available outside this file. The caller adds the relationship behind linkID
// itself and passes an empty id for no link.
std::string drawingRunPropsXML(const model::Run& r, std::string_view linkID) { return runPropsWith(r, linkID); }

namespace {

// A slide part name no part of the package has.
std::string freeSlidePart(const Package& pkg, const std::set<std::string>& taken) {
  // Tries numbers from 1 up. The taken set also holds names already given out in this write, which
  // guards them independently of when the part is stored.
  for (int n = 1;; ++n) {
    auto name = "ppt/slides/slide" + std::to_string(n) + ".xml";
    if (!pkg.Has(name) && !taken.count(name)) return name;
  }
}

// The highest shape id of a slide part's shape tree.
std::int64_t maxShapeID(const rawXMLNode& n) {
  // Looks through nested groups as well, since shape ids must differ across the whole slide. A
  // missing or unreadable id counts as 0.
  std::int64_t most = 0;
  if (n.local() == "cNvPr") most = parseInt(n.attr("id")).value_or(0);
  for (const auto& c : n.children) most = std::max(most, maxShapeID(c));
  return most;
}

}  // namespace

// Writes the deck into a new package, or over an existing one, in this order: open the file or
// create the skeleton, match model slides to file slides by id, remove the unmatched ones, write
// the slides, then the presentation, its relationships and the content types. Matching needs the
// old slides still in place, and the last three parts depend on what the slides added. All changes
// are made to a local Package, so an error on the way hands back no partial file.
Result<std::string> WriteDeck(const Deck* deck, std::string_view existing, const Caps& caps) {
  if (!deck) return Error(std::string("nil deck"));
  const auto limit = model::VIP1Deck().MaxSlides;
  // Checked before anything is opened or built, so an oversized deck is refused cheaply.
  if (static_cast<std::int64_t>(deck->slides.size()) > limit) {
    return sentinelErrorf(ErrTooLarge, "presentation has {} slides, the limit is {}", deck->slides.size(), limit);
  }
  Package pkg;
  contentTypesDoc types;
  // The presentation's relationships as they will be written; slides are added one by one in deck
  // order.
  std::vector<pkgRelationship> presRels;
  std::string presentation;
  // The file's slides as they read, and where each stands.
  std::optional<Deck> old;
  // Parallel to old->slides: entry k tells where slide k and its elements stand in the file.
  std::vector<slideSource> sources;
  // Of each old slide part: its presentation relationship and list id.
  std::map<std::string, std::pair<pkgRelationship, std::string>> oldEntries;
  // One below the lowest slide id allowed, so the first slide of a new deck gets 256.
  std::int64_t maxSlideID = 255;
  if (!existing.empty()) {
    pkg = TRY(Open(existing, caps));
    if (!pkg.Has("ppt/presentation.xml")) return sentinelError(ErrNotOOXML, "missing ppt/presentation.xml");
    types = decodeContentTypesDoc(pkg.Part("[Content_Types].xml")).first;
    auto rels = TRY(parseRelationships(pkg.Part("ppt/_rels/presentation.xml.rels")));
    // If the file's slides can't be read as a deck, old stays empty, no model slide finds a match
    // and all slides are written from the model.
    if (auto read = readDeckPackage(pkg, &sources)) old = std::move(*read);
    presentation = std::string(pkg.Part("ppt/presentation.xml"));
    if (auto tree = newStrictXMLDecoder(presentation).Decode()) {
      if (const rawXMLNode* list = tree->root.child("sldIdLst")) {
        for (const auto& e : list->children) {
          if (e.local() != "sldId") continue;
          // Takes in entries that will be removed too, so a new slide doesn't reuse the id of an
          // old one.
          maxSlideID = std::max(maxSlideID, parseInt(e.attr("id")).value_or(0));
          std::string rid;
          for (const auto& a : e.attrs) {
            // An entry has two attributes named id, its own and the relationship's; only the
            // namespace tells them apart.
            if (a.local() == "id" && a.space() == kOfficeRelNS) rid = std::string(a.value);
          }
          auto rel = rels.find(rid);
          if (rel == rels.end()) continue;
          if (auto part = resolveInPackageTarget("ppt", rel->second.Target)) {
            // If two entries lead to the same part, the first one counts.
            oldEntries.try_emplace(*part, rel->second, std::string(e.attr("id")));
          }
        }
      }
    }
    for (const auto& [_, r] : rels) {
      // Slide relationships are left out here. A slide that stays gets its own back when its turn
      // comes, and those of removed slides are thereby gone.
      if (r.Type != kRelTypeSlide) presRels.push_back(r);
    }
  } else {
    pkg.Parts["_rels/.rels"] = relsOf({{"rId1", std::string(kRelTypeOfficeDocument), "ppt/presentation.xml", ""}});
    // Lists the content types first, where readers of such packages expect them.
    pkg.Order = {"[Content_Types].xml", "_rels/.rels", "ppt/presentation.xml"};
    addSkeleton(pkg, types, presRels);
  }
  ensureDefaultExt(types, "rels", "application/vnd.openxmlformats-package.relationships+xml");
  ensureDefaultExt(types, "xml", "application/xml");
  ensureDefaultExt(types, "png", "image/png");
  ensureDefaultExt(types, "jpeg", "image/jpeg");
  // Declares a content type unless the part has one already, so a type given by the file is kept
  // and calling it again does no harm.
  auto setOverride = [&](const std::string& part, const std::string& type) {
    for (const auto& o : types.Overrides) {
      if (o.PartName == "/" + part) return;
    }
    types.Overrides.push_back({"/" + part, type});
  };
  auto dropOverride = [&](const std::string& part) {
    std::erase_if(types.Overrides, [&](const contentTypeOverride& o) { return o.PartName == "/" + part; });
  };
  setOverride("ppt/presentation.xml", std::string(kCT) + "presentation.main+xml");

  // Checked before any part is removed or written. A picture can only refer to a part that is in
  // the package, because the writer adds no media of its own.
  for (const auto& slide : deck->slides) {
    for (const auto& el : slide.elements) {
      if (el.kind == "image" && el.image && !pkg.Has(el.image->partName)) {
        return Errorf("image part {} is not in the package", Quote(el.image->partName));
      }
    }
  }

  // Each model slide that names a slide of the file builds on it: the part,
  // its relationships, its background, its visibility and every element the
  // model left as it was stay.
  std::vector<std::optional<std::size_t>> matchOf(deck->slides.size());
  std::set<std::size_t> matched;
  // The index found in old is used for sources as well, so matching is done only when the two have
  // the same length.
  if (old && old->slides.size() == sources.size()) {
    std::map<std::string, std::size_t> byID;
    for (std::size_t k = 0; k < old->slides.size(); ++k) byID.emplace(old->slides[k].id, k);
    for (std::size_t i = 0; i < deck->slides.size(); ++i) {
      auto it = deck->slides[i].id.empty() ? byID.end() : byID.find(deck->slides[i].id);
      // A file slide can be claimed once. When the model holds two slides with the same id, the
      // first builds on the file's slide and the second is written as a new one. The same goes for
      // a slide whose shape tree or list entry wasn't found.
      if (it == byID.end() || matched.count(it->second) || !sources[it->second].tree ||
          !oldEntries.count(sources[it->second].part)) {
        continue;
      }
      matchOf[i] = it->second;
      matched.insert(it->second);
    }
  }
  // The file's other slides go, with their notes.
  std::set<std::string> keptParts;
  // The parts that must survive the removal below.
  for (auto k : matched) keptParts.insert(sources[k].part);
  if (!existing.empty()) {
    auto rels = TRY(parseRelationships(pkg.Part("ppt/_rels/presentation.xml.rels")));
    auto info = TRY(parsePresentationRoot(pkg, rels));
    for (const auto& part : info.slideParts) {
      if (keptParts.count(part)) continue;
      auto slideRels = parseRelationships(pkg.Part(slideRelsPart(part)));
      if (slideRels) {
        // The notes are found through the slide's relationships, so this has to happen before the
        // slide's own relationship part is erased.
        for (const auto& [_, r] : *slideRels) {
          if (r.Type != kRelTypeNotesSlide) continue;
          if (auto notes = resolveInPackageTarget(part.substr(0, part.rfind('/')), r.Target)) {
            pkg.Parts.erase(*notes);
            pkg.Parts.erase(slideRelsPart(*notes));
            dropOverride(*notes);
          }
        }
      }
      // The part, its relationships and its content type go together; a declaration left behind
      // would name a part that isn't there.
      pkg.Parts.erase(part);
      pkg.Parts.erase(slideRelsPart(part));
      dropOverride(part);
    }
  }

  // Layouts: the first existing layout whose type or name maps to the token.
  std::map<std::string, std::string> layoutByToken;
  std::vector<std::pair<int, std::string>> layoutParts;
  std::string firstMaster;
  for (const auto& [name, data] : pkg.Parts) {
    if (base::HasPrefix(name, "ppt/slideLayouts/slideLayout") && base::HasSuffix(name, ".xml")) {
      // 28 is the length of "ppt/slideLayouts/slideLayout" and 32 adds that of ".xml", which
      // leaves the number: "12" for slideLayout12.xml. A name without a number gets a very large
      // one and sorts last.
      auto mid = name.substr(28, name.size() - 32);
      layoutParts.emplace_back(static_cast<int>(parseInt(mid).value_or(1 << 30)), name);
    }
    if (firstMaster.empty() && base::HasPrefix(name, "ppt/slideMasters/") && base::HasSuffix(name, ".xml") &&
        name.find("/_rels/") == std::string::npos) {
      firstMaster = name;
    }
  }
  // Sorts by number, so that layout 2 comes before layout 10, which the order of the names would
  // not give.
  std::sort(layoutParts.begin(), layoutParts.end());
  for (const auto& [_, name] : layoutParts) {
    auto tree = newStrictXMLDecoder(pkg.Part(name)).Decode();
    if (!tree) continue;
    // Keeps the first layout for a token, so later ones with the same type aren't used. A layout
    // that can't be decoded is passed over above.
    layoutByToken.try_emplace(layoutTokenOf(tree->root), name);
  }
  std::string notesMaster;
  for (const auto& r : presRels) {
    if (r.Type == kRelTypeNotesMaster) {
      // Stays empty if the deck has no notes master; notes pages are then written without a
      // relationship to one.
      if (auto p = resolveInPackageTarget("ppt", r.Target)) notesMaster = *p;
    }
  }
  auto layoutFor = [&](const std::string& token) {
    // The file's own layouts come first, whatever their number: "titleOnly" finds the layout that
    // reads as title only, even if it is slideLayout9.xml. An empty key comes from a layout that
    // maps to no token and is not a match.
    if (auto it = layoutByToken.find(mapLayoutToken(token)); it != layoutByToken.end() && !it->first.empty()) {
      return it->second;
    }
    // No layout of the file fits, so the writer's own number is tried. A part that already has
    // that name is used as it is.
    int L = layoutNumber(token);
    std::string layoutPart = "ppt/slideLayouts/slideLayout" + std::to_string(L) + ".xml";
    if (!pkg.Has(layoutPart)) {
      // Blank unless the token is one of the six, compared here without regard to case.
      const LayoutKind* kind = &kLayouts[5];
      for (const auto& k : kLayouts) {
        if (base::EqualFold(k.token, token)) kind = &k;
      }
      pkg.Parts[layoutPart] = layoutXML(*kind);
      // The new layout and the master must refer to each other; 17 is the length of
      // "ppt/slideMasters/".
      if (!firstMaster.empty()) {
        pkg.Parts[slideRelsPart(layoutPart)] =
            relsOf({{"rId1", std::string(kRelTypeSlideMaster), "../slideMasters/" + firstMaster.substr(17), ""}});
        relateLayoutToMaster(pkg, firstMaster, layoutPart);
      }
      // Lets the next slide with this layout find the part just made.
      layoutByToken.try_emplace(kind->token, layoutPart);
    }
    return layoutPart;
  };
  // The notes part of a slide, written from the notes text.
  auto writeNotes = [&](const std::string& notesPart, const std::string& slidePart, const std::string& notes) {
    // Replaces the whole part, so it serves both new notes and edited ones.
    pkg.Parts[notesPart] = buildNotesSlideXML(notes);
    // A notes page points back to its slide, while the slide's relationship to the notes is up to
    // the caller.
    std::vector<pkgRelationship> notesRels = {
        {"rId1", std::string(kRelTypeSlide), "../slides/" + slidePart.substr(slidePart.rfind('/') + 1), ""}};
    if (!notesMaster.empty()) {
      // Cutting the four characters of "ppt/" leaves a path that works from ppt/notesSlides after
      // "../".
      notesRels.push_back({"rId2", std::string(kRelTypeNotesMaster), "../" + notesMaster.substr(4), ""});
    }
    pkg.Parts[slideRelsPart(notesPart)] = relsOf(notesRels);
    setOverride(notesPart, std::string(kCT) + "notesSlide+xml");
  };

  // Collected in the order of the model, which is what sets the order of the slides in the
  // presentation.
  std::string sldIds;
  std::set<std::string> takenParts = keptParts;
  for (std::size_t i = 0; i < deck->slides.size(); ++i) {
    const auto& slide = deck->slides[i];
    if (matchOf[i]) {
      const slideSource& src = sources[*matchOf[i]];
      const model::Slide& was = old->slides[*matchOf[i]];
      // The lookup can't fail, since a slide is matched only if its part has an entry here.
      const auto& [presRel, listID] = oldEntries.at(src.part);
      presRels.push_back(presRel);
      // The list entry keeps its id and relationship, written as ours are.
      sldIds += "<p:sldId id=\"" + listID + "\" r:id=\"" + xmlText(presRel.Id) + "\"/>";
      slideWriteCtx ctx;
      ctx.keepsOldRels = true;
      auto oldRels = TRY(parseRelationships(pkg.Part(slideRelsPart(src.part))));
      // The old relationships are taken over with their ids, so references in markup that is
      // copied still lead to the same targets.
      for (const auto& [_, r] : oldRels) ctx.rels.push_back(r);
      // A copy, because the offsets of the tree decoded next refer to this text while the
      // package's parts change.
      const std::string part(pkg.Part(src.part));
      auto tree = newStrictXMLDecoder(part).Decode();
      if (!tree) return sentinelErrorf(ErrNotOOXML, "invalid {}: {}", src.part, tree.error().Message());
      ctx.inScope = declarationsOf(tree->root);
      // The markup generated for changed elements uses a, r and p literally. If the file binds one
      // of them to something else, that markup would mean something different, so the slide is
      // refused.
      for (auto [prefix, uri] : {std::pair<const char*, std::string_view>{"a", kA}, {"r", kOfficeRelNS}, {"p", kP}}) {
        auto it = ctx.inScope.find(prefix);
        if (it != ctx.inScope.end() && it->second != uri) {
          return sentinelErrorf(ErrNotOOXML, "{} binds the prefix {} to another namespace", src.part, prefix);
        }
      }
      std::string add;
      // Prefixes the file doesn't declare are noted as in scope now and added to the root element
      // once the slide is put together.
      for (auto [prefix, uri] : {std::pair<const char*, std::string_view>{"a", kA}, {"r", kOfficeRelNS}, {"p", kP}}) {
        if (!ctx.inScope.count(prefix)) {
          ctx.inScope[prefix] = std::string(uri);
          add += " xmlns:" + std::string(prefix) + "=\"" + std::string(uri) + "\"";
        }
      }
      // The elements, by the ids they were read with.
      std::map<std::string, std::size_t> byID;
      // The index leads to the element in was, to its node and to its source entry alike.
      for (std::size_t k = 0; k < was.elements.size(); ++k) byID.emplace(was.elements[k].id, k);
      std::vector<const rawXMLNode*> nodes;
      if (const rawXMLNode* cSld = tree->root.child("cSld")) {
        if (const rawXMLNode* spTree = cSld->child("spTree")) {
          for (const auto& c : spTree->children) {
            // The first two children of the tree describe the group itself and are no elements of
            // the slide.
            if (c.local() != "nvGrpSpPr" && c.local() != "grpSpPr") nodes.push_back(&c);
          }
        }
      }
      // All three lists are used with the same index, so a different count would copy the wrong
      // shapes; the write stops instead.
      if (nodes.size() != src.elements.size()) {
        return sentinelErrorf(ErrNotOOXML, "{} did not read consistently", src.part);
      }
      // Above every shape id on the slide, including those of elements about to go. With ids 2 and
      // 7 the first new shape gets 8.
      std::int64_t nextID = maxShapeID(tree->root) + 1;
      std::string elements;
      std::set<std::size_t> used;
      // The model's list decides both content and order: elements moved in the model move in the
      // file, and those it no longer has are not copied.
      for (const auto& el : slide.elements) {
        auto it = el.id.empty() ? byID.end() : byID.find(el.id);
        // A second element with the same id, as copying one in the model would give, is written as
        // a new one.
        if (it != byID.end() && !used.count(it->second)) {
          used.insert(it->second);
          const SlideElement& before = was.elements[it->second];
          const rawXMLNode& node = *nodes[it->second];
          // What the model cannot write stays as it stood.
          if (el == before || el.kind == "opaque" || before.kind == "opaque") {
            elements.append(part, node.start, node.end - node.start);
          } else if (el.kind == before.kind) {
            writeChangedElementXML(elements, part, node, src.elements[it->second], before, el, ctx);
          } else {
            // A change of kind needs another sort of element, so nothing of the old one is used.
            writeElementXML(elements, el, static_cast<std::size_t>(nextID++), ctx);
          }
          continue;
        }
        writeElementXML(elements, el, static_cast<std::size_t>(nextID++), ctx);
      }
      if (ctx.failure) return *ctx.failure;
      // The text before and after the elements is taken over byte for byte, which keeps the hidden
      // flag, the background and any timing.
      std::string out = part.substr(0, src.tree->start) + elements + part.substr(src.tree->end);
      if (!add.empty()) {
        // The position just behind the root's name: for "<p:sld" that is start + 1 + 1 + 1 + 3. It
        // lies ahead of the replaced elements, so the splice above hasn't moved it.
        std::size_t nameEnd = tree->root.start + 1 + tree->root.prefix().size() +
                              (tree->root.prefix().empty() ? 0 : 1) + tree->root.local().size();
        out.insert(nameEnd, add);
      }
      // The layout and the notes change only where the model changed them.
      std::vector<pkgRelationship> rels = ctx.rels;
      if (slide.layout != was.layout) {
        auto layoutPart = layoutFor(slide.layout);
        setOverride(layoutPart, std::string(kCT) + "slideLayout+xml");
        bool found = false;
        for (auto& r : rels) {
          // Changes the target of the existing relationship and keeps its id. 17 is the length of
          // "ppt/slideLayouts/".
          if (r.Type == kRelTypeSlideLayout && !found) {
            r.Target = "../slideLayouts/" + layoutPart.substr(17);
            found = true;
          }
        }
        if (!found)
          rels.push_back(
              {"rIdLayout1", std::string(kRelTypeSlideLayout), "../slideLayouts/" + layoutPart.substr(17), ""});
      }
      // Compared without outer white space, so a difference there alone leaves the notes page and
      // its formatting untouched.
      if (base::TrimSpace(slide.notes) != base::TrimSpace(was.notes)) {
        std::string notesPart;
        for (const auto& r : rels) {
          if (r.Type != kRelTypeNotesSlide) continue;
          if (auto p = resolveInPackageTarget(src.part.substr(0, src.part.rfind('/')), r.Target)) notesPart = *p;
        }
        // Emptied notes take the part, its relationships, its content type and the slide's
        // relationship with them.
        if (base::TrimSpace(slide.notes).empty()) {
          if (!notesPart.empty()) {
            pkg.Parts.erase(notesPart);
            pkg.Parts.erase(slideRelsPart(notesPart));
            dropOverride(notesPart);
          }
          std::erase_if(rels, [](const pkgRelationship& r) { return r.Type == kRelTypeNotesSlide; });
        } else {
          if (notesPart.empty()) {
            // Takes the lowest number whose part isn't in the package.
            for (int n = 1; notesPart.empty() || pkg.Has(notesPart); ++n) {
              notesPart = "ppt/notesSlides/notesSlide" + std::to_string(n) + ".xml";
            }
            // A throwaway context, made only to get an id that none of the slide's relationships
            // has.
            slideWriteCtx ids{rels, {}, false, {}};
            rels.push_back({ids.newID("rIdNotes"), std::string(kRelTypeNotesSlide),
                            "../notesSlides/" + notesPart.substr(notesPart.rfind('/') + 1), ""});
          }
          // The page is rebuilt from the plain text, under its old name if it had one.
          writeNotes(notesPart, src.part, slide.notes);
        }
      }
      pkg.Parts[src.part] = std::move(out);
      pkg.Parts[slideRelsPart(src.part)] = relsOf(rels);
      continue;
    }
    // A slide of the model's own.
    auto slidePart = freeSlidePart(pkg, takenParts);
    // Reserves the name before the part is stored.
    takenParts.insert(slidePart);
    auto name = slidePart.substr(slidePart.rfind('/') + 1);
    std::string presID;
    for (std::size_t n = i + 1;; ++n) {
      presID = "rIdSlide" + std::to_string(n);
      if (std::none_of(presRels.begin(), presRels.end(), [&](const pkgRelationship& r) { return r.Id == presID; })) {
        break;
      }
    }
    presRels.push_back({presID, std::string(kRelTypeSlide), "slides/" + name, ""});
    // Counts on from the highest id in the file, or from 255 for a new deck.
    sldIds += "<p:sldId id=\"" + std::to_string(++maxSlideID) + "\" r:id=\"" + presID + "\"/>";
    auto layoutPart = layoutFor(slide.layout);
    setOverride(layoutPart, std::string(kCT) + "slideLayout+xml");
    slideWriteCtx ctx;
    // Matches the declarations in kNS, which buildSlideXML puts on the root element.
    ctx.inScope = {{"a", std::string(kA)}, {"r", std::string(kOfficeRelNS)}, {"p", std::string(kP)}};
    // Added before the elements are written, so that ids for links and pictures are numbered after
    // it.
    ctx.rels = {{"rIdLayout1", std::string(kRelTypeSlideLayout), "../slideLayouts/" + layoutPart.substr(17), ""}};
    if (!base::TrimSpace(slide.notes).empty()) {
      // The notes take the slide's number: slide3.xml gives notesSlide3.xml. If that name belongs
      // to another part, a name with Zz and a number is used.
      std::string notesPart = "ppt/notesSlides/notesSlide" + name.substr(5);
      for (int n = 1; pkg.Has(notesPart); ++n) notesPart = "ppt/notesSlides/notesSlideZz" + std::to_string(n) + ".xml";
      writeNotes(notesPart, slidePart, slide.notes);
      ctx.rels.push_back({"rIdNotes1", std::string(kRelTypeNotesSlide),
                          "../notesSlides/" + notesPart.substr(notesPart.rfind('/') + 1), ""});
    }
    // Has to run before the relationships are turned into XML, since writing the elements adds
    // links and pictures to ctx.
    pkg.Parts[slidePart] = buildSlideXML(slide.elements, ctx);
    if (ctx.failure) return *ctx.failure;
    setOverride(slidePart, std::string(kCT) + "slide+xml");
    pkg.Parts[slideRelsPart(slidePart)] = relsOf(ctx.rels);
  }
  std::int64_t cx = deck->size.widthEmu, cy = deck->size.heightEmu;
  // A size below 1 in either direction is not usable, so both values are replaced by the default.
  if (cx < 1 || cy < 1) {
    cx = model::kDefaultSlideSize.widthEmu;
    cy = model::kDefaultSlideSize.heightEmu;
  }
  std::string sldIdLst = "<p:sldIdLst>" + sldIds + "</p:sldIdLst>";
  std::string sldSz = fmt::format("<p:sldSz cx=\"{}\" cy=\"{}\"/>", cx, cy);
  if (presentation.empty()) {
    // The schema sets the order here: master lists, slide list, slide size, notes size. The two
    // relationship ids are the ones addSkeleton gave out.
    presentation = std::string(kXMLDeclaration) + "<p:presentation" + kNS +
                   "><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rIdMaster1\"/></p:sldMasterIdLst>"
                   "<p:notesMasterIdLst><p:notesMasterId r:id=\"rIdNotesMaster1\"/></p:notesMasterIdLst>" +
                   sldIdLst + sldSz + "<p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>";
  } else {
    // Over an existing deck only the slide list and the size change.
    auto tree = newStrictXMLDecoder(presentation).Decode();
    if (!tree) return sentinelErrorf(ErrNotOOXML, "invalid ppt/presentation.xml: {}", tree.error().Message());
    const rawXMLNode& root = tree->root;
    // The prefix the file uses for presentation elements; empty if it is the default namespace.
    std::string p(root.prefix());
    std::string rp = "r";
    for (const auto& a : root.attrs) {
      if (a.prefix() == "xmlns" && a.value == kOfficeRelNS) rp = std::string(a.local());
    }
    // Our fragments use p: and r:; the file may bind other prefixes.
    auto q = [&](const std::string& s) {
      auto swap = [](std::string text, const std::string& from, const std::string& to) {
        // Moves on past the replacement, so that swapping a prefix for itself doesn't loop for
        // ever.
        for (std::size_t k = 0; (k = text.find(from, k)) != std::string::npos; k += to.size())
          text.replace(k, from.size(), to);
        return text;
      };
      std::string pp = p.empty() ? "" : p + ":";
      // Closing tags are handled before opening ones. With a default namespace "<p:sldSz" becomes
      // "<sldSz".
      std::string out = swap(swap(s, "</p:", "</" + pp), "<p:", "<" + pp);
      return swap(out, " r:id=", " " + rp + ":id=");
    };
    std::string list = q(sldIdLst), size = q(sldSz);
    std::vector<std::pair<std::size_t, std::size_t>> cuts;
    std::size_t listAt = std::string::npos, sizeAt = std::string::npos;
    for (const auto& c : root.children) {
      if (c.local() == "sldIdLst") {
        listAt = c.start;
        cuts.emplace_back(c.start, c.end);
      } else if (c.local() == "sldSz") {
        sizeAt = c.start;
        cuts.emplace_back(c.start, c.end);
      }
    }
    // Where a missing list or size belongs: after the master lists.
    std::size_t afterMasters = root.innerStart;
    for (const auto& c : root.children) {
      auto l = c.local();
      if (l == "sldMasterIdLst" || l == "notesMasterIdLst" || l == "handoutMasterIdLst") afterMasters = c.end;
    }
    std::string out;
    std::size_t pos = 0;
    // Copies the untouched text up to an edit and doesn't move backwards.
    auto emitUpTo = [&](std::size_t at) {
      if (at > pos) out.append(presentation, pos, at - pos);
      pos = std::max(pos, at);
    };
    // Start, end and new text of each change. An insertion has the same start and end, so nothing
    // is cut out.
    std::vector<std::tuple<std::size_t, std::size_t, std::string>> edits;
    if (listAt != std::string::npos) {
      for (auto [s, e] : cuts) {
        if (s == listAt) edits.emplace_back(s, e, list);
      }
    } else {
      edits.emplace_back(afterMasters, afterMasters, list);
    }
    if (sizeAt != std::string::npos) {
      for (auto [s, e] : cuts) {
        if (s == sizeAt) edits.emplace_back(s, e, size);
      }
    } else {
      // A missing size follows the slide list, whose end is in the only edit made so far. When
      // both are missing they go to the same place.
      auto at = listAt != std::string::npos ? std::get<1>(edits.front()) : afterMasters;
      edits.emplace_back(at, at, size);
    }
    // The sort must be stable: if both are inserted at one position, the list has to stay ahead of
    // the size.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    for (const auto& [s, e, text] : edits) {
      emitUpTo(s);
      out += text;
      // Skips the text that was replaced.
      pos = e;
    }
    out.append(presentation, pos);
    presentation = std::move(out);
  }
  pkg.Parts["ppt/presentation.xml"] = presentation;
  pkg.Parts["ppt/_rels/presentation.xml.rels"] = relsOf(presRels);
  // Written after the slides, because layouts, notes and slides add and drop content types along
  // the way.
  pkg.Parts["[Content_Types].xml"] = marshalContentTypes(types);
  // Packs the parts under the caps, so a deck within the slide limit can still be refused here:
  // 495 slides with notes in a new package make 2002 parts, against a limit of 2000.
  return pkg.Bytes(caps);
}

}  // namespace zz::interchange::ooxml
