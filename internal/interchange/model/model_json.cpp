// JSON form of the models. Writers leave out what the model marks as omitted
// when empty; readers take a missing key, null or [] as the empty value.
#include "internal/interchange/model/model.h"

#include <nlohmann/json.hpp>

#include "internal/jsonio/jsonio.h"

namespace zz::interchange::model {

namespace {

void putStr(Json& j, const char* k, const std::string& v) {
  if (!v.empty()) j[k] = v;
}
void putNum(Json& j, const char* k, double v) {
  if (v != 0) j[k] = v;
}
void putInt(Json& j, const char* k, std::int64_t v) {
  if (v != 0) j[k] = v;
}
void putBool(Json& j, const char* k, bool v) {
  if (v) j[k] = true;
}
template <class T>
void putList(Json& j, const char* k, const std::vector<T>& v) {
  if (!v.empty()) j[k] = v;
}
template <class T>
Json listOf(const std::vector<T>& v) {
  Json a = Json::array();
  for (const auto& e : v) a.push_back(e);
  return a;
}

const Json* field(const Json& j, const char* k) {
  if (!j.is_object()) {
    if (j.is_null()) return nullptr;
    throw nlohmann::json::type_error::create(302, std::string("expected an object for ") + k, &j);
  }
  auto it = j.find(k);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}
void getStr(const Json& j, const char* k, std::string& out) {
  if (auto* f = field(j, k)) out = f->get<std::string>();
}
void getNum(const Json& j, const char* k, double& out) {
  if (auto* f = field(j, k)) out = f->get<double>();
}
void getInt(const Json& j, const char* k, std::int64_t& out) {
  if (auto* f = field(j, k)) out = f->get<std::int64_t>();
}
void getBool(const Json& j, const char* k, bool& out) {
  if (auto* f = field(j, k)) out = f->get<bool>();
}
template <class T>
void getList(const Json& j, const char* k, std::vector<T>& out) {
  out.clear();
  if (auto* f = field(j, k)) {
    if (!f->is_array()) throw nlohmann::json::type_error::create(302, std::string(k) + " must be a list", f);
    out.reserve(f->size());
    for (const auto& e : *f) out.push_back(e.get<T>());
  }
}
// Maps also accept [] (an empty list) for the empty map.
template <class V>
void getMap(const Json& j, const char* k, std::map<std::string, V>& out) {
  out.clear();
  if (auto* f = field(j, k)) {
    if (f->is_array() && f->empty()) return;
    if (!f->is_object()) throw nlohmann::json::type_error::create(302, std::string(k) + " must be an object", f);
    for (auto it = f->begin(); it != f->end(); ++it) out[it.key()] = it.value().get<V>();
  }
}
template <class T>
void getOpt(const Json& j, const char* k, std::optional<T>& out) {
  out.reset();
  if (auto* f = field(j, k)) out = f->get<T>();
}

}  // namespace

void to_json(Json& j, const PageSetup& v) {
  j = Json::object();
  j["widthPt"] = v.widthPt;
  j["heightPt"] = v.heightPt;
  j["marginTopPt"] = v.marginTopPt;
  j["marginRightPt"] = v.marginRightPt;
  j["marginBottomPt"] = v.marginBottomPt;
  j["marginLeftPt"] = v.marginLeftPt;
  putStr(j, "orientation", v.orientation);
}
void from_json(const Json& j, PageSetup& v) {
  v = {};
  getNum(j, "widthPt", v.widthPt);
  getNum(j, "heightPt", v.heightPt);
  getNum(j, "marginTopPt", v.marginTopPt);
  getNum(j, "marginRightPt", v.marginRightPt);
  getNum(j, "marginBottomPt", v.marginBottomPt);
  getNum(j, "marginLeftPt", v.marginLeftPt);
  getStr(j, "orientation", v.orientation);
}

void to_json(Json& j, const DocStyle& v) {
  j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  putStr(j, "fontFamily", v.fontFamily);
  putNum(j, "fontSize", v.fontSize);
  putBool(j, "bold", v.bold);
  putBool(j, "italic", v.italic);
  putStr(j, "color", v.color);
  putStr(j, "shading", v.shading);
  putNum(j, "lineSpacing", v.lineSpacing);
  putNum(j, "spaceBeforePt", v.spaceBeforePt);
  putNum(j, "spaceAfterPt", v.spaceAfterPt);
}
void from_json(const Json& j, DocStyle& v) {
  v = {};
  getStr(j, "id", v.id);
  getStr(j, "name", v.name);
  getStr(j, "fontFamily", v.fontFamily);
  getNum(j, "fontSize", v.fontSize);
  getBool(j, "bold", v.bold);
  getBool(j, "italic", v.italic);
  getStr(j, "color", v.color);
  getStr(j, "shading", v.shading);
  getNum(j, "lineSpacing", v.lineSpacing);
  getNum(j, "spaceBeforePt", v.spaceBeforePt);
  getNum(j, "spaceAfterPt", v.spaceAfterPt);
}

void to_json(Json& j, const Run& v) {
  j = Json::object();
  j["text"] = v.text;
  putBool(j, "bold", v.bold);
  putBool(j, "italic", v.italic);
  putBool(j, "underline", v.underline);
  putBool(j, "strike", v.strike);
  putStr(j, "fontFamily", v.fontFamily);
  putNum(j, "fontSize", v.fontSize);
  putStr(j, "color", v.color);
  putStr(j, "highlight", v.highlight);
  putStr(j, "vertAlign", v.vertAlign);
  putStr(j, "link", v.link);
  putStr(j, "rawProps", v.rawProps);
}
void from_json(const Json& j, Run& v) {
  v = {};
  getStr(j, "text", v.text);
  getBool(j, "bold", v.bold);
  getBool(j, "italic", v.italic);
  getBool(j, "underline", v.underline);
  getBool(j, "strike", v.strike);
  getStr(j, "fontFamily", v.fontFamily);
  getNum(j, "fontSize", v.fontSize);
  getStr(j, "color", v.color);
  getStr(j, "highlight", v.highlight);
  getStr(j, "vertAlign", v.vertAlign);
  getStr(j, "link", v.link);
  getStr(j, "rawProps", v.rawProps);
}

void to_json(Json& j, const Paragraph& v) {
  j = Json::object();
  putStr(j, "styleId", v.styleId);
  putStr(j, "align", v.align);
  putNum(j, "spaceBeforePt", v.spaceBeforePt);
  putNum(j, "spaceAfterPt", v.spaceAfterPt);
  putNum(j, "lineSpacing", v.lineSpacing);
  putStr(j, "listKind", v.listKind);
  putInt(j, "listLevel", v.listLevel);
  j["runs"] = listOf(v.runs);
  putStr(j, "rawProps", v.rawProps);
}
void from_json(const Json& j, Paragraph& v) {
  v = {};
  getStr(j, "styleId", v.styleId);
  getStr(j, "align", v.align);
  getNum(j, "spaceBeforePt", v.spaceBeforePt);
  getNum(j, "spaceAfterPt", v.spaceAfterPt);
  getNum(j, "lineSpacing", v.lineSpacing);
  getStr(j, "listKind", v.listKind);
  getInt(j, "listLevel", v.listLevel);
  getList(j, "runs", v.runs);
  getStr(j, "rawProps", v.rawProps);
}

void to_json(Json& j, const TableCell& v) {
  j = Json::object();
  putStr(j, "shading", v.shading);
  j["paragraphs"] = listOf(v.paragraphs);
  putStr(j, "rawProps", v.rawProps);
}
void from_json(const Json& j, TableCell& v) {
  v = {};
  getStr(j, "shading", v.shading);
  getList(j, "paragraphs", v.paragraphs);
  getStr(j, "rawProps", v.rawProps);
}

void to_json(Json& j, const TableRow& v) {
  j = Json{{"cells", listOf(v.cells)}};
  putStr(j, "rawProps", v.rawProps);
}
void from_json(const Json& j, TableRow& v) {
  v = {};
  getList(j, "cells", v.cells);
  getStr(j, "rawProps", v.rawProps);
}

void to_json(Json& j, const Table& v) {
  j = Json::object();
  j["colWidthsPt"] = listOf(v.colWidthsPt);
  putInt(j, "headerRows", v.headerRows);
  putStr(j, "borderColor", v.borderColor);
  putNum(j, "borderWidthPt", v.borderWidthPt);
  putNum(j, "cellPaddingPt", v.cellPaddingPt);
  j["rows"] = listOf(v.rows);
  putStr(j, "rawProps", v.rawProps);
}
void from_json(const Json& j, Table& v) {
  v = {};
  getList(j, "colWidthsPt", v.colWidthsPt);
  getInt(j, "headerRows", v.headerRows);
  getStr(j, "borderColor", v.borderColor);
  getNum(j, "borderWidthPt", v.borderWidthPt);
  getNum(j, "cellPaddingPt", v.cellPaddingPt);
  getList(j, "rows", v.rows);
  getStr(j, "rawProps", v.rawProps);
}

void to_json(Json& j, const InlineImage& v) {
  j = Json::object();
  j["partName"] = v.partName;
  j["contentType"] = v.contentType;
  j["widthEmu"] = v.widthEmu;
  j["heightEmu"] = v.heightEmu;
  putStr(j, "alt", v.alt);
}
void from_json(const Json& j, InlineImage& v) {
  v = {};
  getStr(j, "partName", v.partName);
  getStr(j, "contentType", v.contentType);
  getInt(j, "widthEmu", v.widthEmu);
  getInt(j, "heightEmu", v.heightEmu);
  getStr(j, "alt", v.alt);
}

void to_json(Json& j, const OpaqueBlock& v) {
  j = Json::object();
  j["reason"] = v.reason;
  putStr(j, "rawXml", v.rawXml);
  putStr(j, "text", v.text);
}
void from_json(const Json& j, OpaqueBlock& v) {
  v = {};
  getStr(j, "reason", v.reason);
  getStr(j, "rawXml", v.rawXml);
  getStr(j, "text", v.text);
}

void to_json(Json& j, const Block& v) {
  j = Json::object();
  putStr(j, "id", v.id);
  j["kind"] = v.kind;
  if (v.paragraph) j["paragraph"] = *v.paragraph;
  if (v.table) j["table"] = *v.table;
  if (v.image) j["image"] = *v.image;
  if (v.opaque) j["opaque"] = *v.opaque;
}
void from_json(const Json& j, Block& v) {
  v = {};
  getStr(j, "id", v.id);
  getStr(j, "kind", v.kind);
  getOpt(j, "paragraph", v.paragraph);
  getOpt(j, "table", v.table);
  getOpt(j, "image", v.image);
  getOpt(j, "opaque", v.opaque);
}

void to_json(Json& j, const Document& v) {
  j = Json::object();
  j["page"] = v.page;
  if (!v.styles.empty()) j["styles"] = v.styles;
  j["blocks"] = listOf(v.blocks);
  putList(j, "outside", v.outside);
  putList(j, "fonts", v.fonts);
  putStr(j, "source", v.source);
}
void from_json(const Json& j, Document& v) {
  v = {};
  if (auto* f = field(j, "page")) v.page = f->get<PageSetup>();
  getMap(j, "styles", v.styles);
  getList(j, "blocks", v.blocks);
  getList(j, "outside", v.outside);
  getList(j, "fonts", v.fonts);
  getStr(j, "source", v.source);
}

void to_json(Json& j, const Value& v) {
  j = Json::object();
  putStr(j, "type", v.type);
  putStr(j, "string", v.string);
  putNum(j, "number", v.number);
  putBool(j, "bool", v.boolean);
}
void from_json(const Json& j, Value& v) {
  v = {};
  getStr(j, "type", v.type);
  getStr(j, "string", v.string);
  getNum(j, "number", v.number);
  getBool(j, "bool", v.boolean);
}

void to_json(Json& j, const CellStyle& v) {
  j = Json::object();
  putStr(j, "fontFamily", v.fontFamily);
  putNum(j, "fontSize", v.fontSize);
  putBool(j, "bold", v.bold);
  putBool(j, "italic", v.italic);
  putStr(j, "fontColor", v.fontColor);
  putStr(j, "fill", v.fill);
  putStr(j, "hAlign", v.hAlign);
  putStr(j, "vAlign", v.vAlign);
  putBool(j, "wrap", v.wrap);
  putStr(j, "border", v.border);
}
void from_json(const Json& j, CellStyle& v) {
  v = {};
  getStr(j, "fontFamily", v.fontFamily);
  getNum(j, "fontSize", v.fontSize);
  getBool(j, "bold", v.bold);
  getBool(j, "italic", v.italic);
  getStr(j, "fontColor", v.fontColor);
  getStr(j, "fill", v.fill);
  getStr(j, "hAlign", v.hAlign);
  getStr(j, "vAlign", v.vAlign);
  getBool(j, "wrap", v.wrap);
  getStr(j, "border", v.border);
}

void to_json(Json& j, const Cell& v) {
  j = Json::object();
  j["ref"] = v.ref;
  j["value"] = v.value;
  putStr(j, "formula", v.formula);
  putStr(j, "numberFormat", v.numberFormat);
  j["style"] = v.style;
}
void from_json(const Json& j, Cell& v) {
  v = {};
  getStr(j, "ref", v.ref);
  if (auto* f = field(j, "value")) v.value = f->get<Value>();
  getStr(j, "formula", v.formula);
  getStr(j, "numberFormat", v.numberFormat);
  if (auto* f = field(j, "style")) v.style = f->get<CellStyle>();
}

void to_json(Json& j, const Merge& v) { j = Json{{"range", v.range}}; }
void from_json(const Json& j, Merge& v) {
  v = {};
  getStr(j, "range", v.range);
}

void to_json(Json& j, const Freeze& v) {
  j = Json::object();
  putInt(j, "rows", v.rows);
  putInt(j, "cols", v.cols);
}
void from_json(const Json& j, Freeze& v) {
  v = {};
  getInt(j, "rows", v.rows);
  getInt(j, "cols", v.cols);
}

void to_json(Json& j, const Sheet& v) {
  j = Json::object();
  j["name"] = v.name;
  if (!v.columnWidths.empty()) j["columnWidths"] = v.columnWidths;
  if (!v.rowHeights.empty()) {
    Json h = Json::object();
    for (const auto& [row, height] : v.rowHeights) h[std::to_string(row)] = height;
    j["rowHeights"] = std::move(h);
  }
  j["cells"] = listOf(v.cells);
  putList(j, "merges", v.merges);
  j["freeze"] = v.freeze;
}
void from_json(const Json& j, Sheet& v) {
  v = {};
  getStr(j, "name", v.name);
  getMap(j, "columnWidths", v.columnWidths);
  std::map<std::string, double> heights;
  getMap(j, "rowHeights", heights);
  for (const auto& [key, height] : heights) {
    std::size_t used = 0;
    long long row = 0;
    try {
      row = std::stoll(key, &used, 10);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != key.size()) {
      throw nlohmann::json::type_error::create(302, "rowHeights key " + key + " is not a row number", &j);
    }
    v.rowHeights[row] = height;
  }
  getList(j, "cells", v.cells);
  getList(j, "merges", v.merges);
  if (auto* f = field(j, "freeze")) v.freeze = f->get<Freeze>();
}

void to_json(Json& j, const Workbook& v) {
  j = Json::object();
  j["sheets"] = listOf(v.sheets);
  putList(j, "outside", v.outside);
  putList(j, "fonts", v.fonts);
  putStr(j, "source", v.source);
}
void from_json(const Json& j, Workbook& v) {
  v = {};
  getList(j, "sheets", v.sheets);
  getList(j, "outside", v.outside);
  getList(j, "fonts", v.fonts);
  getStr(j, "source", v.source);
}

void to_json(Json& j, const SlideSize& v) { j = Json{{"widthEmu", v.widthEmu}, {"heightEmu", v.heightEmu}}; }
void from_json(const Json& j, SlideSize& v) {
  v = {};
  getInt(j, "widthEmu", v.widthEmu);
  getInt(j, "heightEmu", v.heightEmu);
}

void to_json(Json& j, const SlideElement& v) {
  j = Json::object();
  putStr(j, "id", v.id);
  j["kind"] = v.kind;
  j["xEmu"] = v.xEmu;
  j["yEmu"] = v.yEmu;
  j["widthEmu"] = v.widthEmu;
  j["heightEmu"] = v.heightEmu;
  putList(j, "paragraphs", v.paragraphs);
  if (v.image) j["image"] = *v.image;
  putStr(j, "shapeType", v.shapeType);
  putStr(j, "fillColor", v.fillColor);
  putStr(j, "strokeColor", v.strokeColor);
  putNum(j, "strokeWidthPt", v.strokeWidthPt);
  putStr(j, "opaqueReason", v.opaqueReason);
}
void from_json(const Json& j, SlideElement& v) {
  v = {};
  getStr(j, "id", v.id);
  getStr(j, "kind", v.kind);
  getInt(j, "xEmu", v.xEmu);
  getInt(j, "yEmu", v.yEmu);
  getInt(j, "widthEmu", v.widthEmu);
  getInt(j, "heightEmu", v.heightEmu);
  getList(j, "paragraphs", v.paragraphs);
  getOpt(j, "image", v.image);
  getStr(j, "shapeType", v.shapeType);
  getStr(j, "fillColor", v.fillColor);
  getStr(j, "strokeColor", v.strokeColor);
  getNum(j, "strokeWidthPt", v.strokeWidthPt);
  getStr(j, "opaqueReason", v.opaqueReason);
}

void to_json(Json& j, const Slide& v) {
  j = Json::object();
  putStr(j, "id", v.id);
  j["layout"] = v.layout;
  j["elements"] = listOf(v.elements);
  putStr(j, "notes", v.notes);
}
void from_json(const Json& j, Slide& v) {
  v = {};
  getStr(j, "id", v.id);
  getStr(j, "layout", v.layout);
  getList(j, "elements", v.elements);
  getStr(j, "notes", v.notes);
}

void to_json(Json& j, const Deck& v) {
  j = Json::object();
  j["size"] = v.size;
  j["slides"] = listOf(v.slides);
  putList(j, "outside", v.outside);
  putList(j, "fonts", v.fonts);
  putStr(j, "source", v.source);
}
void from_json(const Json& j, Deck& v) {
  v = {};
  if (auto* f = field(j, "size")) v.size = f->get<SlideSize>();
  getList(j, "slides", v.slides);
  getList(j, "outside", v.outside);
  getList(j, "fonts", v.fonts);
  getStr(j, "source", v.source);
}

// The text writers below follow the to_json converters above member for
// member: the same names, order and members left out.
namespace {

using jsonio::Writer;

void writeStr(Writer& w, std::string_view k, const std::string& v) { w.MemberIfNotEmpty(k, v); }
void writeNum(Writer& w, std::string_view k, double v) {
  if (v != 0) {
    w.Key(k);
    w.Double(v);
  }
}
void writeInt(Writer& w, std::string_view k, std::int64_t v) {
  if (v != 0) {
    w.Key(k);
    w.Int(v);
  }
}
void writeBool(Writer& w, std::string_view k, bool v) {
  if (v) {
    w.Key(k);
    w.Bool(true);
  }
}
void writeDouble(Writer& w, std::string_view k, double v) {
  w.Key(k);
  w.Double(v);
}
void writeStrings(Writer& w, std::string_view k, const std::vector<std::string>& v) {
  if (v.empty()) return;
  w.Key(k);
  w.BeginArray();
  for (const auto& s : v) w.String(s);
  w.EndArray();
}
// An array of every element, written by write.
template <class T, class F>
void writeList(Writer& w, std::string_view k, const std::vector<T>& v, F write) {
  w.Key(k);
  w.BeginArray();
  for (const auto& e : v) write(w, e);
  w.EndArray();
}

void write(Writer& w, const PageSetup& v) {
  w.BeginObject();
  writeDouble(w, "widthPt", v.widthPt);
  writeDouble(w, "heightPt", v.heightPt);
  writeDouble(w, "marginTopPt", v.marginTopPt);
  writeDouble(w, "marginRightPt", v.marginRightPt);
  writeDouble(w, "marginBottomPt", v.marginBottomPt);
  writeDouble(w, "marginLeftPt", v.marginLeftPt);
  writeStr(w, "orientation", v.orientation);
  w.EndObject();
}

void write(Writer& w, const DocStyle& v) {
  w.BeginObject();
  w.Member("id", v.id);
  w.Member("name", v.name);
  writeStr(w, "fontFamily", v.fontFamily);
  writeNum(w, "fontSize", v.fontSize);
  writeBool(w, "bold", v.bold);
  writeBool(w, "italic", v.italic);
  writeStr(w, "color", v.color);
  writeStr(w, "shading", v.shading);
  writeNum(w, "lineSpacing", v.lineSpacing);
  writeNum(w, "spaceBeforePt", v.spaceBeforePt);
  writeNum(w, "spaceAfterPt", v.spaceAfterPt);
  w.EndObject();
}

void write(Writer& w, const Run& v) {
  w.BeginObject();
  w.Member("text", v.text);
  writeBool(w, "bold", v.bold);
  writeBool(w, "italic", v.italic);
  writeBool(w, "underline", v.underline);
  writeBool(w, "strike", v.strike);
  writeStr(w, "fontFamily", v.fontFamily);
  writeNum(w, "fontSize", v.fontSize);
  writeStr(w, "color", v.color);
  writeStr(w, "highlight", v.highlight);
  writeStr(w, "vertAlign", v.vertAlign);
  writeStr(w, "link", v.link);
  writeStr(w, "rawProps", v.rawProps);
  w.EndObject();
}

void write(Writer& w, const Paragraph& v) {
  w.BeginObject();
  writeStr(w, "styleId", v.styleId);
  writeStr(w, "align", v.align);
  writeNum(w, "spaceBeforePt", v.spaceBeforePt);
  writeNum(w, "spaceAfterPt", v.spaceAfterPt);
  writeNum(w, "lineSpacing", v.lineSpacing);
  writeStr(w, "listKind", v.listKind);
  writeInt(w, "listLevel", v.listLevel);
  writeList(w, "runs", v.runs, [](Writer& w, const Run& r) { write(w, r); });
  writeStr(w, "rawProps", v.rawProps);
  w.EndObject();
}

void write(Writer& w, const TableCell& v) {
  w.BeginObject();
  writeStr(w, "shading", v.shading);
  writeList(w, "paragraphs", v.paragraphs, [](Writer& w, const Paragraph& p) { write(w, p); });
  writeStr(w, "rawProps", v.rawProps);
  w.EndObject();
}

void write(Writer& w, const Table& v) {
  w.BeginObject();
  writeList(w, "colWidthsPt", v.colWidthsPt, [](Writer& w, double d) { w.Double(d); });
  writeInt(w, "headerRows", v.headerRows);
  writeStr(w, "borderColor", v.borderColor);
  writeNum(w, "borderWidthPt", v.borderWidthPt);
  writeNum(w, "cellPaddingPt", v.cellPaddingPt);
  writeList(w, "rows", v.rows, [](Writer& w, const TableRow& row) {
    w.BeginObject();
    writeList(w, "cells", row.cells, [](Writer& w, const TableCell& c) { write(w, c); });
    writeStr(w, "rawProps", row.rawProps);
    w.EndObject();
  });
  writeStr(w, "rawProps", v.rawProps);
  w.EndObject();
}

void write(Writer& w, const InlineImage& v) {
  w.BeginObject();
  w.Member("partName", v.partName);
  w.Member("contentType", v.contentType);
  w.Key("widthEmu");
  w.Int(v.widthEmu);
  w.Key("heightEmu");
  w.Int(v.heightEmu);
  writeStr(w, "alt", v.alt);
  w.EndObject();
}

void write(Writer& w, const OpaqueBlock& v) {
  w.BeginObject();
  w.Member("reason", v.reason);
  writeStr(w, "rawXml", v.rawXml);
  writeStr(w, "text", v.text);
  w.EndObject();
}

void write(Writer& w, const Block& v) {
  w.BeginObject();
  writeStr(w, "id", v.id);
  w.Member("kind", v.kind);
  if (v.paragraph) {
    w.Key("paragraph");
    write(w, *v.paragraph);
  }
  if (v.table) {
    w.Key("table");
    write(w, *v.table);
  }
  if (v.image) {
    w.Key("image");
    write(w, *v.image);
  }
  if (v.opaque) {
    w.Key("opaque");
    write(w, *v.opaque);
  }
  w.EndObject();
}

}  // namespace

std::string EncodeJson(const Document& doc) {
  // About what a paragraph of a few runs takes, so that the buffer seldom
  // grows.
  Writer w(Writer::Style::kCompact, 4096 + 384 * doc.blocks.size());
  w.BeginObject();
  w.Key("page");
  write(w, doc.page);
  if (!doc.styles.empty()) {
    w.Key("styles");
    w.BeginObject();
    for (const auto& [id, style] : doc.styles) {
      w.Key(id);
      write(w, style);
    }
    w.EndObject();
  }
  writeList(w, "blocks", doc.blocks, [](Writer& w, const Block& b) { write(w, b); });
  writeStrings(w, "outside", doc.outside);
  writeStrings(w, "fonts", doc.fonts);
  writeStr(w, "source", doc.source);
  w.EndObject();
  return w.Take();
}

}  // namespace zz::interchange::model
