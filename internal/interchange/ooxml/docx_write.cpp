// Writing the Document model as WordprocessingML. Parts are built from fixed
// fragments into one buffer; only values the schema allows are written, so
// a model from the UI or the assistant cannot make a file Word repairs.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/text.h"
#include "internal/interchange/model/profile.h"
#include "internal/interchange/ooxml/docx.h"

namespace zz::interchange::ooxml {

using model::Document;
using model::Paragraph;
using model::Run;

namespace {

std::int64_t scaled(double v, double factor) { return static_cast<std::int64_t>(v * factor + 0.5); }

void attr(std::string& out, std::string_view name, std::string_view value) {
  out.push_back(' ');
  out.append(name);
  out += "=\"";
  appendEscapedXML(out, value);
  out.push_back('"');
}
void attr(std::string& out, std::string_view name, std::int64_t value) {
  out.push_back(' ');
  out.append(name);
  out += "=\"";
  out += std::to_string(value);
  out.push_back('"');
}

bool sixHex(std::string_view s) {
  return s.size() == 6 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
         });
}

// A colour the schema takes: six hex digits or auto; nothing otherwise.
std::string schemaColor(std::string_view color) {
  if (color.empty()) return "";
  if (base::AsciiLower(base::TrimSpace(color)) == "auto") return "auto";
  auto c = cleanHexColor(color);
  return sixHex(c) ? c : "";
}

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

void appendLevels(std::string& out, bool bullet) {
  static const char* bullets[] = {"\xE2\x80\xA2", "\xE2\x97\xA6", "\xE2\x96\xAA"};
  static const char* formats[] = {"decimal", "lowerLetter", "lowerRoman"};
  static const char* texts[] = {"%1.", "%2.", "%3."};
  for (int i = 0; i < 3; ++i) {
    out += "<w:lvl w:ilvl=\"" + std::to_string(i) + "\"><w:numFmt w:val=\"";
    out += bullet ? "bullet" : formats[i];
    out += "\"/><w:lvlText w:val=\"";
    out += bullet ? bullets[i] : texts[i];
    out += "\"/></w:lvl>";
  }
}

}  // namespace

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

std::string docxWriteCtx::allocID() {
  std::string id;
  do {
    id = "rId" + std::to_string(++seq);
  } while (usedID.count(id));
  usedID.insert(id);
  return id;
}

std::string docxWriteCtx::ensureInternalRel(std::string_view type, std::string_view target) {
  for (const auto& r : rels) {
    if (r.Type == type && r.Target == target && r.TargetMode.empty()) return r.Id;
  }
  auto id = allocID();
  rels.push_back(pkgRelationship{id, std::string(type), std::string(target), ""});
  return id;
}

std::string docxWriteCtx::marshalRels() const { return marshalRelationships(rels); }

docxWriteCtx newDocxWriteCtx(const pkgRelationships& existing, const std::set<std::string>& keepHyperlinks) {
  docxWriteCtx ctx;
  for (const auto& [id, rel] : existing) {
    ctx.usedID.insert(id);
    if (rel.Type != kRelTypeHyperlink || keepHyperlinks.count(id)) ctx.rels.push_back(rel);
  }
  return ctx;
}

numberingIDs smallestNumberingIDs(const std::map<std::string, std::string>& kinds) {
  numberingIDs ids;
  // The map iterates in byte order, so the first of each kind is the smallest.
  for (const auto& [id, kind] : kinds) {
    std::string& slot = kind == "ordered" ? ids.ordered : ids.bullet;
    if (slot.empty()) slot = id;
  }
  return ids;
}

void writeRunXML(std::string& out, const Run& run) {
  out += "<w:r>";
  std::string props;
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
  if (auto c = schemaColor(run.color); !c.empty()) {
    props += "<w:color";
    attr(props, "w:val", c);
    props += "/>";
  }
  if (auto h = schemaHighlight(run.highlight); !h.empty()) {
    props += "<w:highlight";
    attr(props, "w:val", h);
    props += "/>";
  }
  if (run.fontSize > 0) {
    props += "<w:sz";
    attr(props, "w:val", scaled(run.fontSize, 2));
    props += "/>";
  }
  if (run.vertAlign == "superscript" || run.vertAlign == "subscript") {
    props += "<w:vertAlign w:val=\"" + run.vertAlign + "\"/>";
  }
  if (!props.empty()) out += "<w:rPr>" + props + "</w:rPr>";
  out += "<w:t xml:space=\"preserve\">";
  appendEscapedXML(out, run.text);
  out += "</w:t></w:r>";
}

