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
constexpr const char* kRelBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr const char* kCT = "application/vnd.openxmlformats-officedocument.presentationml.";
const std::string kNS = fmt::format(" xmlns:a=\"{}\" xmlns:r=\"{}\" xmlns:p=\"{}\"", kA, kOfficeRelNS, kP);
constexpr const char* kGroup =
    "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>";

// The six layouts, numbered as the writer numbers them, with the schema's
// layout type of each.
struct LayoutKind {
  const char* token;
  const char* type;
  const char* name;
};
constexpr LayoutKind kLayouts[] = {{"title", "title", "Title Slide"},
                                   {"titleAndContent", "obj", "Title and Content"},
                                   {"sectionHeader", "secHead", "Section Header"},
                                   {"twoContent", "twoObj", "Two Content"},
                                   {"titleOnly", "titleOnly", "Title Only"},
                                   {"blank", "blank", "Blank"}};

int layoutNumber(const std::string& token) {
  for (int i = 0; i < 6; ++i) {
    if (token == kLayouts[i].token) return i + 1;
  }
  return 6;
}

std::string xmlText(std::string_view s) { return escapeXML(s); }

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

constexpr const char* kClrMap =
    "<p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" accent2=\"accent2\" "
    "accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" hlink=\"hlink\" "
    "folHlink=\"folHlink\"/>";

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
  pkg.Parts["ppt/theme/theme1.xml"] = std::string(kXMLDeclaration) + kTheme;
  std::string ids;
  std::vector<pkgRelationship> masterRels;
  for (int i = 0; i < 6; ++i) {
    auto n = std::to_string(i + 1);
    pkg.Parts["ppt/slideLayouts/slideLayout" + n + ".xml"] = layoutXML(kLayouts[i]);
    pkg.Parts["ppt/slideLayouts/_rels/slideLayout" + n + ".xml.rels"] =
        relsOf({{"rId1", std::string(kRelTypeSlideMaster), "../slideMasters/slideMaster1.xml", ""}});
    types.Overrides.push_back({"/ppt/slideLayouts/slideLayout" + n + ".xml", std::string(kCT) + "slideLayout+xml"});
    masterRels.push_back({"rId" + n, std::string(kRelTypeSlideLayout), "../slideLayouts/slideLayout" + n + ".xml", ""});
    ids += "<p:sldLayoutId id=\"" + std::to_string(2147483649LL + i) + "\" r:id=\"rId" + n + "\"/>";
  }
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
  pkg.Parts["ppt/notesMasters/_rels/notesMaster1.xml.rels"] =
      relsOf({{"rId1", std::string(kRelTypeTheme), "../theme/theme2.xml", ""}});
  types.Overrides.push_back({"/ppt/notesMasters/notesMaster1.xml", std::string(kCT) + "notesMaster+xml"});
  types.Overrides.push_back({"/ppt/theme/theme2.xml", "application/vnd.openxmlformats-officedocument.theme+xml"});
  presRels.push_back({"rIdMaster1", std::string(kRelTypeSlideMaster), "slideMasters/slideMaster1.xml", ""});
  presRels.push_back({"rIdNotesMaster1", std::string(kRelTypeNotesMaster), "notesMasters/notesMaster1.xml", ""});
  presRels.push_back({"rIdTheme1", std::string(kRelTypeTheme), "theme/theme1.xml", ""});
}

