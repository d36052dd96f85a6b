#pragma once
// Neutral models of a word-processing document, a spreadsheet and a
// presentation. The OOXML codecs fill and write them; the UI and the assistant
// see them as JSON. Each model carries only what the round-trip profile keeps
// faithfully; anything else the source file holds is named in `outside`.
//
// Units: "Pt" lengths are points (double), "Emu" lengths are English Metric
// Units (914,400 per inch, 12,700 per point). Colours are upper-case hex RGB
// without "#".
//
// JSON: keys are the field names. Fields marked "omitted when empty" are left
// out when empty, zero, false or absent; readers treat a missing key, null or
// [] as the empty value, and accept keys in any order.
//
// What the model cannot express of a paragraph, a run or a table is carried
// as `rawProps`: the file's own property element (w:pPr, a:rPr, w:tblPr, ...)
// as a self-contained XML fragment. A writer keeps every part of it that the
// model's fields do not override, so a write-back loses nothing the user did
// not change. It is set only where the model's fields alone would not write
// the same properties back.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace zz::interchange::model {

struct Violation;
struct DocumentProfile;
struct SpreadsheetProfile;
struct DeckProfile;

struct PageSetup {
  double widthPt = 0, heightPt = 0;
  double marginTopPt = 0, marginRightPt = 0, marginBottomPt = 0, marginLeftPt = 0;
  std::string orientation;  // "portrait", "landscape" or empty; omitted when empty
  friend bool operator==(const PageSetup&, const PageSetup&) = default;
};

// A paragraph style, filed under its id in Document::styles.
struct DocStyle {
  std::string id;
  std::string name;
  // All omitted when empty.
  std::string fontFamily;
  double fontSize = 0;
  bool bold = false, italic = false;
  std::string color;
  std::string shading;
  double lineSpacing = 0;  // multiple of single spacing
  double spaceBeforePt = 0, spaceAfterPt = 0;
  friend bool operator==(const DocStyle&, const DocStyle&) = default;
};

struct Run {
  std::string text;  // always written
  bool bold = false, italic = false, underline = false, strike = false;
  std::string fontFamily;
  double fontSize = 0;
  std::string color;
  std::string highlight;
  std::string vertAlign;   // "superscript" or "subscript"
  std::string link;        // only links SanitiseLink accepts are kept
  std::string rawProps{};  // omitted when empty
  friend bool operator==(const Run&, const Run&) = default;
};

struct Paragraph {
  std::string styleId;
  std::string align;  // lower case; "justify" stands for the file's "both"
  double spaceBeforePt = 0, spaceAfterPt = 0;
  double lineSpacing = 0;
  std::string listKind;  // "bullet", "ordered" or empty
  std::int64_t listLevel = 0;
  std::vector<Run> runs;   // always written
  std::string rawProps{};  // omitted when empty
  friend bool operator==(const Paragraph&, const Paragraph&) = default;
};

struct TableCell {
  std::string shading;                // omitted when empty
  std::vector<Paragraph> paragraphs;  // always written
  std::string rawProps{};             // omitted when empty
  friend bool operator==(const TableCell&, const TableCell&) = default;
};

struct TableRow {
  std::vector<TableCell> cells;  // always written
  std::string rawProps{};        // omitted when empty
  friend bool operator==(const TableRow&, const TableRow&) = default;
};

struct Table {
  std::vector<double> colWidthsPt;  // always written; its length is the column count
  std::int64_t headerRows = 0;
  std::string borderColor;
  double borderWidthPt = 0;
  double cellPaddingPt = 0;
  std::vector<TableRow> rows;  // always written
  std::string rawProps{};      // omitted when empty
  friend bool operator==(const Table&, const Table&) = default;
};

struct InlineImage {
  std::string partName;     // package part name, no leading "/"
  std::string contentType;  // "image/png" or "image/jpeg"
  std::int64_t widthEmu = 0, heightEmu = 0;
  std::string alt;  // omitted when empty
  friend bool operator==(const InlineImage&, const InlineImage&) = default;
};

