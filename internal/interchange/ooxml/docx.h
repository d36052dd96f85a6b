#pragma once
// The DOCX codec: ReadDocument turns a .docx into the Document model, naming
// what the model cannot hold in `outside`; WriteDocument writes a model as a
// new file or into an existing one, rewriting only the main part, its
// relationships and the content types (and adding styles and numbering
// where they are missing). The reading and writing routines below are also
// what the in-place editor builds on.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/interchange/model/model.h"
#include "internal/interchange/ooxml/common.h"
#include "internal/interchange/ooxml/package.h"
#include "internal/interchange/ooxml/props.h"

namespace zz::interchange::ooxml {

namespace model = zz::interchange::model;

inline constexpr std::string_view kWordMainNS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view kWordDrawingNS =
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
inline constexpr std::string_view kDrawingMainNS = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view kPictureNS = "http://schemas.openxmlformats.org/drawingml/2006/picture";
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

// The list a paragraph style gives, through its chain of base styles.
struct styleList {
  std::string kind;  // "bullet" or "ordered"
  std::int64_t level = 0;
  std::string numId;
};

// Where a body element stands in word/document.xml and the blocks it gave.
struct bodySource {
  std::uint32_t start = 0, end = 0;
  std::size_t firstBlock = 0, blocks = 0;
};

struct docxReadCtx {
  pkgRelationships rels;  // of the main document part
  contentTypeLookup contentTypes;
  std::map<std::string, std::string> numberingKinds;  // numId to "bullet" or "ordered"
  std::map<std::string, styleList> styleLists;        // paragraph style id to its list
  std::set<std::string> outside;
  std::set<std::string> fonts;
  std::int64_t paragraphCount = 0;
  std::int64_t blockSeq = 0;
  // The text of the part being read: carried properties are cut from it.
  std::string_view part;

  std::string nextBlockID() { return "b" + std::to_string(++blockSeq); }
};

std::map<std::string, std::string> parseNumberingKinds(std::string_view data);
// Paragraph style id to the list the style gives (styles without one are
// left out). The level is the style's own, else the one its built-in name
// says ("List Bullet 2" is the second level), else the numbering level that
// names the style, else 0.
std::map<std::string, styleList> parseStyleLists(std::string_view styles, std::string_view numbering,
                                                 const std::map<std::string, std::string>& kinds);
// The list kind ("" for none) and level of a paragraph: its own numbering
// where it names a list (numId 0 names none), else its style's.
std::pair<std::string, std::int64_t> paragraphList(const rawXMLNode* numPr, std::string_view styleId,
                                                   const std::map<std::string, std::string>& kinds,
                                                   const std::map<std::string, styleList>& styles);
std::map<std::string, model::DocStyle> parseDocStyles(std::string_view data);
// `sources`, when given, gets where each body element stands and its blocks.
Result<> parseWordDocumentXML(std::string_view data, model::Document& doc, docxReadCtx& ctx,
                              std::vector<bodySource>* sources = nullptr);
// A reading context over a package: relationships, content types, numbering
// and style lists.
Result<docxReadCtx> newDocxReadCtx(const Package& pkg);
// ReadDocument of an opened package.
Result<model::Document> readDocumentPackage(const Package& pkg, std::vector<bodySource>* sources = nullptr);
// Whether a main part's root leaves the prefixes the writer uses (w, r,
// wp, a, pic) unbound or bound to what the writer means by them.
bool standardWordRoot(const rawXMLNode& root);
Result<std::vector<model::Block>> parseParagraphNode(docxReadCtx& ctx, const rawXMLNode& p);
// The same, appended to out.
Result<> appendParagraphBlocks(docxReadCtx& ctx, const rawXMLNode& p, std::vector<model::Block>& out);
void applyParagraphProps(model::Paragraph& para, docxReadCtx& ctx, const rawXMLNode& pPr);
void applyRunProps(model::Run& run, std::set<std::string>& fonts, const rawXMLNode& rPr);
// Whether run properties say nothing but what the run's fields say, each in
// a form the writer gives back with the same meaning: then nothing of them
// needs carrying.
bool runPropsCanonical(const rawXMLNode& rPr);
model::Block parseDrawingNode(docxReadCtx& ctx, const rawXMLNode& drawing);
Result<model::Table> parseTableNode(docxReadCtx& ctx, const rawXMLNode& tbl);
void applySectPr(model::Document& doc, std::set<std::string>& outside, const rawXMLNode& sectPr);
std::string resolveHyperlinkAttr(const pkgRelationships& rels, const rawXMLNode& hyperlink);
// The text an element shows a reader, one line per paragraph that has any
// (text boxes after the paragraph that holds them; deleted text, field
// instructions and the fallback copy of a drawing left out).
std::string visibleText(const rawXMLNode& n);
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
  // The file's numbering and the lists its paragraph styles give: a
  // paragraph whose style gives its list is written without numbering.
  std::map<std::string, std::string> numberingKinds;
  std::map<std::string, styleList> styleLists;
  // The declarations of the part's root, which carried properties written
  // into it need not repeat.
  NSDecls inScope;
  // The first failure of a writing routine that cannot return one.
  std::optional<Error> failure;

  std::string allocID();
  std::string ensureInternalRel(std::string_view type, std::string_view target);
  std::string marshalRels() const;
};

// Every existing relationship but hyperlinks, sorted by id; all ids taken.
// Hyperlinks whose ids are in keepHyperlinks stay (an opaque block kept
// verbatim still refers to them).
docxWriteCtx newDocxWriteCtx(const pkgRelationships& existing, const std::set<std::string>& keepHyperlinks = {});

void writeParagraphXML(std::string& out, docxWriteCtx& ctx, const model::Paragraph& p);
void writeRunXML(std::string& out, docxWriteCtx& ctx, const model::Run& run);
// The children of the properties the model's fields write, as the writer
// writes them (numbering left out): what a reader compares a file's
// properties with to tell whether they need carrying.
std::string paragraphPropsXML(const model::Paragraph& p);
std::string runPropsXML(const model::Run& run);
void appendRunPropsXML(std::string& out, const model::Run& run);
std::string tablePropsXML(const model::Table& t);
std::string rowPropsXML(bool header);
std::string cellPropsXML(const model::Table& t, std::size_t col, const model::TableCell& cell);
void writeInlineImageXML(std::string& out, std::size_t n, docxWriteCtx& ctx, const model::InlineImage& img);
void writeTableXML(std::string& out, docxWriteCtx& ctx, const model::Table& t);
// Section properties: the file's own (`raw`, a fragment; empty for a new
// file) with the page's size, orientation and margins set, and `inherited`
// header and footer references added where header and footer references
// belong.
void writeSectPrXML(std::string& out, docxWriteCtx& ctx, const model::PageSetup& page, std::string_view raw = {},
                    std::string_view inherited = {});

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
