// PresentationML to the Deck model.
#include <fmt/format.h>

#include <map>
#include <set>

#include "base/text.h"
#include "internal/interchange/model/profile.h"
#include "internal/interchange/ooxml/common.h"
#include "internal/interchange/ooxml/pptx.h"
#include "internal/interchange/ooxml/pptx_internal.h"
#include "internal/interchange/ooxml/props.h"

namespace zz::interchange::ooxml {

using model::Deck;
using model::Slide;
using model::SlideElement;

// Decodes a presentation's parts into the Deck model. ReadDeck opens the package and passes it to
// readDeckPackage, which takes the slide list from parsePresentationRoot and runs parseSlidePart
// on the slides in that order. A slide's relationships lead to its layout and notes, and its shape
// tree becomes the elements. One ReadCtx serves the whole read, collecting unsupported features
// and fonts and caching layout and notes results. A caller that wants to write back passes sources
// and gets, slide by slide, byte spans that line up with the model's elements and paragraphs.
std::string mapLayoutToken(std::string_view candidate) {
  auto c = base::ToLower(base::TrimSpace(candidate));
  if (c == "title" || c == "title slide") return "title";
  if (c == "tx" || c == "obj" || c == "titleandcontent" || c == "title and content") return "titleAndContent";
  if (c == "sechdr" || c == "sechead" || c == "sectionheader" || c == "section header") return "sectionHeader";
  // "twotxtwoobj" is the schema's value; "twotxtwobj" is kept as well.
  if (c == "twoobj" || c == "twocontent" || c == "twotxtwobj" || c == "twotxtwoobj" || c == "two content") {
    return "twoContent";
  }
  if (c == "titleonly" || c == "title only") return "titleOnly";
  if (c == "blank") return "blank";
  return "";
}

// Puts the part's name into the _rels folder beside it: ppt/slides/slide1.xml gives
// ppt/slides/_rels/slide1.xml.rels.
std::string slideRelsPart(const std::string& part) {
  auto slash = part.rfind('/');
  return part.substr(0, slash) + "/_rels/" + part.substr(slash + 1) + ".rels";
}

std::string layoutTokenOf(const rawXMLNode& root) {
  auto token = mapLayoutToken(root.attr("type"));
  // A type outside the known list falls through to the name: with type "cust" and the name "Title
  // Slide" the result is "title".
  if (token.empty()) {
    if (const rawXMLNode* cSld = root.child("cSld")) token = mapLayoutToken(cSld->attr("name"));
  }
  return token;
}

namespace {

bool truthy(std::string_view v) { return v == "1" || base::EqualFold(v, "true"); }

// Reads explicit RGB colours only. A fill given as a theme colour returns "", the same as no fill.
std::string srgbOf(const rawXMLNode* solidFill) {
  if (!solidFill) return "";
  const rawXMLNode* c = solidFill->child("srgbClr");
  return c ? cleanHexColor(c->attr("val")) : "";
}

// State shared by all slides of one read. The package is held by reference and must outlive it.
// The sets list a feature or font once, however many slides use it.
struct ReadCtx {
  const Package& pkg;
  contentTypeLookup types;
  std::set<std::string> outside;
  std::set<std::string> fonts;
  // Layout and notes parts shared by slides are decoded once per read.
  std::map<std::string, std::optional<std::string>> layoutTokens;
  // An entry holding nullopt records that the part could not be decoded, so a second slide
  // pointing to it does not try again.
  std::map<std::string, std::optional<std::string>> notesTexts;
};

// A shape without a transform keeps the element's default box, as placeholders often do because
// they inherit their position from the layout. A number that does not parse becomes 0.
void parseXfrmBox(const rawXMLNode* spPr, SlideElement& el) {
  if (!spPr) return;
  const rawXMLNode* xfrm = spPr->child("xfrm");
  if (!xfrm) return;
  if (const rawXMLNode* off = xfrm->child("off")) {
    el.xEmu = parseInt(off->attr("x")).value_or(0);
    el.yEmu = parseInt(off->attr("y")).value_or(0);
  }
  if (const rawXMLNode* ext = xfrm->child("ext")) {
    el.widthEmu = parseInt(ext->attr("cx")).value_or(0);
    el.heightEmu = parseInt(ext->attr("cy")).value_or(0);
  }
}

void parseStroke(const rawXMLNode* spPr, SlideElement& el) {
  const rawXMLNode* ln = spPr ? spPr->child("ln") : nullptr;
  if (!ln) return;
  // Line widths are in EMU, 12700 to the point, so 19050 gives 1.5. A missing or non-positive
  // width leaves the field as it was.
  if (auto w = parseFloat(ln->attr("w")); w && *w > 0) el.strokeWidthPt = round2(*w / 12700);
  el.strokeColor = srgbOf(ln->child("solidFill"));
}

void applyDrawingRunProps(model::Run& run, const rawXMLNode& rPr, const pkgRelationships& rels, ReadCtx& ctx) {
  run.bold = truthy(rPr.attr("b"));
  run.italic = truthy(rPr.attr("i"));
  auto u = rPr.attr("u");
  // The model has a single underline flag, so every style except "none" sets it; the exact style
  // survives through rawProps.
  run.underline = !u.empty() && u != "none";
  // Sizes are in hundredths of a point: 1800 gives 18.
  if (auto sz = parseFloat(rPr.attr("sz")); sz && *sz > 0) run.fontSize = round2(*sz / 100);
  for (const auto& c : rPr.children) {
    if (c.local() == "solidFill") {
      if (c.child("srgbClr")) run.color = srgbOf(&c);
    } else if (c.local() == "hlinkClick") {
      // The link is stored as a relationship id, so its target has to be looked up in the slide's
      // own relationships. An unknown id leaves the link empty.
      auto it = rels.find(std::string(c.attr("id")));
      if (it != rels.end()) run.link = model::SanitiseLink(it->second.Target);
    } else if (c.local() == "latin") {
      auto face = c.attr("typeface");
      // A typeface beginning with a plus sign, such as +mn-lt, refers to a theme font and is not a
      // font name, so it is neither stored nor reported.
      if (!face.empty() && face[0] != '+') {
        run.fontFamily = std::string(face);
        ctx.fonts.insert(run.fontFamily);
      }
    }
  }
}

// Here part is the raw text of the slide part, not its name, and must be the text the tree was
// decoded from, because the nodes' start and end are offsets into it. Paragraphs left without runs
// are not returned, but they still get an entry in spans.
std::vector<model::Paragraph> parseDrawingParagraphs(const rawXMLNode* txBody, const pkgRelationships& rels,
                                                     ReadCtx& ctx, std::string_view part,
                                                     std::vector<slideSource::Paragraph>* spans) {
  std::vector<model::Paragraph> out;
  if (!txBody) return out;
  for (const auto& p : txBody->children) {
    if (p.local() != "p") continue;
    model::Paragraph para;
    const rawXMLNode* pPr = p.child("pPr");
    if (pPr) {
      if (auto lvl = parseInt(pPr->attr("lvl")); lvl && *lvl > 0) para.listLevel = *lvl;
      for (const auto& c : pPr->children) {
        if (c.local() == "buChar") para.listKind = "bullet";
        if (c.local() == "buAutoNum") para.listKind = "ordered";
      }
      // What the fields do not say is carried.
      if (part.substr(pPr->start, pPr->end - pPr->start) != drawingParagraphPropsXML(para)) {
        // The source bytes are compared with what the writer would produce from the fields just
        // read. Equal bytes mean that nothing would be lost, and rawProps stays empty; any
        // difference, even in attribute order, keeps the source element. The comparison must
        // therefore come after the level and list kind are set.
        para.rawProps = selfContainedXML(part, *pPr);
      }
    }
    // A line break joins the texts around it with a line feed.
    bool pendingBreak = false;
    for (const auto& c : p.children) {
      if (c.local() == "br") {
        if (!para.runs.empty()) {
          para.runs.back().text.push_back('\n');
        } else {
          // With no run to attach to yet, the break waits for the first run that has text. A
          // break, "A", a break and "B" become the runs "\nA\n" and "B". A paragraph made of
          // breaks alone gets no runs and is dropped.
          pendingBreak = true;
        }
      } else if (c.local() == "fld") {
        // The text of a field does not enter the runs; its presence is only reported.
        ctx.outside.insert("field");
      } else if (c.local() == "r") {
        model::Run run;
        if (const rawXMLNode* rPr = c.child("rPr")) {
          applyDrawingRunProps(run, *rPr, rels, ctx);
          if (!run.link.empty() || rPr->hasChild("hlinkClick") ||
              part.substr(rPr->start, rPr->end - rPr->start) != drawingRunPropsXML(run)) {
            // A hyperlink always keeps the source properties, even when sanitising left the link
            // empty, because the comparison text is built without a link id and cannot stand for
            // it.
            run.rawProps = selfContainedXML(part, *rPr);
          }
        }
        if (const rawXMLNode* t = c.child("t")) run.text = std::string(t->text);
        // Leaves before pendingBreak is cleared, so a waiting break passes over an empty run to
        // the next one with text.
        if (run.text.empty()) continue;
        if (pendingBreak) run.text.insert(run.text.begin(), '\n');
        pendingBreak = false;
        para.runs.push_back(std::move(run));
      }
    }
    // Recorded before the paragraph is appended, while out.size() is still the index it will get.
    // For "A", an empty paragraph and "B" the indexes are 0, -1 and 1.
    if (spans) spans->push_back({{p.start, p.end}, para.runs.empty() ? -1 : static_cast<int>(out.size())});
    if (!para.runs.empty()) out.push_back(std::move(para));
  }
  return out;
}

// Returns nullopt for a part that is absent, empty or not valid XML. It is used for layouts and
// notes, whose failure should not fail the whole read.
std::optional<rawXMLTree> decodePart(const Package& pkg, const std::string& name) {
  auto data = pkg.Part(name);
  if (data.empty()) return std::nullopt;
  auto tree = newStrictXMLDecoder(data).Decode();
  if (!tree) return std::nullopt;
  return std::move(*tree);
}

// Collects the text of all paragraphs at any depth, trimmed and joined with line feeds, leaving
// out blank ones. Only plain runs are read, so fields such as a slide number do not end up in the
// notes.
std::string notesTextOf(const rawXMLNode& node) {
  std::vector<std::string> kept;
  std::function<void(const rawXMLNode&)> walk = [&](const rawXMLNode& n) {
    if (n.local() == "p") {
      std::string text;
      for (const auto& r : n.children) {
        if (r.local() != "r") continue;
        if (const rawXMLNode* t = r.child("t")) text += t->text;
      }
      auto trimmed = base::TrimSpace(text);
      if (!trimmed.empty()) kept.emplace_back(trimmed);
      return;
    }
    for (const auto& c : n.children) walk(c);
  };
  walk(node);
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) out += (i ? "\n" : "") + kept[i];
  return out;
}

// Reads one slide, where n is its position counted from 1. Unlike a layout or notes part, a
// missing or malformed slide part fails the read.
Result<Slide> parseSlidePart(const std::string& part, int n, ReadCtx& ctx, slideSource* source) {
  if (!ctx.pkg.Has(part)) return sentinelErrorf(ErrNotOOXML, "missing {}", part);
  auto tree = newStrictXMLDecoder(ctx.pkg.Part(part)).Decode();
  if (!tree) return sentinelErrorf(ErrNotOOXML, "invalid {}: {}", part, tree.error().Message());
  auto rels = TRY(parseRelationships(ctx.pkg.Part(slideRelsPart(part))));
  // Relationship targets are relative to the slide's folder: from ppt/slides,
  // ../slideLayouts/slideLayout1.xml leads to ppt/slideLayouts/slideLayout1.xml.
  std::string folder = part.substr(0, part.rfind('/'));
  Slide slide;
  slide.id = "s" + std::to_string(n);
  // Stays in place when no related layout maps to a token.
  slide.layout = "blank";
  bool layoutFound = false, notesFound = false;
  for (const auto& [id, r] : rels) {
    if (base::AsciiLower(r.TargetMode) == "external") continue;
    auto target = resolveInPackageTarget(folder, r.Target);
    if (!target) continue;
    if (!layoutFound && r.Type == kRelTypeSlideLayout) {
      // A new key starts as nullopt, and added is true only for the first slide that reaches this
      // layout, so the decoding runs once whether or not it succeeds.
      auto [it, added] = ctx.layoutTokens.try_emplace(*target);
      if (added) {
        if (auto t = decodePart(ctx.pkg, *target)) it->second = layoutTokenOf(t->root);
      }
      if (it->second && !it->second->empty()) {
        slide.layout = *it->second;
        layoutFound = true;
      }
    } else if (!notesFound && r.Type == kRelTypeNotesSlide) {
      auto [it, added] = ctx.notesTexts.try_emplace(*target);
      if (added) {
        if (auto t = decodePart(ctx.pkg, *target)) it->second = notesTextOf(t->root);
      }
      if (it->second) {
        slide.notes = *it->second;
        notesFound = true;
      }
    }
  }
  const rawXMLNode& root = tree->root;
  if (root.hasChild("transition")) ctx.outside.insert("transition");
  if (root.hasChild("timing")) ctx.outside.insert("animation");
  const rawXMLNode* cSld = root.child("cSld");
  const rawXMLNode* spTree = cSld ? cSld->child("spTree") : nullptr;
  if (source) source->part = part;
  // A slide without a shape tree is still returned with its layout and notes; its source then
  // names the part but has no tree span.
  if (!spTree) return slide;
  const std::string_view text = ctx.pkg.Part(part);
  if (source && spTree->innerStart != spTree->end) {
    // Starts just inside the shape tree and moves past the group's own property elements, which
    // the schema places before the shapes, so that shapes written into the span follow them.
    std::uint32_t at = spTree->innerStart;
    for (const auto& c : spTree->children) {
      if (c.local() == "nvGrpSpPr" || c.local() == "grpSpPr") at = c.end;
    }
    source->tree = slideSource::Span{at, spTree->innerEnd};
  }
  for (const auto& c : spTree->children) {
    auto local = c.local();
    if (local == "nvGrpSpPr" || local == "grpSpPr") continue;
    SlideElement el;
    std::vector<slideSource::Paragraph> paragraphSpans;
    if (local == "sp") {
      const rawXMLNode* spPr = c.child("spPr");
      parseXfrmBox(spPr, el);
      std::string prst;
      if (spPr) {
        if (const rawXMLNode* geom = spPr->child("prstGeom")) prst = std::string(geom->attr("prst"));
        el.fillColor = srgbOf(spPr->child("solidFill"));
        parseStroke(spPr, el);
      }
      // Marks a shape meant to hold text, either a declared text box or a placeholder, so that it
      // stays a text box even when it is empty.
      bool holder = false;
      if (const rawXMLNode* nv = c.child("nvSpPr")) {
        if (const rawXMLNode* cnv = nv->child("cNvSpPr")) holder = truthy(cnv->attr("txBox"));
        if (const rawXMLNode* nvPr = nv->child("nvPr")) holder = holder || nvPr->hasChild("ph");
      }
      el.paragraphs = parseDrawingParagraphs(c.child("txBody"), rels, ctx, text, &paragraphSpans);
      // Text decides before geometry: a roundRect with words in it is a textBox, and the same
      // shape without words is a shape. Only an empty shape with a preset outside the list becomes
      // opaque, with a reason such as "shape:star5".
      if (holder || !el.paragraphs.empty() || prst.empty()) {
        el.kind = "textBox";
      } else if (prst == "rect" || prst == "roundRect" || prst == "ellipse" || prst == "line" || prst == "rightArrow") {
        el.kind = "shape";
        el.shapeType = prst == "rect" ? "rectangle" : prst == "rightArrow" ? "arrow" : prst;
      } else {
        el.kind = "opaque";
        el.opaqueReason = "shape:" + prst;
      }
    } else if (local == "cxnSp") {
      const rawXMLNode* spPr = c.child("spPr");
      parseXfrmBox(spPr, el);
      parseStroke(spPr, el);
      el.kind = "shape";
      el.shapeType = "line";
      // A connector is a line unless its outline has a tailEnd element, which makes it an arrow.
      if (const rawXMLNode* ln = spPr ? spPr->child("ln") : nullptr; ln && ln->hasChild("tailEnd"))
        el.shapeType = "arrow";
    } else if (local == "pic") {
      parseXfrmBox(c.child("spPr"), el);
      auto [embed, link] = findBlipRel(c);
      auto rel = rels.find(embed);
      // A picture that is only linked has no bytes in the package, so it cannot be given as an
      // image.
      if (!link.empty() && embed.empty()) {
        el.kind = "opaque";
        el.opaqueReason = "external linked image";
      } else if (rel == rels.end() || base::AsciiLower(rel->second.TargetMode) == "external") {
        el.kind = "opaque";
        el.opaqueReason = "external linked image";
      } else if (auto target = resolveInPackageTarget(folder, rel->second.Target); !target) {
        el.kind = "opaque";
        el.opaqueReason = "invalid image target";
      } else {
        el.kind = "image";
        // The image takes its size from the element, so parseXfrmBox must have run before this.
        // The target is stored as a part name, not as bytes.
        el.image = model::InlineImage{*target, ctx.types.lookup(*target), el.widthEmu, el.heightEmu, ""};
      }
    } else {
      // Anything else in the tree, such as a graphicFrame or a group, keeps its place as an opaque
      // element so that the later elements and their source spans stay aligned.
      ctx.outside.insert("slide:" + std::string(local));
      el.kind = "opaque";
      el.opaqueReason = std::string(local);
    }
    el.id = "e" + std::to_string(slide.elements.size() + 1);
    slide.elements.push_back(std::move(el));
    // Appended together with the model element, so that both lists share one index. Elements other
    // than sp get an empty paragraph list.
    if (source) source->elements.push_back({{c.start, c.end}, std::move(paragraphSpans)});
  }
  return slide;
}

}  // namespace

