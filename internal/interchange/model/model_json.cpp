// JSON form of the models. Writers leave out what the model marks as omitted
// when empty; readers take a missing key, null or [] as the empty value.
#include "internal/interchange/model/model.h"

#include <nlohmann/json.hpp>

#include "internal/jsonio/fields.h"
#include "internal/jsonio/jsonio.h"

namespace zz::jsonio {

using namespace zz::interchange::model;

// Each Fields table pairs JSON keys with members for reading and writing alike, so renaming a key
// changes the stored form in both directions. Here the six lengths are written even at zero; only
// the orientation may be missing.
template <>
struct Fields<PageSetup> {
  static constexpr auto list = std::make_tuple(
      Field("widthPt", &PageSetup::widthPt), Field("heightPt", &PageSetup::heightPt),
      Field("marginTopPt", &PageSetup::marginTopPt), Field("marginRightPt", &PageSetup::marginRightPt),
      Field("marginBottomPt", &PageSetup::marginBottomPt), Field("marginLeftPt", &PageSetup::marginLeftPt),
      FieldOmitEmpty("orientation", &PageSetup::orientation));
};

// The id is written although the style map is keyed by it as well. A size or spacing of 0 is left
// out, so a reader cannot tell it from one that was never set.
template <>
struct Fields<DocStyle> {
  static constexpr auto list = std::make_tuple(
      Field("id", &DocStyle::id), Field("name", &DocStyle::name), FieldOmitEmpty("fontFamily", &DocStyle::fontFamily),
      FieldOmitEmpty("fontSize", &DocStyle::fontSize), FieldOmitEmpty("bold", &DocStyle::bold),
      FieldOmitEmpty("italic", &DocStyle::italic), FieldOmitEmpty("color", &DocStyle::color),
      FieldOmitEmpty("shading", &DocStyle::shading), FieldOmitEmpty("lineSpacing", &DocStyle::lineSpacing),
      FieldOmitEmpty("spaceBeforePt", &DocStyle::spaceBeforePt),
      FieldOmitEmpty("spaceAfterPt", &DocStyle::spaceAfterPt));
};

// An unformatted run shrinks to its text alone, as in {"text":"abc"}, which matters because a long
// document holds very many runs.
template <>
struct Fields<Run> {
  static constexpr auto list =
      std::make_tuple(Field("text", &Run::text), FieldOmitEmpty("bold", &Run::bold),
                      FieldOmitEmpty("italic", &Run::italic), FieldOmitEmpty("underline", &Run::underline),
                      FieldOmitEmpty("strike", &Run::strike), FieldOmitEmpty("fontFamily", &Run::fontFamily),
                      FieldOmitEmpty("fontSize", &Run::fontSize), FieldOmitEmpty("color", &Run::color),
                      FieldOmitEmpty("highlight", &Run::highlight), FieldOmitEmpty("vertAlign", &Run::vertAlign),
                      FieldOmitEmpty("link", &Run::link), FieldOmitEmpty("rawProps", &Run::rawProps));
};

// List level 0 is left out, so a top-level bullet carries only its listKind; readers must take a
// missing level as 0.
template <>
struct Fields<Paragraph> {
  static constexpr auto list = std::make_tuple(
      FieldOmitEmpty("styleId", &Paragraph::styleId), FieldOmitEmpty("align", &Paragraph::align),
      FieldOmitEmpty("spaceBeforePt", &Paragraph::spaceBeforePt),
      FieldOmitEmpty("spaceAfterPt", &Paragraph::spaceAfterPt), FieldOmitEmpty("lineSpacing", &Paragraph::lineSpacing),
      FieldOmitEmpty("listKind", &Paragraph::listKind), FieldOmitEmpty("listLevel", &Paragraph::listLevel),
      Field("runs", &Paragraph::runs), FieldOmitEmpty("rawProps", &Paragraph::rawProps));
};

// The paragraphs key is present even for a cell without any, so a reader can always iterate over
// it.
template <>
struct Fields<TableCell> {
  static constexpr auto list =
      std::make_tuple(FieldOmitEmpty("shading", &TableCell::shading), Field("paragraphs", &TableCell::paragraphs),
                      FieldOmitEmpty("rawProps", &TableCell::rawProps));
};

// Cells are kept even when the list is empty, so a row never loses its place in the table.
template <>
struct Fields<TableRow> {
  static constexpr auto list =
      std::make_tuple(Field("cells", &TableRow::cells), FieldOmitEmpty("rawProps", &TableRow::rawProps));
};

// The widths are always written because their number gives the column count; without them a table
// with no rows would lose its shape.
template <>
struct Fields<Table> {
  static constexpr auto list = std::make_tuple(
      Field("colWidthsPt", &Table::colWidthsPt), FieldOmitEmpty("headerRows", &Table::headerRows),
      FieldOmitEmpty("borderColor", &Table::borderColor), FieldOmitEmpty("borderWidthPt", &Table::borderWidthPt),
      FieldOmitEmpty("cellPaddingPt", &Table::cellPaddingPt), Field("rows", &Table::rows),
      FieldOmitEmpty("rawProps", &Table::rawProps));
};

// Only the part name travels, not the image bytes, so the JSON alone cannot restore a picture.
template <>
struct Fields<InlineImage> {
  static constexpr auto list =
      std::make_tuple(Field("partName", &InlineImage::partName), Field("contentType", &InlineImage::contentType),
                      Field("widthEmu", &InlineImage::widthEmu), Field("heightEmu", &InlineImage::heightEmu),
                      FieldOmitEmpty("alt", &InlineImage::alt));
};

// The reason is always there, while the raw XML and the shown text appear only when there is some.
template <>
struct Fields<OpaqueBlock> {
  static constexpr auto list =
      std::make_tuple(Field("reason", &OpaqueBlock::reason), FieldOmitEmpty("rawXml", &OpaqueBlock::rawXml),
                      FieldOmitEmpty("text", &OpaqueBlock::text));
};

// The kind says which of the four optional members to expect, and absent ones get no key. Nothing
// in this table ties the kind to the member that is set, so code that builds a Block must keep the
// two in step.
template <>
struct Fields<Block> {
  static constexpr auto list =
      std::make_tuple(FieldOmitEmpty("id", &Block::id), Field("kind", &Block::kind),
                      FieldOmitEmpty("paragraph", &Block::paragraph), FieldOmitEmpty("table", &Block::table),
                      FieldOmitEmpty("image", &Block::image), FieldOmitEmpty("opaque", &Block::opaque));
};

// The source has to survive the round trip through JSON, since a write-back uses it to notice that
// the file has changed.
template <>
struct Fields<Document> {
  static constexpr auto list =
      std::make_tuple(Field("page", &Document::page), FieldOmitEmpty("styles", &Document::styles),
                      Field("blocks", &Document::blocks), FieldOmitEmpty("outside", &Document::outside),
                      FieldOmitEmpty("fonts", &Document::fonts), FieldOmitEmpty("source", &Document::source));
};

// The key "bool" maps to the member boolean because bool is a C++ keyword. Zero and false are left
// out: {"type":"number"} stands for 0 and {"type":"bool"} for FALSE, so readers must go by the
// type, not by which keys are present.
template <>
struct Fields<interchange::model::Value> {
  static constexpr auto list =
      std::make_tuple(FieldOmitEmpty("type", &interchange::model::Value::type), FieldOmitEmpty("string", &interchange::model::Value::string),
                      FieldOmitEmpty("number", &interchange::model::Value::number),
                      FieldOmitEmpty("bool", &interchange::model::Value::boolean));
};

// Every key may be left out, so a default style is written as {}.
template <>
struct Fields<CellStyle> {
  static constexpr auto list = std::make_tuple(
      FieldOmitEmpty("fontFamily", &CellStyle::fontFamily), FieldOmitEmpty("fontSize", &CellStyle::fontSize),
      FieldOmitEmpty("bold", &CellStyle::bold), FieldOmitEmpty("italic", &CellStyle::italic),
      FieldOmitEmpty("fontColor", &CellStyle::fontColor), FieldOmitEmpty("fill", &CellStyle::fill),
      FieldOmitEmpty("hAlign", &CellStyle::hAlign), FieldOmitEmpty("vAlign", &CellStyle::vAlign),
      FieldOmitEmpty("wrap", &CellStyle::wrap), FieldOmitEmpty("border", &CellStyle::border));
};

// The value and the style are written even when they are empty: a bare cell is
// {"ref":"B2","value":{},"style":{}}.
template <>
struct Fields<Cell> {
  static constexpr auto list =
      std::make_tuple(Field("ref", &Cell::ref), Field("value", &Cell::value), FieldOmitEmpty("formula", &Cell::formula),
                      FieldOmitEmpty("numberFormat", &Cell::numberFormat), Field("style", &Cell::style));
};

// A merge is an object with one key, not a bare string.
template <>
struct Fields<Merge> {
  static constexpr auto list = std::make_tuple(Field("range", &Merge::range));
};

// With nothing frozen both counts are 0 and the object is {}.
template <>
struct Fields<Freeze> {
  static constexpr auto list =
      std::make_tuple(FieldOmitEmpty("rows", &Freeze::rows), FieldOmitEmpty("cols", &Freeze::cols));
};

// Sheet has no table of its own; the sheets go through the hand-written converters further down.
template <>
struct Fields<Workbook> {
  static constexpr auto list =
      std::make_tuple(Field("sheets", &Workbook::sheets), FieldOmitEmpty("outside", &Workbook::outside),
                      FieldOmitEmpty("fonts", &Workbook::fonts), FieldOmitEmpty("source", &Workbook::source));
};

// Both lengths are written even at zero.
template <>
struct Fields<SlideSize> {
  static constexpr auto list =
      std::make_tuple(Field("widthEmu", &SlideSize::widthEmu), Field("heightEmu", &SlideSize::heightEmu));
};

// Position and size are always written, because 0 is a real coordinate. Paragraphs are left out
// when empty, unlike those of a table cell, since an image or a line may have no text.
template <>
struct Fields<SlideElement> {
  static constexpr auto list = std::make_tuple(
      FieldOmitEmpty("id", &SlideElement::id), Field("kind", &SlideElement::kind), Field("xEmu", &SlideElement::xEmu),
      Field("yEmu", &SlideElement::yEmu), Field("widthEmu", &SlideElement::widthEmu),
      Field("heightEmu", &SlideElement::heightEmu), FieldOmitEmpty("paragraphs", &SlideElement::paragraphs),
      FieldOmitEmpty("image", &SlideElement::image), FieldOmitEmpty("shapeType", &SlideElement::shapeType),
      FieldOmitEmpty("fillColor", &SlideElement::fillColor), FieldOmitEmpty("strokeColor", &SlideElement::strokeColor),
      FieldOmitEmpty("strokeWidthPt", &SlideElement::strokeWidthPt),
      FieldOmitEmpty("opaqueReason", &SlideElement::opaqueReason));
};

// The layout is written even when empty, while the id and the notes are not.
template <>
struct Fields<Slide> {
  static constexpr auto list =
      std::make_tuple(FieldOmitEmpty("id", &Slide::id), Field("layout", &Slide::layout),
                      Field("elements", &Slide::elements), FieldOmitEmpty("notes", &Slide::notes));
};

// The size is always written, so a reader need not fall back on the default slide size.
template <>
struct Fields<Deck> {
  static constexpr auto list = std::make_tuple(
      Field("size", &Deck::size), Field("slides", &Deck::slides), FieldOmitEmpty("outside", &Deck::outside),
      FieldOmitEmpty("fonts", &Deck::fonts), FieldOmitEmpty("source", &Deck::source));
};

}  // namespace zz::jsonio