struct OpaqueBlock {
  std::string reason;  // always written
  std::string rawXml;  // omitted when empty
  // The text the block shows (a text box, a table of contents), one line per
  // paragraph; omitted when empty.
  std::string text{};
  friend bool operator==(const OpaqueBlock&, const OpaqueBlock&) = default;
};

using BlockKind = std::string;
inline constexpr std::string_view kBlockParagraph = "paragraph";
inline constexpr std::string_view kBlockTable = "table";
inline constexpr std::string_view kBlockImage = "image";
inline constexpr std::string_view kBlockOpaque = "opaque";
inline constexpr std::string_view kBlockPageBreak = "pageBreak";

struct Block {
  std::string id;
  BlockKind kind;
  std::optional<Paragraph> paragraph;
  std::optional<Table> table;
  std::optional<InlineImage> image;
  std::optional<OpaqueBlock> opaque;
  friend bool operator==(const Block&, const Block&) = default;
};

// A model read from a file names the file's state in `source`: "sha256:" and
// the hex digest of the bytes it was read from (omitted when empty). A
// write-back refuses a model whose file has changed since.
struct Document {
  PageSetup page;
  std::map<std::string, DocStyle> styles;
  std::vector<Block> blocks;  // always written
  std::vector<std::string> outside;
  std::vector<std::string> fonts;
  std::string source{};

  std::vector<Violation> Validate(const DocumentProfile& profile) const;
  std::string PlainText() const;
};

using ValueType = std::string;  // "string", "number", "bool", "error" or empty

struct Value {
  ValueType type;
  std::string string;
  double number = 0;
  bool boolean = false;  // JSON key "bool"

  // The value as a spreadsheet shows it in plain text: numbers in the
  // shortest form that reads back the same, TRUE/FALSE for flags.
  std::string Text() const;
  // Text() appended to out, without a temporary.
  void AppendText(std::string& out) const;
  friend bool operator==(const Value&, const Value&) = default;
};

struct CellStyle {
  std::string fontFamily;
  double fontSize = 0;
  bool bold = false, italic = false;
  std::string fontColor;
  std::string fill;
  std::string hAlign, vAlign;
  bool wrap = false;
  std::string border;  // "thin" or "medium"

  bool Empty() const;
  friend bool operator==(const CellStyle&, const CellStyle&) = default;
};

struct Cell {
  std::string ref;  // canonical A1 form
  Value value;      // always written
  std::string formula;
  std::string numberFormat;
  CellStyle style;  // always written
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct Merge {
  std::string range;  // "A1:B2"
};

struct Freeze {
  std::int64_t rows = 0, cols = 0;
};

struct Sheet {
  std::string name;
  std::map<std::string, double> columnWidths;  // column letters to width
  std::map<std::int64_t, double> rowHeights;   // 1-based row to height in points
  std::vector<Cell> cells;                     // always written
  std::vector<Merge> merges;
  Freeze freeze;  // always written
};

struct Workbook {
  std::vector<Sheet> sheets;  // always written
  std::vector<std::string> outside;
  std::vector<std::string> fonts;
  std::string source{};

  std::vector<Violation> Validate(const SpreadsheetProfile& profile) const;
  std::string PlainText() const;
};

struct SlideSize {
  std::int64_t widthEmu = 0, heightEmu = 0;
  friend bool operator==(const SlideSize&, const SlideSize&) = default;
};

// The profile's slide size, 16:9 at 13.333 by 7.5 inches.
inline constexpr SlideSize kDefaultSlideSize{12192000, 6858000};

using SlideElementKind = std::string;  // "textBox", "image", "shape", "opaque"

struct SlideElement {
  std::string id;
  SlideElementKind kind;
  std::int64_t xEmu = 0, yEmu = 0, widthEmu = 0, heightEmu = 0;
  std::vector<Paragraph> paragraphs;
  std::optional<InlineImage> image;
  std::string shapeType;  // "rectangle", "roundRect", "ellipse", "line", "arrow"
  std::string fillColor, strokeColor;
  double strokeWidthPt = 0;
  std::string opaqueReason;
  friend bool operator==(const SlideElement&, const SlideElement&) = default;
};

struct Slide {
  std::string id;
  std::string layout;                  // always written
  std::vector<SlideElement> elements;  // always written
  std::string notes;
  friend bool operator==(const Slide&, const Slide&) = default;
};

struct Deck {
  SlideSize size;
  std::vector<Slide> slides;  // always written
  std::vector<std::string> outside;
  std::vector<std::string> fonts;
  std::string source{};