void writeParagraphs(std::string& out, const std::vector<model::Paragraph>& paras, std::vector<pkgRelationship>& rels) {
  if (paras.empty()) out += "<a:p/>";  // a text body needs one paragraph
  for (const auto& p : paras) {
    out += "<a:p>";
    if (!p.listKind.empty() || p.listLevel > 0) {
      out += "<a:pPr lvl=\"" + std::to_string(std::clamp<std::int64_t>(p.listLevel, 0, 8)) + "\">";
      if (p.listKind == "bullet") out += "<a:buChar char=\"\xE2\x80\xA2\"/>";
      if (p.listKind == "ordered") out += "<a:buAutoNum type=\"arabicPeriod\"/>";
      out += "</a:pPr>";
    }
    for (const auto& r : p.runs) {
      std::string props = "<a:rPr";
      if (r.bold) props += " b=\"1\"";
      if (r.italic) props += " i=\"1\"";
      if (r.underline) props += " u=\"sng\"";
      if (r.fontSize > 0) props += " sz=\"" + std::to_string(static_cast<std::int64_t>(r.fontSize * 100 + 0.5)) + "\"";
      std::string children;
      if (auto c = cleanHexColor(r.color); !c.empty())
        children += "<a:solidFill><a:srgbClr val=\"" + xmlText(c) + "\"/></a:solidFill>";
      if (!r.fontFamily.empty()) children += "<a:latin typeface=\"" + xmlText(r.fontFamily) + "\"/>";
      if (auto link = model::SanitiseLink(r.link); !link.empty()) {
        auto id = "rIdLink" + std::to_string(rels.size() + 1);
        rels.push_back({id, std::string(kRelBase) + "hyperlink", link, "External"});
        children += "<a:hlinkClick r:id=\"" + id + "\"/>";
      }
      props += children.empty() ? "/>" : ">" + children + "</a:rPr>";
      // A line feed is a break between runs of the same formatting.
      std::size_t start = 0;
      while (true) {
        auto nl = r.text.find('\n', start);
        auto piece = std::string_view(r.text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!piece.empty() || nl == std::string::npos) {
          out += "<a:r>" + props + "<a:t>" + xmlText(piece) + "</a:t></a:r>";
        }
        if (nl == std::string::npos) break;
        out += "<a:br>" + props + "</a:br>";
        start = nl + 1;
      }
    }
    out += "</a:p>";
  }
}

std::string boxXML(const SlideElement& el) {
  return fmt::format("<a:xfrm><a:off x=\"{}\" y=\"{}\"/><a:ext cx=\"{}\" cy=\"{}\"/></a:xfrm>", el.xEmu, el.yEmu,
                     el.widthEmu, el.heightEmu);
}

std::string buildSlideXML(const std::vector<SlideElement>& elements, std::vector<pkgRelationship>& rels) {
  std::string out = std::string(kXMLDeclaration) + "<p:sld" + kNS + "><p:cSld><p:spTree>" + kGroup;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const SlideElement& el = elements[i];
    auto id = std::to_string(i + 2);
    if (el.kind == "textBox") {
      out += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + id + "\" name=\"TextBox " + id +
             "\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr>" + boxXML(el) +
             "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/>";
      writeParagraphs(out, el.paragraphs, rels);
      out += "</p:txBody></p:sp>";
    } else if (el.kind == "shape") {
      std::string prst = el.shapeType == "line"        ? "line"
                         : el.shapeType == "arrow"     ? "rightArrow"
                         : el.shapeType == "ellipse"   ? "ellipse"
                         : el.shapeType == "roundRect" ? "roundRect"
                                                       : "rect";
      out += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + id + "\" name=\"Shape " + id +
             "\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>" + boxXML(el) + "<a:prstGeom prst=\"" + prst +
             "\"><a:avLst/></a:prstGeom>";
      if (auto c = cleanHexColor(el.fillColor); !c.empty())
        out += "<a:solidFill><a:srgbClr val=\"" + xmlText(c) + "\"/></a:solidFill>";
      auto stroke = cleanHexColor(el.strokeColor);
      if (!stroke.empty() || el.strokeWidthPt > 0) {
        out += "<a:ln w=\"" + std::to_string(static_cast<std::int64_t>(el.strokeWidthPt * 12700 + 0.5)) + "\">";
        if (!stroke.empty()) out += "<a:solidFill><a:srgbClr val=\"" + xmlText(stroke) + "\"/></a:solidFill>";
        if (el.shapeType == "arrow") out += "<a:tailEnd type=\"triangle\"/>";
        out += "</a:ln>";
      }
      out += "</p:spPr></p:sp>";
    } else if (el.kind == "image" && el.image) {
      auto rid = "rIdImg" + std::to_string(rels.size() + 1);
      std::string target = "../" + (base::HasPrefix(el.image->partName, "ppt/") ? el.image->partName.substr(4)
                                                                                : "../" + el.image->partName);
      rels.push_back({rid, std::string(kRelBase) + "image", target, ""});
      out += "<p:pic><p:nvPicPr><p:cNvPr id=\"" + id + "\" name=\"Picture " + id +
             "\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed=\"" + rid +
             "\"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr>" + boxXML(el) +
             "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr></p:pic>";
    }
  }
  out += "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>";
  return out;
}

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
  auto relsPart = slideRelsPart(master);
  auto rels = parseRelationships(pkg.Part(relsPart));
  if (!rels) return;
  std::vector<pkgRelationship> list;
  for (const auto& [_, r] : *rels) list.push_back(r);
  int n = 1;
  while (rels->count("rIdZzLayout" + std::to_string(n))) ++n;
  auto id = "rIdZzLayout" + std::to_string(n);
  list.push_back(
      {id, std::string(kRelTypeSlideLayout), "../slideLayouts/" + layoutPart.substr(layoutPart.rfind('/') + 1), ""});
  pkg.Parts[relsPart] = relsOf(list);
  std::string xml(pkg.Part(master));
  auto tree = newStrictXMLDecoder(xml).Decode();
  if (!tree) return;
  std::int64_t maxId = 2147483647;
  const rawXMLNode* lst = tree->root.child("sldLayoutIdLst");
  if (!lst || lst->innerStart == lst->end) return;
  for (const auto& c : lst->children) maxId = std::max(maxId, parseInt(c.attr("id")).value_or(0));
  std::string prefix(lst->prefix());
  std::string el = prefix.empty() ? "sldLayoutId" : prefix + ":sldLayoutId";
  std::string relPrefix = "r";
  for (const auto& a : tree->root.attrs) {
    if (a.prefix() == "xmlns" && a.value == kOfficeRelNS) relPrefix = std::string(a.local());
  }
  xml.insert(lst->innerEnd,
             "<" + el + " id=\"" + std::to_string(maxId + 1) + "\" " + relPrefix + ":id=\"" + id + "\"/>");
  pkg.Parts[master] = xml;
}

}  // namespace