Result<PresentationInfo> parsePresentationRoot(const Package& pkg, const pkgRelationships& rels) {
  auto tree = newStrictXMLDecoder(pkg.Part("ppt/presentation.xml")).Decode();
  if (!tree) return sentinelErrorf(ErrNotOOXML, "invalid ppt/presentation.xml: {}", tree.error().Message());
  PresentationInfo info;
  info.size = model::kDefaultSlideSize;
  if (const rawXMLNode* sz = tree->root.child("sldSz")) {
    auto cx = parseInt(sz->attr("cx")).value_or(0), cy = parseInt(sz->attr("cy")).value_or(0);
    // Both sides must be positive. Otherwise the default size stays and sized remains false, which
    // keeps the caller from reporting an unusual size.
    if (cx > 0 && cy > 0) {
      info.size = model::SlideSize{cx, cy};
      info.sized = true;
    }
  }
  if (const rawXMLNode* list = tree->root.child("sldIdLst")) {
    for (const auto& e : list->children) {
      if (e.local() != "sldId") continue;
      std::string rid;
      for (const auto& a : e.attrs) {
        // A sldId carries two attributes with the local name id, the slide's number and the
        // relationship id, and the namespace tells them apart.
        if (a.local() == "id" && a.space() == kOfficeRelNS) rid = std::string(a.value);
      }
      // For files that use another namespace for relationships, the first id with a prefix is
      // taken; the slide's own number has no prefix.
      if (rid.empty()) {
        for (const auto& a : e.attrs) {
          if (a.local() == "id" && !a.prefix().empty()) {
            rid = std::string(a.value);
            break;
          }
        }
      }
      auto rel = rels.find(rid);
      // An entry that leads to no part in the package is skipped, so slide numbers count the
      // slides that were kept, not the entries in the list.
      if (rel == rels.end() || base::AsciiLower(rel->second.TargetMode) == "external") continue;
      auto part = resolveInPackageTarget("ppt", rel->second.Target);
      if (!part) continue;
      info.slideParts.push_back(*part);
    }
  }
  return info;
}