  std::vector<Violation> Validate(const DeckProfile& profile) const;
  std::string PlainText() const;
};

// The six paragraph styles of the profile, keyed by id; a fresh map per call.
std::map<std::string, DocStyle> DefaultDocStyles();

// The link trimmed of surrounding white space when it is an http(s) URL with
// a host or a mailto address; otherwise the empty text.
std::string SanitiseLink(std::string_view link);

// The canonical A1 form of a single cell reference ("$b$12 " gives "B12"),
// or nothing when it is not one valid cell.
std::optional<std::string> CanonicalRef(std::string_view ref);

// The 1-based column of an A1 reference as given (upper-case letters only),
// or 0 when it does not split into letters and digits.
std::int64_t ColumnIndex(std::string_view ref);

// Splits an A1 reference into its column number and row number. Fails when
// the column letters or the digits are missing or the row overflows; a column
// that overflows reads as 0.
struct SplitRef {
  std::int64_t col = 0;
  std::int64_t row = 0;
};
std::optional<SplitRef> SplitA1(std::string_view ref);

// Column letters of a 1-based column number (1 gives "A", 27 "AA").
std::string ColumnLetters(std::int64_t col);

// The document as compact JSON text, byte for byte what DumpJson gives of
// its Json form, written without building that Json first (a long document
// has a node for every run).
std::string EncodeJson(const Document& doc);

// JSON converters, found by nlohmann through argument-dependent lookup.
void to_json(Json& j, const PageSetup& v);
void from_json(const Json& j, PageSetup& v);
void to_json(Json& j, const DocStyle& v);
void from_json(const Json& j, DocStyle& v);
void to_json(Json& j, const Run& v);
void from_json(const Json& j, Run& v);
void to_json(Json& j, const Paragraph& v);
void from_json(const Json& j, Paragraph& v);
void to_json(Json& j, const TableCell& v);
void from_json(const Json& j, TableCell& v);
void to_json(Json& j, const TableRow& v);
void from_json(const Json& j, TableRow& v);
void to_json(Json& j, const Table& v);
void from_json(const Json& j, Table& v);
void to_json(Json& j, const InlineImage& v);
void from_json(const Json& j, InlineImage& v);
void to_json(Json& j, const OpaqueBlock& v);
void from_json(const Json& j, OpaqueBlock& v);
void to_json(Json& j, const Block& v);
void from_json(const Json& j, Block& v);
void to_json(Json& j, const Document& v);
void from_json(const Json& j, Document& v);
void to_json(Json& j, const Value& v);
void from_json(const Json& j, Value& v);
void to_json(Json& j, const CellStyle& v);
void from_json(const Json& j, CellStyle& v);
void to_json(Json& j, const Cell& v);
void from_json(const Json& j, Cell& v);
void to_json(Json& j, const Merge& v);
void from_json(const Json& j, Merge& v);
void to_json(Json& j, const Freeze& v);
void from_json(const Json& j, Freeze& v);
void to_json(Json& j, const Sheet& v);
void from_json(const Json& j, Sheet& v);
void to_json(Json& j, const Workbook& v);
void from_json(const Json& j, Workbook& v);
void to_json(Json& j, const SlideSize& v);
void from_json(const Json& j, SlideSize& v);
void to_json(Json& j, const SlideElement& v);
void from_json(const Json& j, SlideElement& v);
void to_json(Json& j, const Slide& v);
void from_json(const Json& j, Slide& v);
void to_json(Json& j, const Deck& v);
void from_json(const Json& j, Deck& v);

}  // namespace zz::interchange::model