namespace zz::interchange::model {

// Defines both converters in the namespace of the models, where argument-dependent lookup finds
// them. The tables must stand above these lines, because a template specialisation has to be
// declared before the first use that would instantiate it.
#define ZZ_MODEL_JSON(T)                                      \
  void to_json(Json& j, const T& v) { jsonio::ToJson(j, v); } \
  void from_json(const Json& j, T& v) { jsonio::FromJson(j, v); }
// A new model type needs its table, its declarations in the header and a line here. Sheet is
// missing on purpose: its converters are written out below, and listing it would define them
// twice.
ZZ_MODEL_JSON(PageSetup)
ZZ_MODEL_JSON(DocStyle)
ZZ_MODEL_JSON(Run)
ZZ_MODEL_JSON(Paragraph)
ZZ_MODEL_JSON(TableCell)
ZZ_MODEL_JSON(TableRow)
ZZ_MODEL_JSON(Table)
ZZ_MODEL_JSON(InlineImage)
ZZ_MODEL_JSON(OpaqueBlock)
ZZ_MODEL_JSON(Block)
ZZ_MODEL_JSON(Document)
ZZ_MODEL_JSON(Value)
ZZ_MODEL_JSON(CellStyle)
ZZ_MODEL_JSON(Cell)
ZZ_MODEL_JSON(Merge)
ZZ_MODEL_JSON(Freeze)
ZZ_MODEL_JSON(Workbook)
ZZ_MODEL_JSON(SlideSize)
ZZ_MODEL_JSON(SlideElement)
ZZ_MODEL_JSON(Slide)
ZZ_MODEL_JSON(Deck)
#undef ZZ_MODEL_JSON

namespace {

// Callers must test the result, as a null pointer means there is nothing to read under that key.
const Json* field(const Json& j, const char* k) { return jsonio::fields_detail::member(j, k); }
template <class T>
void getField(const Json& j, const char* k, T& out) {
  // When the field is missing, out keeps the value it had, so callers start from an empty one.
  if (auto* f = field(j, k)) jsonio::fields_detail::fromValue(*f, k, out);
}

}  // namespace

// A sheet's row heights are keyed by row number, which JSON writes as text.
void to_json(Json& j, const Sheet& v) {
  j = Json::object();
  j["name"] = v.name;
  if (!v.columnWidths.empty()) j["columnWidths"] = v.columnWidths;
  if (!v.rowHeights.empty()) {
    // Built by hand because nlohmann turns a map with non-text keys into an array of pairs. Row 3
    // at 20 points becomes {"3":20.0}. The column widths need no such step, as their keys are text
    // already.
    Json h = Json::object();
    for (const auto& [row, height] : v.rowHeights) h[std::to_string(row)] = height;
    j["rowHeights"] = std::move(h);
  }
  j["cells"] = jsonio::fields_detail::toValue(v.cells);
  if (!v.merges.empty()) j["merges"] = v.merges;
  j["freeze"] = v.freeze;
}
void from_json(const Json& j, Sheet& v) {
  // Clears whatever the caller's sheet held; otherwise missing keys would leave old values behind
  // and the row heights would mix with earlier ones.
  v = {};
  getField(j, "name", v.name);
  getField(j, "columnWidths", v.columnWidths);
  // Read with text keys first, and turned into row numbers one by one below.
  std::map<std::string, double> heights;
  getField(j, "rowHeights", heights);
  for (const auto& [key, height] : heights) {
    std::size_t used = 0;
    long long row = 0;
    try {
      row = std::stoll(key, &used, 10);
    } catch (const std::exception&) {
      used = 0;
    }
    // Comparing with the length refuses trailing text: "12px" uses 2 of 4 characters. The test for
    // 0 is needed for an empty key, whose length is 0 too.
    if (used == 0 || used != key.size()) {
      // Uses the library's own type error, so a caller that already catches nlohmann exceptions
      // for malformed models catches this as well.
      throw nlohmann::json::type_error::create(302, "rowHeights key " + key + " is not a row number", &j);
    }
    // Two keys may name the same row, such as "03" and "3"; the later one in text order, here "3",
    // wins.
    v.rowHeights[row] = height;
  }
  getField(j, "cells", v.cells);
  getField(j, "merges", v.merges);
  // Without the key, both counts stay at the 0 set by the reset above.
  if (auto* f = field(j, "freeze")) v.freeze = f->get<Freeze>();
}

// For 100 blocks the size passed is 4096 + 38400 = 42496. It grows with the blocks at the top
// level only, so a large table counts as one.
std::string EncodeJson(const Document& doc) {
  // About what a paragraph of a few runs takes, so that the buffer seldom
  // grows.
  jsonio::Writer w(jsonio::Writer::Style::kCompact, 4096 + 384 * doc.blocks.size());
  // This path and to_json must give the same bytes, so a change to how any part of a Document is
  // written has to reach both.
  jsonio::Write(w, doc);
  return w.Take();
}

}  // namespace zz::interchange::model
