#pragma once
// A Google Doc as the in-app editor's block model, built from the Docs API
// resource: paragraphs with their styles and runs, tables, inline images,
// nested tabs, code ranges kept in named ranges, the body indexes targeted
// edits need, and two judgements: which content the model cannot carry
// ("unsupported" kinds) and which paragraphs and cells hold it and so must
// not be rewritten (their "locked" kind). The conversion is pure.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::googledocs {

inline constexpr Sentinel ErrNestedTooDeeply{"google docs: document structure is nested too deeply"};
// Decoding refuses JSON nested deeper than this; child tabs are followed to
// kMaxTabDepth levels (Docs itself allows three).
inline constexpr int kMaxJsonDepth = 256;
inline constexpr int kMaxTabDepth = 32;

// ---- Read mirror of the Docs API resource (absent keys stay zero) ----

struct rawDimension {
  double magnitude = 0;
  std::string unit;
};

// An optional colour: present, and with an RGB value or not.
struct rawColor {
  bool present = false;
  bool hasRgb = false;
  double red = 0, green = 0, blue = 0;
};

struct rawTextStyle {
  bool bold = false, italic = false, underline = false, strikethrough = false;
  std::string baselineOffset;
  rawColor foregroundColor, backgroundColor;
  bool hasLink = false;
  std::string linkUrl;
  std::string fontFamily;
  rawDimension fontSize;
};

struct rawTextRun {
  std::string content;
  rawTextStyle textStyle;
  std::vector<std::string> suggestedInsertionIds, suggestedDeletionIds;
};

// The texts of a person, rich-link or date chip (rare, so kept apart).
struct rawChip {
  std::string personName, personEmail;
  std::string richLinkTitle, richLinkUri;
  std::string dateDisplayText;
};

// One element of a paragraph; the kinds present are flagged.
struct rawParagraphElement {
  std::optional<rawTextRun> textRun;
  std::string inlineObjectId;
  std::shared_ptr<rawChip> chip;  // set with person, richLink or date
  bool inlineObject : 1 = false;
  bool person : 1 = false;
  bool richLink : 1 = false;
  bool date : 1 = false;
  bool equation : 1 = false;
  bool footnoteReference : 1 = false;
  bool horizontalRule : 1 = false;
  bool pageBreak : 1 = false;
  bool columnBreak : 1 = false;
  bool autoText : 1 = false;
  const rawChip& Chip() const;
};

struct rawBullet {
  std::string listId;
  std::int64_t nestingLevel = 0;
};

struct rawParagraph {
  std::vector<rawParagraphElement> elements;
  std::string namedStyleType, alignment;
  double lineSpacing = 0;
  rawDimension indentStart, borderLeftWidth, borderBottomWidth;
  std::optional<rawBullet> bullet;
  std::vector<std::string> positionedObjectIds;
};

struct rawStructuralElement;
struct rawTableCell {
  std::int64_t startIndex = 0;
  std::vector<rawStructuralElement> content;
};
struct rawTable {
  std::vector<std::vector<rawTableCell>> rows;
};

struct rawStructuralElement {
  std::int64_t startIndex = 0, endIndex = 0;
  std::optional<rawParagraph> paragraph;
  std::optional<rawTable> table;
  bool sectionBreak = false, tableOfContents = false;
};

struct rawNestingLevel {
  std::string glyphType, glyphSymbol;
};
struct rawList {
  std::vector<rawNestingLevel> nestingLevels;
};

struct rawInlineObject {
  bool hasImageProperties = false;
  std::string contentUri, sourceUri;
  bool embeddedDrawing = false;
  rawDimension width, height;
};

struct rawRange {
  std::int64_t startIndex = 0, endIndex = 0;
};
struct rawNamedRange {
  std::string name;
  std::vector<rawRange> ranges;
};
struct rawNamedRanges {
  std::vector<rawNamedRange> namedRanges;
};

struct rawHeaderFooter {
  std::vector<rawStructuralElement> content;
};

using rawContent = std::vector<rawStructuralElement>;
using rawHeaderFooters = std::map<std::string, rawHeaderFooter>;
using rawLists = std::map<std::string, rawList>;
using rawInlineObjects = std::map<std::string, rawInlineObject>;
using rawNamedRangeMap = std::map<std::string, rawNamedRanges>;

struct rawDocumentTab {
  rawContent body;
  rawHeaderFooters headers, footers;
  rawLists lists;
  rawInlineObjects inlineObjects;
  rawNamedRangeMap namedRanges;
};

struct rawTabProperties {
  std::string tabId, title;
  std::int64_t index = 0;
  std::string parentTabId;
  std::int64_t nestingLevel = 0;
  std::string iconEmoji;
};

struct rawTab {
  rawTabProperties tabProperties;
  rawDocumentTab documentTab;
  std::vector<rawTab> childTabs;
};

struct rawDocument {
  std::string revisionId;
  rawContent body;
  rawHeaderFooters headers, footers;
  rawLists lists;
  rawInlineObjects inlineObjects;
  rawNamedRangeMap namedRanges;
  std::vector<rawTab> tabs;
};

// Decodes the documents resource straight into the mirror. Malformed JSON or
// a wrong type is an error; nesting deeper than kMaxJsonDepth is
// ErrNestedTooDeeply.
Result<rawDocument> decodeDocument(std::string_view json);

// ---- Block model ----

struct InlineImage {
  std::string ObjectID, ContentURI, SourceURI;
  double WidthPt = 0, HeightPt = 0;
};

