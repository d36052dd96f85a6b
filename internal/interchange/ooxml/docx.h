#pragma once
// The DOCX codec: ReadDocument turns a .docx into the Document model, naming
// what the model cannot hold in `outside`; WriteDocument writes a model as a
// new file or into an existing one, rewriting only the main part, its
// relationships and the content types (and adding styles and numbering
// where they are missing). The reading and writing routines below are also
// what the in-place editor builds on.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/interchange/model/model.h"
#include "internal/interchange/ooxml/common.h"
#include "internal/interchange/ooxml/package.h"

namespace zz::interchange::ooxml {

namespace model = zz::interchange::model;

inline constexpr std::string_view kWordMainNS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view kRelTypeOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view kRelTypeStyles =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr std::string_view kRelTypeNumbering =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering";
inline constexpr std::string_view kRelTypeHyperlink =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
inline constexpr std::string_view kRelTypeImage =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

Result<model::Document> ReadDocument(std::string_view data, const Caps& caps);
// Fails with "nil document" when doc is null.
Result<std::string> WriteDocument(const model::Document* doc, std::string_view existing, const Caps& caps);

// ---- reading ----

struct docxReadCtx {
  pkgRelationships rels;  // of the main document part
  contentTypeLookup contentTypes;
  std::map<std::string, std::string> numberingKinds;  // numId to "bullet" or "ordered"
  std::set<std::string> outside;
  std::set<std::string> fonts;
  std::int64_t paragraphCount = 0;
  std::int64_t blockSeq = 0;

  std::string nextBlockID() { return "b" + std::to_string(++blockSeq); }
};

std::map<std::string, std::string> parseNumberingKinds(std::string_view data);
std::map<std::string, model::DocStyle> parseDocStyles(std::string_view data);
Result<> parseWordDocumentXML(std::string_view data, model::Document& doc, docxReadCtx& ctx);
Result<std::vector<model::Block>> parseParagraphNode(docxReadCtx& ctx, const rawXMLNode& p);
// The same, appended to out.
Result<> appendParagraphBlocks(docxReadCtx& ctx, const rawXMLNode& p, std::vector<model::Block>& out);
void applyParagraphProps(model::Paragraph& para, docxReadCtx& ctx, const rawXMLNode& pPr);
void applyRunProps(model::Run& run, std::set<std::string>& fonts, const rawXMLNode& rPr);
model::Block parseDrawingNode(docxReadCtx& ctx, const rawXMLNode& drawing);
Result<model::Table> parseTableNode(docxReadCtx& ctx, const rawXMLNode& tbl);
void applySectPr(model::Document& doc, std::set<std::string>& outside, const rawXMLNode& sectPr);
std::string resolveHyperlinkAttr(const pkgRelationships& rels, const rawXMLNode& hyperlink);
// The default page of a read: Letter, one-inch margins, portrait.
model::PageSetup defaultDocPage();

// ---- writing ----

struct docxWriteCtx {
  std::vector<pkgRelationship> rels;
  std::set<std::string> usedID;
  int seq = 0;
  // The numbering instances new list paragraphs refer to, by kind.
  std::string bulletNumID = "1";
  std::string orderedNumID = "2";

  std::string allocID();
  std::string ensureInternalRel(std::string_view type, std::string_view target);
  std::string marshalRels() const;
};

// Every existing relationship but hyperlinks, sorted by id; all ids taken.
// Hyperlinks whose ids are in keepHyperlinks stay (an opaque block kept
// verbatim still refers to them).
docxWriteCtx newDocxWriteCtx(const pkgRelationships& existing, const std::set<std::string>& keepHyperlinks = {});

void writeParagraphXML(std::string& out, docxWriteCtx& ctx, const model::Paragraph& p);
void writeRunXML(std::string& out, const model::Run& run);
void writeInlineImageXML(std::string& out, std::size_t n, docxWriteCtx& ctx, const model::InlineImage& img);
void writeTableXML(std::string& out, docxWriteCtx& ctx, const model::Table& t);
// Section properties; `carried` is written verbatim where header and footer
// references belong, `titlePg` after the margins.
void writeSectPrXML(std::string& out, const model::PageSetup& page, std::string_view carriedRefs = {},
                    std::string_view titlePg = {});

Package newEmptyDocxPackage();
void ensureDocxContentTypes(Package& pkg);
void ensureDefaultExt(contentTypesDoc& doc, std::string_view ext, std::string_view contentType);
std::string buildDefaultStylesXML(const std::map<std::string, model::DocStyle>& styles);
// The fixed numbering part: list 1 bulleted, list 2 numbered, three levels each.
std::string fixedNumberingXML();

// The smallest numbering id of each kind in a numbering part ("" when none);
// ids compare as byte strings.
struct numberingIDs {
  std::string bullet, ordered;
};
numberingIDs smallestNumberingIDs(const std::map<std::string, std::string>& kinds);

}  // namespace zz::interchange::ooxml