void writeParagraphXML(std::string& out, docxWriteCtx& ctx, const Paragraph& p) {
  out += "<w:p>";
  std::string props;
  if (!p.styleId.empty()) {
    props += "<w:pStyle";
    attr(props, "w:val", p.styleId);
    props += "/>";
  }
  if (!p.listKind.empty()) {
    auto level = std::clamp<std::int64_t>(p.listLevel, 0, 8);
    props += "<w:numPr><w:ilvl";
    attr(props, "w:val", level);
    props += "/><w:numId";
    attr(props, "w:val", p.listKind == "ordered" ? ctx.orderedNumID : ctx.bulletNumID);
    props += "/></w:numPr>";
  }
  if (p.spaceBeforePt > 0 || p.spaceAfterPt > 0 || p.lineSpacing > 0) {
    props += "<w:spacing";
    if (p.spaceBeforePt > 0) attr(props, "w:before", scaled(p.spaceBeforePt, 20));
    if (p.spaceAfterPt > 0) attr(props, "w:after", scaled(p.spaceAfterPt, 20));
    if (p.lineSpacing > 0) {
      attr(props, "w:line", scaled(p.lineSpacing, 240));
      props += " w:lineRule=\"auto\"";
    }
    props += "/>";
  }
  if (auto jc = schemaJc(p.align); !jc.empty()) props += "<w:jc w:val=\"" + jc + "\"/>";
  if (!props.empty()) out += "<w:pPr>" + props + "</w:pPr>";
  for (const auto& run : p.runs) {
    auto link = model::SanitiseLink(run.link);
    if (link.empty()) {
      writeRunXML(out, run);
      continue;
    }
    auto id = ctx.allocID();
    ctx.rels.push_back(pkgRelationship{id, std::string(kRelTypeHyperlink), link, "External"});
    out += "<w:hyperlink r:id=\"" + id + "\">";
    writeRunXML(out, run);
    out += "</w:hyperlink>";
  }
  out += "</w:p>";
}

void writeInlineImageXML(std::string& out, std::size_t n, docxWriteCtx& ctx, const model::InlineImage& img) {
  std::string target = base::HasPrefix(img.partName, "word/") ? img.partName.substr(5) : "/" + img.partName;
  auto id = ctx.ensureInternalRel(kRelTypeImage, target);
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

void writeTableXML(std::string& out, docxWriteCtx& ctx, const model::Table& t) {
  out += "<w:tbl><w:tblPr>";
  if (t.borderWidthPt > 0 || !t.borderColor.empty()) {
    auto sz = scaled(t.borderWidthPt, 8);
    if (sz < 1) sz = 4;
    auto color = cleanHexColor(t.borderColor);
    if (!sixHex(color)) color = "D1D5DB";
    out += "<w:tblBorders>";
    for (const char* edge : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
      out += fmt::format("<w:{} w:val=\"single\" w:sz=\"{}\" w:space=\"0\" w:color=\"{}\"/>", edge, sz, color);
    }
    out += "</w:tblBorders>";
  }
  if (t.cellPaddingPt > 0) {
    auto w = scaled(t.cellPaddingPt, 20);
    out += "<w:tblCellMar>";
    for (const char* side : {"top", "left", "bottom", "right"}) {
      out += fmt::format("<w:{} w:w=\"{}\" w:type=\"dxa\"/>", side, w);
    }
    out += "</w:tblCellMar>";
  }
  out += "</w:tblPr><w:tblGrid>";
  for (double w : t.colWidthsPt) out += fmt::format("<w:gridCol w:w=\"{}\"/>", scaled(w, 20));
  out += "</w:tblGrid>";
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    out += "<w:tr>";
    if (static_cast<std::int64_t>(r) < t.headerRows) out += "<w:trPr><w:tblHeader/></w:trPr>";
    const auto& cells = t.rows[r].cells;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      out += "<w:tc><w:tcPr>";
      if (c < t.colWidthsPt.size())
        out += fmt::format("<w:tcW w:w=\"{}\" w:type=\"dxa\"/>", scaled(t.colWidthsPt[c], 20));
      if (auto fill = schemaColor(cells[c].shading); !fill.empty()) {
        out += "<w:shd w:val=\"clear\" w:fill=\"" + fill + "\"/>";
      }
      out += "</w:tcPr>";
      if (cells[c].paragraphs.empty()) out += "<w:p/>";
      for (const auto& p : cells[c].paragraphs) writeParagraphXML(out, ctx, p);
      out += "</w:tc>";
    }
    out += "</w:tr>";
  }
  out += "</w:tbl>";
}