struct TextRun {
  std::string Text{};
  bool Bold = false, Italic = false, Underline = false, Strikethrough = false;
  std::string BaselineOffset{};                      // "SUPERSCRIPT", "SUBSCRIPT" or empty
  std::string ForegroundColor{}, BackgroundColor{};  // "#rrggbb" or empty
  std::string Link{};
  bool Code = false;  // set in Courier New
  std::string FontFamily{};
  double FontSizePt = 0;
  std::optional<InlineImage> Image{};  // an image run has empty text
};

struct Paragraph {
  std::string Style;
  std::string ListType;  // "bullet", "number" or empty
  int ListLevel = 0;     // 0-8
  std::vector<TextRun> Runs;
  std::string CodeLanguage;
  std::string Alignment;
  double LineSpacing = 0;
  double IndentStartPt = 0;
  bool Blockquote = false;
  bool HorizontalRule = false;
  std::int64_t StartIndex = 0, EndIndex = 0;  // top-level paragraphs only
  std::string Locked;
};

struct TableCell {
  std::vector<Paragraph> Paragraphs;
  std::string Locked;
};

struct Table {
  std::vector<std::vector<TableCell>> Rows;
  std::int64_t StartIndex = 0, EndIndex = 0;
};

// Exactly one of the two is set.
struct Block {
  std::optional<googledocs::Paragraph> Paragraph;
  std::optional<googledocs::Table> Table;
};

struct DocTab {
  std::string ID, Title;
  std::int64_t Index = 0;
  std::string ParentTabID;
  std::int64_t NestingLevel = 0;
  std::string IconEmoji;
  std::vector<Block> Blocks;
  std::vector<std::string> Unsupported;
  bool TargetedEditOK = false;
  int EnlargedParagraphs = 0;
};

struct Document {
  std::vector<Block> Blocks;
  std::vector<std::string> Unsupported;  // ascending
  std::string RevisionID;
  bool TargetedEditOK = false;
  std::vector<DocTab> Tabs;  // every tab, depth-first

  // The document's top-level content as text: list items as "- ", table
  // rows as cells joined by " | ".
  std::string PlainText() const;
  // The top-level paragraphs in order, tables skipped.
  std::vector<const googledocs::Paragraph*> Paragraphs() const;
};

void to_json(Json& j, const InlineImage& v);
void to_json(Json& j, const TextRun& v);
void to_json(Json& j, const Paragraph& v);
void to_json(Json& j, const TableCell& v);
void to_json(Json& j, const Table& v);
void to_json(Json& j, const Block& v);
void to_json(Json& j, const DocTab& v);
void to_json(Json& j, const Document& v);
// The editor's records back; a member of the wrong type throws (read them
// through base::JsonTo).
void from_json(const Json& j, InlineImage& v);
void from_json(const Json& j, TextRun& v);
void from_json(const Json& j, Paragraph& v);

// ---- Content kinds and the package tables ----

using unsupportedSet = std::set<std::string>;
// The kinds in ascending byte order.
std::vector<std::string> sorted(const unsupportedSet& s);

// The kinds whose content a targeted edit can leave in place.
extern const std::set<std::string_view> lockableKinds;
// Named ranges "zariva-code:" plus a language matching this mark code.
inline constexpr std::string_view kCodeRangePrefix = "zariva-code:";
inline constexpr std::string_view codeLanguagePattern = "^[a-z0-9+#-]{1,32}$";
// Request kinds a segment edit may hold next to locked content.
extern const std::set<std::string_view> segmentRequestKinds;
// Bullet presets of filled list content.
extern const std::map<std::string_view, std::string_view> bulletPresets;
// Alignments written explicitly into table cells.
extern const std::set<std::string_view> cellAlignments;
// Tags in header and footer text.
inline constexpr std::string_view hashtagPattern = R"(#[\w-]+)";

// ---- Conversion ----

Document toDocument(const rawDocument& d);

struct ParsedBody {
  std::vector<Block> blocks;
  std::vector<std::string> unsupported;
  bool targetedEditOK = false;
};
// The body content of d (a document, or a record holding one tab's body,
// lists, inline objects and named ranges).
ParsedBody parseBodyTargeted(const rawDocument& d);

// One tab's content and maps; a resource without tabs answers with its own.
struct TabContent {
  const rawContent* body = nullptr;
  const rawHeaderFooters* headers = nullptr;
  const rawHeaderFooters* footers = nullptr;
  const rawLists* lists = nullptr;
  const rawInlineObjects* inlineObjects = nullptr;
  const rawNamedRangeMap* namedRanges = nullptr;
  bool found = false;
};
TabContent findTab(const rawDocument& d, std::string_view tabId);

// The kind that locks a paragraph or a cell, or empty.
std::string paragraphLockedKind(const rawDocument& d, const rawParagraph& p);
std::string cellLockedKind(const rawDocument& d, const rawContent& cell);

// The text of every header, then every footer.
std::string headerFooterText(const rawDocument& d);

// "#rrggbb" of a colour, or empty when it or its RGB value is absent.
std::string optionalColorToHex(const rawColor& c);
// CR LF and CR become LF; VT and FF a space; other controls, C1 controls,
// private-use characters, U+FEFF, U+FFFC, U+FFFE and U+FFFF go.
// Text that needs no change comes back in its own buffer.
std::string sanitizeDocRunText(std::string s);

}  // namespace zz::googledocs