Result<Deck> ReadDeck(std::string_view data, const Caps& caps) {
  auto pkg = TRY(Open(data, caps));
  return readDeckPackage(pkg, nullptr);
}

Result<Deck> readDeckPackage(const Package& pkg, std::vector<slideSource>* sources) {
  if (!pkg.Has("ppt/presentation.xml")) return sentinelError(ErrNotOOXML, "missing ppt/presentation.xml");
  auto rels = TRY(parseRelationships(pkg.Part("ppt/_rels/presentation.xml.rels")));
  ReadCtx ctx{pkg, parseContentTypes(pkg.Part("[Content_Types].xml")), {}, {}, {}, {}};
  for (auto& f : pkg.Inventory()) ctx.outside.insert(std::move(f));
  auto info = TRY(parsePresentationRoot(pkg, rels));
  Deck deck;
  deck.size = info.size;
  // Sizes within 25000 EMU of the default, about two points, pass as the default, which leaves
  // room for rounding by other programs.
  if (info.sized && (std::llabs(info.size.widthEmu - model::kDefaultSlideSize.widthEmu) > 25000 ||
                     std::llabs(info.size.heightEmu - model::kDefaultSlideSize.heightEmu) > 25000)) {
    ctx.outside.insert("slideSize:non16x9");
  }
  const auto limit = model::VIP1Deck().MaxSlides;
  // Checked before any slide is decoded, so a presentation over the limit costs no slide parsing.
  if (static_cast<std::int64_t>(info.slideParts.size()) > limit) {
    return sentinelErrorf(ErrTooLarge, "presentation has {} slides, the limit is {}", info.slideParts.size(), limit);
  }
  for (std::size_t i = 0; i < info.slideParts.size(); ++i) {
    slideSource* source = nullptr;
    // The pointer is valid until the next emplace_back, which comes only after this slide has been
    // parsed. Entries are appended, so the caller should pass an empty vector to have indexes
    // match the slides.
    if (sources) source = &sources->emplace_back();
    deck.slides.push_back(TRY(parseSlidePart(info.slideParts[i], static_cast<int>(i + 1), ctx, source)));
  }
  // Taken after the loop because parsing the slides adds to the set.
  deck.outside = sortedKeys(ctx.outside);
  for (const auto& f : ctx.fonts) {
    // Only fonts outside the allowed list are reported, sorted and without repeats because they
    // come from a set.
    if (!model::VIP1Deck().FontAllowed(f)) deck.fonts.push_back(f);
  }
  return deck;
}

}  // namespace zz::interchange::ooxml