Result<std::string> WriteDeck(const Deck* deck, std::string_view existing, const Caps& caps) {
  if (!deck) return Error(std::string("nil deck"));
  const auto limit = model::VIP1Deck().MaxSlides;
  if (static_cast<std::int64_t>(deck->slides.size()) > limit) {
    return sentinelErrorf(ErrTooLarge, "presentation has {} slides, the limit is {}", deck->slides.size(), limit);
  }
  Package pkg;
  contentTypesDoc types;
  std::vector<pkgRelationship> presRels;
  std::string presentation;
  if (!existing.empty()) {
    pkg = TRY(Open(existing, caps));
    if (!pkg.Has("ppt/presentation.xml")) return sentinelError(ErrNotOOXML, "missing ppt/presentation.xml");
    types = decodeContentTypesDoc(pkg.Part("[Content_Types].xml")).first;
    auto rels = TRY(parseRelationships(pkg.Part("ppt/_rels/presentation.xml.rels")));
    auto info = TRY(parsePresentationRoot(pkg, rels));
    // Every slide of the old list goes with its relationships and notes; the
    // new slides are written afresh. Other presentation relationships stay.
    for (const auto& part : info.slideParts) {
      auto slideRels = parseRelationships(pkg.Part(slideRelsPart(part)));
      if (slideRels) {
        for (const auto& [_, r] : *slideRels) {
          if (r.Type != kRelTypeNotesSlide) continue;
          if (auto notes = resolveInPackageTarget(part.substr(0, part.rfind('/')), r.Target)) {
            pkg.Parts.erase(*notes);
            pkg.Parts.erase(slideRelsPart(*notes));
            std::erase_if(types.Overrides, [&](const contentTypeOverride& o) { return o.PartName == "/" + *notes; });
          }
        }
      }
      pkg.Parts.erase(part);
      pkg.Parts.erase(slideRelsPart(part));
      std::erase_if(types.Overrides, [&](const contentTypeOverride& o) { return o.PartName == "/" + part; });
    }
    for (const auto& [_, r] : rels) {
      if (r.Type != kRelTypeSlide) presRels.push_back(r);
    }
    presentation = std::string(pkg.Part("ppt/presentation.xml"));
  } else {
    pkg.Parts["_rels/.rels"] = relsOf({{"rId1", std::string(kRelTypeOfficeDocument), "ppt/presentation.xml", ""}});
    pkg.Order = {"[Content_Types].xml", "_rels/.rels", "ppt/presentation.xml"};
    addSkeleton(pkg, types, presRels);
  }
  ensureDefaultExt(types, "rels", "application/vnd.openxmlformats-package.relationships+xml");
  ensureDefaultExt(types, "xml", "application/xml");
  ensureDefaultExt(types, "png", "image/png");
  ensureDefaultExt(types, "jpeg", "image/jpeg");
  auto setOverride = [&](const std::string& part, const std::string& type) {
    for (const auto& o : types.Overrides) {
      if (o.PartName == "/" + part) return;
    }
    types.Overrides.push_back({"/" + part, type});
  };
  setOverride("ppt/presentation.xml", std::string(kCT) + "presentation.main+xml");

  for (const auto& slide : deck->slides) {
    for (const auto& el : slide.elements) {
      if (el.kind == "image" && el.image && !pkg.Has(el.image->partName)) {
        return Errorf("image part {} is not in the package", Quote(el.image->partName));
      }
    }
  }

  // Layouts: the first existing layout whose type or name maps to the token.
  std::map<std::string, std::string> layoutByToken;
  std::vector<std::pair<int, std::string>> layoutParts;
  std::string firstMaster;
  for (const auto& [name, data] : pkg.Parts) {
    if (base::HasPrefix(name, "ppt/slideLayouts/slideLayout") && base::HasSuffix(name, ".xml")) {
      auto mid = name.substr(28, name.size() - 32);
      layoutParts.emplace_back(static_cast<int>(parseInt(mid).value_or(1 << 30)), name);
    }
    if (firstMaster.empty() && base::HasPrefix(name, "ppt/slideMasters/") && base::HasSuffix(name, ".xml") &&
        name.find("/_rels/") == std::string::npos) {
      firstMaster = name;
    }
  }
  std::sort(layoutParts.begin(), layoutParts.end());
  for (const auto& [_, name] : layoutParts) {
    auto tree = newStrictXMLDecoder(pkg.Part(name)).Decode();
    if (!tree) continue;
    layoutByToken.try_emplace(layoutTokenOf(tree->root), name);
  }
  std::string notesMaster;
  for (const auto& r : presRels) {
    if (r.Type == kRelTypeNotesMaster) {
      if (auto p = resolveInPackageTarget("ppt", r.Target)) notesMaster = *p;
    }
  }

  std::string sldIds;
  for (std::size_t i = 0; i < deck->slides.size(); ++i) {
    const auto& slide = deck->slides[i];
    auto n = std::to_string(i + 1);
    auto slidePart = "ppt/slides/slide" + n + ".xml";
    presRels.push_back({"rIdSlide" + n, std::string(kRelTypeSlide), "slides/slide" + n + ".xml", ""});
    sldIds += "<p:sldId id=\"" + std::to_string(i + 256) + "\" r:id=\"rIdSlide" + n + "\"/>";
    std::string token = slide.layout;
    std::string layoutPart;
    if (auto it = layoutByToken.find(mapLayoutToken(token)); it != layoutByToken.end() && !it->first.empty()) {
      layoutPart = it->second;
    } else {
      int L = layoutNumber(token);
      layoutPart = "ppt/slideLayouts/slideLayout" + std::to_string(L) + ".xml";
      if (!pkg.Has(layoutPart)) {
        const LayoutKind* kind = &kLayouts[5];
        for (const auto& k : kLayouts) {
          if (base::EqualFold(k.token, token)) kind = &k;
        }
        pkg.Parts[layoutPart] = layoutXML(*kind);
        if (!firstMaster.empty()) {
          pkg.Parts[slideRelsPart(layoutPart)] =
              relsOf({{"rId1", std::string(kRelTypeSlideMaster), "../slideMasters/" + firstMaster.substr(17), ""}});
          relateLayoutToMaster(pkg, firstMaster, layoutPart);
        }
        layoutByToken.try_emplace(kind->token, layoutPart);
      }
    }
    setOverride(layoutPart, std::string(kCT) + "slideLayout+xml");
    std::vector<pkgRelationship> rels = {
        {"rIdLayout1", std::string(kRelTypeSlideLayout), "../slideLayouts/" + layoutPart.substr(17), ""}};
    if (!base::TrimSpace(slide.notes).empty()) {
      auto notesPart = "ppt/notesSlides/notesSlide" + n + ".xml";
      pkg.Parts[notesPart] = buildNotesSlideXML(slide.notes);
      std::vector<pkgRelationship> notesRels = {
          {"rId1", std::string(kRelTypeSlide), "../slides/slide" + n + ".xml", ""}};
      if (!notesMaster.empty()) {
        notesRels.push_back({"rId2", std::string(kRelTypeNotesMaster), "../" + notesMaster.substr(4), ""});
      }
      pkg.Parts[slideRelsPart(notesPart)] = relsOf(notesRels);
      setOverride(notesPart, std::string(kCT) + "notesSlide+xml");
      rels.push_back({"rIdNotes1", std::string(kRelTypeNotesSlide), "../notesSlides/notesSlide" + n + ".xml", ""});
    }
    pkg.Parts[slidePart] = buildSlideXML(slide.elements, rels);
    setOverride(slidePart, std::string(kCT) + "slide+xml");
    pkg.Parts[slideRelsPart(slidePart)] = relsOf(rels);
  }
  std::int64_t cx = deck->size.widthEmu, cy = deck->size.heightEmu;
  if (cx < 1 || cy < 1) {
    cx = model::kDefaultSlideSize.widthEmu;
    cy = model::kDefaultSlideSize.heightEmu;
  }
  std::string sldIdLst = "<p:sldIdLst>" + sldIds + "</p:sldIdLst>";
  std::string sldSz = fmt::format("<p:sldSz cx=\"{}\" cy=\"{}\"/>", cx, cy);
  if (presentation.empty()) {
    presentation = std::string(kXMLDeclaration) + "<p:presentation" + kNS +
                   "><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rIdMaster1\"/></p:sldMasterIdLst>"
                   "<p:notesMasterIdLst><p:notesMasterId r:id=\"rIdNotesMaster1\"/></p:notesMasterIdLst>" +
                   sldIdLst + sldSz + "<p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>";
  } else {
    // Over an existing deck only the slide list and the size change.
    auto tree = newStrictXMLDecoder(presentation).Decode();
    if (!tree) return sentinelErrorf(ErrNotOOXML, "invalid ppt/presentation.xml: {}", tree.error().Message());
    const rawXMLNode& root = tree->root;
    std::string p(root.prefix());
    std::string rp = "r";
    for (const auto& a : root.attrs) {
      if (a.prefix() == "xmlns" && a.value == kOfficeRelNS) rp = std::string(a.local());
    }
    // Our fragments use p: and r:; the file may bind other prefixes.
    auto q = [&](const std::string& s) {
      auto swap = [](std::string text, const std::string& from, const std::string& to) {
        for (std::size_t k = 0; (k = text.find(from, k)) != std::string::npos; k += to.size())
          text.replace(k, from.size(), to);
        return text;
      };
      std::string pp = p.empty() ? "" : p + ":";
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
    auto emitUpTo = [&](std::size_t at) {
      if (at > pos) out.append(presentation, pos, at - pos);
      pos = std::max(pos, at);
    };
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
      auto at = listAt != std::string::npos ? std::get<1>(edits.front()) : afterMasters;
      edits.emplace_back(at, at, size);
    }
    std::stable_sort(edits.begin(), edits.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    for (const auto& [s, e, text] : edits) {
      emitUpTo(s);
      out += text;
      pos = e;
    }
    out.append(presentation, pos);
    presentation = std::move(out);
  }
  pkg.Parts["ppt/presentation.xml"] = presentation;
  pkg.Parts["ppt/_rels/presentation.xml.rels"] = relsOf(presRels);
  pkg.Parts["[Content_Types].xml"] = marshalContentTypes(types);
  return pkg.Bytes(caps);
}

}  // namespace zz::interchange::ooxml