void writeSectPrXML(std::string& out, const model::PageSetup& given, std::string_view carriedRefs,
                    std::string_view titlePg) {
  model::PageSetup page = (given.widthPt > 0 && given.heightPt > 0) ? given : defaultDocPage();
  out += "<w:sectPr>";
  out.append(carriedRefs);
  out += fmt::format("<w:pgSz w:w=\"{}\" w:h=\"{}\"", scaled(page.widthPt, 20), scaled(page.heightPt, 20));
  if (base::EqualFold(page.orientation, "landscape")) out += " w:orient=\"landscape\"";
  out += fmt::format("/><w:pgMar w:top=\"{}\" w:right=\"{}\" w:bottom=\"{}\" w:left=\"{}\"/>",
                     scaled(page.marginTopPt, 20), scaled(page.marginRightPt, 20), scaled(page.marginBottomPt, 20),
                     scaled(page.marginLeftPt, 20));
  out.append(titlePg);
  out += "</w:sectPr>";
}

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

Package newEmptyDocxPackage() {
  Package pkg;
  pkg.Parts["_rels/.rels"] =
      marshalRelationships({pkgRelationship{"rId1", std::string(kRelTypeOfficeDocument), "word/document.xml", ""}});
  pkg.Order = {"[Content_Types].xml", "_rels/.rels", "word/document.xml"};
  return pkg;
}

void ensureDefaultExt(contentTypesDoc& doc, std::string_view ext, std::string_view contentType) {
  for (const auto& d : doc.Defaults) {
    if (base::EqualFold(d.Extension, ext)) return;
  }
  doc.Defaults.push_back({std::string(ext), std::string(contentType)});
}

void ensureDocxContentTypes(Package& pkg) {
  contentTypesDoc doc;
  if (auto part = pkg.Part("[Content_Types].xml"); !part.empty()) doc = decodeContentTypesDoc(part).first;
  ensureDefaultExt(doc, "rels", "application/vnd.openxmlformats-package.relationships+xml");
  ensureDefaultExt(doc, "xml", "application/xml");
  ensureDefaultExt(doc, "png", "image/png");
  ensureDefaultExt(doc, "jpeg", "image/jpeg");
  auto override = [&](const char* name, const char* type) {
    for (const auto& o : doc.Overrides) {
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
    if (a.space() == kOfficeRelNS) ids.insert(std::string(a.value));
  }
  for (const auto& c : n.children) collectRelIDs(c, ids);
}

// Adds a list of the missing kind to an existing numbering part under ids
// no definition uses yet; returns the new instance id.
Result<std::string> addNumberingKind(std::string& part, bool bullet) {
  auto tree = newStrictXMLDecoder(part).Decode();
  if (!tree) return sentinelErrorf(ErrNotOOXML, "invalid word/numbering.xml: {}", tree.error().Message());
  std::int64_t maxAbstract = 0, maxNum = 0;
  std::size_t firstNum = tree->root.innerEnd;
  bool seenNum = false;
  for (const auto& c : tree->root.children) {
    if (c.local() == "abstractNum") {
      maxAbstract = std::max(maxAbstract, parseInt(c.attr("abstractNumId")).value_or(0));
    } else if (c.local() == "num") {
      maxNum = std::max(maxNum, parseInt(c.attr("numId")).value_or(0));
      if (!seenNum) firstNum = c.start;
      seenNum = true;
    }
  }
  if (tree->root.innerStart == tree->root.end) return sentinelError(ErrNotOOXML, "word/numbering.xml is empty");
  auto absID = std::to_string(maxAbstract + 1), numID = std::to_string(maxNum + 1);
  const std::string ns = " xmlns:w=\"" + std::string(kWordMainNS) + "\"";
  std::string abs = "<w:abstractNum" + ns + " w:abstractNumId=\"" + absID + "\">";
  appendLevels(abs, bullet);
  abs += "</w:abstractNum>";
  std::string num = "<w:num" + ns + " w:numId=\"" + numID + "\"><w:abstractNumId w:val=\"" + absID + "\"/></w:num>";
  // Definitions precede instances in a numbering part.
  std::size_t end = tree->root.innerEnd;
  part.insert(end, num);
  part.insert(firstNum, abs);
  return numID;
}

}  // namespace

Result<std::string> WriteDocument(const Document* doc, std::string_view existing, const Caps& caps) {
  if (!doc) return Error(std::string("nil document"));
  const auto limit = model::VIP1Document().MaxParagraphs;
  std::int64_t paragraphs = 0;
  bool lists = false, bullets = false, ordered = false;
  auto noteList = [&](const Paragraph& p) {
    if (p.listKind.empty()) return;
    lists = true;
    (p.listKind == "ordered" ? ordered : bullets) = true;
  };
  for (const auto& b : doc->blocks) {
    if (b.paragraph) {
      ++paragraphs;
      noteList(*b.paragraph);
    }
    if (b.table) {
      for (const auto& row : b.table->rows) {
        for (const auto& cell : row.cells) {
          for (const auto& p : cell.paragraphs) {
            ++paragraphs;
            noteList(p);
          }
        }
      }
    }
  }
  if (paragraphs > limit) return sentinelErrorf(ErrTooLarge, "document exceeds {} paragraphs", limit);

  Package pkg;
  if (!existing.empty()) {
    pkg = TRY(Open(existing, caps));
    if (!pkg.Has("word/document.xml")) return sentinelError(ErrNotOOXML, "missing word/document.xml");
  } else {
    pkg = newEmptyDocxPackage();
  }

  // Opaque blocks are written verbatim only when each is one well-formed
  // element; the relationships they refer to stay.
  std::set<std::string> keptRelIDs;
  for (std::size_t i = 0; i < doc->blocks.size(); ++i) {
    const auto& b = doc->blocks[i];
    if (b.kind != model::kBlockOpaque || !b.opaque || b.opaque->rawXml.empty()) continue;
    const std::string& raw = b.opaque->rawXml;
    auto tree = newStrictXMLDecoder(raw).Decode();
    auto first = raw.find_first_not_of(" \t\r\n");
    auto last = raw.find_last_not_of(" \t\r\n");
    if (!tree || tree->root.start != first || tree->root.end != last + 1) {
      return Errorf("opaque block {} holds malformed XML", i);
    }
    collectRelIDs(tree->root, keptRelIDs);
  }
  for (const auto& b : doc->blocks) {
    if (b.kind == model::kBlockImage && b.image && !pkg.Has(b.image->partName)) {
      return Errorf("image part {} is not in the package", Quote(b.image->partName));
    }
  }

  auto existingRels = TRY(parseRelationships(pkg.Part("word/_rels/document.xml.rels")));
  docxWriteCtx ctx = newDocxWriteCtx(existingRels, keptRelIDs);

  if (!pkg.Has("word/styles.xml")) {
    pkg.Parts["word/styles.xml"] = buildDefaultStylesXML(doc->styles);
    ctx.ensureInternalRel(kRelTypeStyles, "styles.xml");
  }
  if (lists) {
    if (!pkg.Has("word/numbering.xml")) {
      pkg.Parts["word/numbering.xml"] = fixedNumberingXML();
      ctx.ensureInternalRel(kRelTypeNumbering, "numbering.xml");
    } else {
      // The file's own lists by kind, so a foreign numbering's ids 1 and 2
      // never turn bullets into numbers; a missing kind is added.
      auto ids = smallestNumberingIDs(parseNumberingKinds(pkg.Part("word/numbering.xml")));
      std::string part(pkg.Part("word/numbering.xml"));
      if (bullets && ids.bullet.empty()) ids.bullet = TRY(addNumberingKind(part, true));
      if (ordered && ids.ordered.empty()) ids.ordered = TRY(addNumberingKind(part, false));
      if (part != pkg.Part("word/numbering.xml")) pkg.Parts["word/numbering.xml"] = std::move(part);
      if (!ids.bullet.empty()) ctx.bulletNumID = ids.bullet;
      if (!ids.ordered.empty()) ctx.orderedNumID = ids.ordered;
    }
  }

  // Headers and footers shown in the old final section stay referred to: its
  // own references, and for each kind and type it lacks, the one it inherits
  // from the nearest earlier section.
  std::string carriedRefs, titlePg;
  if (!existing.empty()) {
    auto old = newStrictXMLDecoder(pkg.Part("word/document.xml")).Decode();
    const rawXMLNode* body = old ? old->root.child("body") : nullptr;
    std::vector<const rawXMLNode*> sections;
    const rawXMLNode* final = nullptr;
    if (body) {
      for (const auto& c : body->children) {
        if (c.local() == "sectPr") final = &c;
        const rawXMLNode* pPr = c.local() == "p" ? c.child("pPr") : nullptr;
        if (const rawXMLNode* s = pPr ? pPr->child("sectPr") : nullptr) sections.push_back(s);
      }
    }
    if (final) {
      sections.push_back(final);
      for (const auto& c : final->children) {
        if (c.local() == "titlePg") titlePg = boolXMLProp(c) ? "<w:titlePg/>" : "";
      }
    }
    std::set<std::string> seen;
    std::string headers, footers;
    for (auto it = sections.rbegin(); final && it != sections.rend(); ++it) {
      for (const auto& c : (*it)->children) {
        bool header = c.local() == "headerReference";
        if (!header && c.local() != "footerReference") continue;
        std::string type(c.attr("type"));
        if (type.empty()) type = "default";
        std::string id;
        for (const auto& a : c.attrs) {
          if (a.local() == "id" && a.space() == kOfficeRelNS) id = std::string(a.value);
        }
        if (id.empty() || !existingRels.count(id) || !seen.insert(std::string(c.local()) + " " + type).second) continue;
        std::string& out = header ? headers : footers;
        out += "<w:" + std::string(c.local());
        attr(out, "w:type", type);
        attr(out, "r:id", id);
        out += "/>";
      }
    }
    carriedRefs = headers + footers;
  }

  std::string out(kXMLDeclaration);
  out += kDocumentHead;
  for (std::size_t i = 0; i < doc->blocks.size(); ++i) {
    const auto& b = doc->blocks[i];
    if (b.kind == model::kBlockParagraph && b.paragraph) {
      writeParagraphXML(out, ctx, *b.paragraph);
    } else if (b.kind == model::kBlockPageBreak) {
      out += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    } else if (b.kind == model::kBlockTable && b.table) {
      writeTableXML(out, ctx, *b.table);
    } else if (b.kind == model::kBlockImage && b.image) {
      writeInlineImageXML(out, i + 1, ctx, *b.image);
    } else if (b.kind == model::kBlockOpaque && b.opaque && !b.opaque->rawXml.empty()) {
      out += b.opaque->rawXml;
    }
  }
  writeSectPrXML(out, doc->page, carriedRefs, titlePg);
  out += "</w:body></w:document>";
  // New parts are not added to Order: they follow the recorded parts by name.
  pkg.Parts["word/document.xml"] = std::move(out);
  pkg.Parts["word/_rels/document.xml.rels"] = ctx.marshalRels();
  ensureDocxContentTypes(pkg);
  return pkg.Bytes(caps);
}

}  // namespace zz::interchange::ooxml
