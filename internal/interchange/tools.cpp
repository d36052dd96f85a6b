/*
 * Builds the tools that list, read, sync, edit and resolve registered documents from JSON
 * arguments, along with the text extraction and workbook patching beneath them. A handler first
 * asks whether the feature is on; those that take arguments then decode them, check the required
 * ones and load the registry record, refusing unknown or encrypted documents. Cell updates are
 * made twice, in a workbook model and in the file's own bytes, and the bytes are written only when
 * they read back like the model. That read, patch and write happens under the document's lock, and
 * the sync pass follows once it is released. The handlers share one ToolsDeps.
 */
#include "internal/interchange/tools.h"

#include <algorithm>
#include <set>

#include "base/digest.h"
#include "base/text.h"
#include "internal/interchange/model/profile.h"
#include "internal/interchange/ooxml/docx.h"
#include "internal/interchange/ooxml/pptx_internal.h"
#include "internal/interchange/ooxml/xlsx.h"
#include "internal/interchange/ooxml/xml.h"

namespace zz::interchange {

namespace {

// The raw string needs its j delimiter because the description contains a closing parenthesis
// followed by a quote, which would end a plain raw string early. It is a fragment without outer
// braces, meant to be spliced into a properties object.
constexpr const char* kDocIdProp =
    R"j("document_id":{"type":"string","description":"Registry document ID (doc_...)"})j";

// Both arguments are pasted in as JSON text. moreProps is empty or starts with a comma, as it
// follows the document_id property; required is a comma-separated list of quoted names.
std::string schemaWithDocId(std::string_view moreProps, std::string_view required) {
  return fmt::format(R"({{"type":"object","properties":{{{}{}}},"required":[{}],"additionalProperties":false}})",
                     kDocIdProp, moreProps, required);
}

const std::string kListSchema = R"({"type":"object","properties":{},"additionalProperties":false})";
const std::string kDocSchema = schemaWithDocId("", R"("document_id")");
// The schema describes the shape of a cell value but not which fields go with which type;
// validateCellPatchValue enforces that later.
const std::string kUpdateSchema = schemaWithDocId(
    R"(,"sheet":{"type":"string","description":"Target worksheet name"},"cells":{"type":"array","items":{"type":"object","properties":{"ref":{"type":"string"},"formula":{"type":"string"},"numberFormat":{"type":"string"},"value":{"type":"object","properties":{"type":{"type":"string","enum":["","string","number","bool","error"]},"string":{"type":"string"},"number":{"type":"number"},"bool":{"type":"boolean"}}}},"required":["ref"]}})",
    R"("document_id","sheet","cells")");
const std::string kResolveSchema = schemaWithDocId(
    R"(,"winner":{"type":"string","enum":["hub","google","apple","proton"]})", R"("document_id","winner")");

// Drops a namespace prefix, so w:t and a:t both become t. Matching goes by this short name alone,
// not by the namespace behind the prefix.
std::string_view localName(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The text inside text elements, one line per paragraph that has any.
Result<std::string> extractXMLTextTokens(std::string_view part, std::string_view textEl, std::string_view paraEl) {
  std::string out, para;
  bool inText = false;
  TRY(ooxml::newStrictXMLDecoder(part).Tokenize([&](const ooxml::XMLToken& t) {
    switch (t.kind) {
      case ooxml::XMLToken::StartElement:
        // A self-closing text element holds no text, so it must not switch collecting on.
        if (localName(t.name) == textEl && !t.selfClosing) inText = true;
        break;
      case ooxml::XMLToken::EndElement:
        if (localName(t.name) == textEl) inText = false;
        // Text gathers across runs until the paragraph ends: runs Q and 3 in one paragraph give
        // the single line Q3. A paragraph without text adds no line.
        if (localName(t.name) == paraEl && !para.empty()) {
          out += para;
          out += '\n';
          para.clear();
        }
        break;
      case ooxml::XMLToken::CharData:
      case ooxml::XMLToken::CData:
        if (inText) para += t.text;
        break;
      default: break;
    }
    return true;
  }));
  // Keeps text that no paragraph end has flushed, such as a text element standing outside any
  // paragraph.
  if (!para.empty()) {
    out += para;
    out += '\n';
  }
  return out;
}

// Slides in the order the presentation lists them.
Result<std::string> extractDeckPlainText(std::string_view data, const ooxml::Caps& caps) {
  const ooxml::Package pkg = TRY(ooxml::Open(data, caps));
  const auto rels = TRY(ooxml::parseRelationships(pkg.Part("ppt/_rels/presentation.xml.rels")));
  const ooxml::PresentationInfo info = TRY(ooxml::parsePresentationRoot(pkg, rels));
  std::string out;
  int n = 0;
  for (const auto& part : info.slideParts) {
    // A listed slide whose part is absent is skipped and takes no number, since n grows only when
    // a slide is written. If the second of three is absent, the third is headed Slide 2.
    if (!pkg.Has(part)) continue;
    const std::string text = TRY(extractXMLTextTokens(pkg.Part(part), "t", "p"));
    // Heading and text already end in a newline, so this one leaves a blank line between slides.
    if (n > 0) out += '\n';
    out += fmt::format("## Slide {}\n{}", ++n, text);
  }
  return out;
}

// Mirrors come in the order of kMirrorSides, not in map order, and sides without a mirror are
// skipped. Conflicts are given as a count without their paths. Empty parts are left out of the
// object altogether.
Json toolSummary(const std::string& id, const Document& d) {
  Json j = {{"id", id}, {"kind", d.kind}, {"path", d.Path}, {"state", d.OverallState()}};
  Json mirrors = Json::array();
  for (const char* side : kMirrorSides) {
    const Mirror* m = d.mirror(side);
    if (!m) continue;
    Json mj = {{"side", side}, {"state", m->state}};
    base::SetIfNotEmpty(mj, "reason", m->Reason);
    if (m->PushOnly) mj["pushOnly"] = true;
    if (m->ViewOnly) mj["viewOnly"] = true;
    mirrors.push_back(std::move(mj));
  }
  if (!mirrors.empty()) j["mirrors"] = std::move(mirrors);
  if (!d.Conflicts.empty()) j["conflicts"] = d.Conflicts.size();
  return j;
}

// One struct serves the handlers that take arguments. A field the caller left out stays empty, so
// a handler has to check those it needs.
struct Args {
  std::string documentId, sheet, winner;
  std::vector<CellPatch> cells;
};

Result<Args> decodeArgs(std::string_view raw) {
  // Empty input counts as an empty object, and a JSON null also gives empty Args. The complaint
  // about absent fields is thus left to the handler.
  auto parsed = ParseJson(raw.empty() ? std::string_view("{}") : raw);
  if (!parsed) return parsed.error().Wrap("invalid arguments");
  Args a;
  if (parsed->is_null()) return a;
  if (!parsed->is_object()) return Error("invalid arguments: want a JSON object");
  // Reading a field of the wrong type throws, as does from_json for a malformed cell. The
  // exceptions end here and become an ordinary error, so callers deal only with Result.
  try {
    base::ReadIfPresent(*parsed, "document_id", a.documentId);
    base::ReadIfPresent(*parsed, "sheet", a.sheet);
    base::ReadIfPresent(*parsed, "winner", a.winner);
    base::ReadIfPresent(*parsed, "cells", a.cells);
  } catch (const std::exception& e) {
    return Errorf("invalid arguments: {}", e.what());
  }
  return a;
}

// Makes sure that a value fills only the field its type names. A populated field is one that
// differs from its default, so a number of 0 or a false flag counts as not set: type string with
// number 0 passes, with number 5 it fails.
Result<> validateCellPatchValue(const std::string& ref, const model::Value& v) {
  const bool str = !v.string.empty();
  // NaN is the one number unequal to itself; the second test makes it count as set in plain terms.
  const bool num = v.number != 0 || v.number != v.number;
  const bool flag = v.boolean;
  if (v.type.empty()) {
    if (str || num || flag) return Errorf("cell {} value has empty type with populated fields", ref);
  } else if (v.type == "bool") {
    if (str || num) return Errorf("cell {} bool value must not set string or number fields", ref);
  } else if (v.type == "number") {
    if (str || flag) return Errorf("cell {} number value must not set string or bool fields", ref);
  } else if (v.type == "string" || v.type == "error") {
    if (num || flag) return Errorf("cell {} {} value must not set number or bool fields", ref, v.type);
  } else {
    return Errorf("cell {} has unsupported value type {}", ref, Quote(v.type));
  }
  return {};
}

// Trims first and then takes off a single leading equals sign: " =A1+1" becomes "A1+1". A lone
// equals sign gives an empty string, which means no formula.
std::string patchFormula(std::string_view f) {
  std::string_view t = base::TrimSpace(f);
  if (!t.empty() && t.front() == '=') t.remove_prefix(1);
  return std::string(t);
}

// Applies the patches to the model in place and returns the canonical refs they touched. An error
// on a later patch leaves the earlier ones applied, so the caller must drop the workbook then.
Result<std::set<std::string>> applyCellPatches(model::Workbook& wb, const std::string& sheetName,
                                               const std::vector<CellPatch>& patches) {
  model::Sheet* sheet = nullptr;
  for (auto& s : wb.sheets) {
    if (s.name == sheetName) {
      sheet = &s;
      break;
    }
  }
  if (!sheet) return Errorf("worksheet {} not found", Quote(sheetName));
  std::map<std::string, std::size_t> index;
  // Stores positions rather than pointers, because adding a cell below can move the whole vector.
  // Should a ref occur twice in the sheet, emplace keeps the first.
  for (std::size_t i = 0; i < sheet->cells.size(); ++i) index.emplace(sheet->cells[i].ref, i);
  std::set<std::string> touched;
  for (const auto& p : patches) {
    const auto ref = model::CanonicalRef(p.ref);
    if (!ref) return Errorf("invalid A1 cell reference {}", Quote(p.ref));
    TRY(validateCellPatchValue(*ref, p.value));
    const std::string formula = patchFormula(p.formula);
    auto it = index.find(*ref);
    if (it != index.end()) {
      model::Cell& c = sheet->cells[it->second];
      // Value and formula are replaced even when the patch leaves them empty, so a patch with only
      // a number format also clears the content. An empty number format, in contrast, keeps the
      // one the cell had.
      c.value = p.value;
      c.formula = formula;
      if (!p.numberFormat.empty()) c.numberFormat = p.numberFormat;
    } else {
      model::Cell c;
      c.ref = *ref;
      c.value = p.value;
      c.formula = formula;
      c.numberFormat = p.numberFormat;
      sheet->cells.push_back(std::move(c));
      // Entering the new cell in the index lets a second patch of the same ref change it instead
      // of adding a duplicate; the later value and formula win.
      index.emplace(*ref, sheet->cells.size() - 1);
    }
    touched.insert(*ref);
  }
  return touched;
}

// Returns a copy, since the registry it was found in goes away with this call. An unknown id and
// an encrypted document fail with different errors.
Result<Document> loadUnencryptedDocument(const Context& ctx, RegistryStore& store, const std::string& id) {
  const Registry reg = TRY(store.Load(ctx));
  auto it = reg.Documents.find(id);
  if (it == reg.Documents.end()) return Error(ErrUnknownDocument);
  if (it->second.Encrypted) return Error(ErrEncryptedExcluded);
  return it->second;
}

}  // namespace

// Found by the JSON library when decodeArgs reads the cells list. It reports a wrong shape by
// throwing, which decodeArgs catches. A null value is treated like an absent one and leaves the
// type empty.
void from_json(const Json& j, CellPatch& p) {
  if (!j.is_object()) throw std::invalid_argument("cells: want a list of objects");
  base::ReadIfPresent(j, "ref", p.ref);
  base::ReadIfPresent(j, "formula", p.formula);
  base::ReadIfPresent(j, "numberFormat", p.numberFormat);
  if (auto v = j.find("value"); v != j.end() && !v->is_null()) {
    if (!v->is_object()) throw std::invalid_argument("cells: value must be an object");
    base::ReadIfPresent(*v, "type", p.value.type);
    base::ReadIfPresent(*v, "string", p.value.string);
    base::ReadIfPresent(*v, "number", p.value.number);
    base::ReadIfPresent(*v, "bool", p.value.boolean);
  }
}

Result<std::string> HubPlainText(const Context& ctx, VaultFS& vault, RegistryStore& store, const std::string& id,
                                 const ooxml::Caps& caps) {
  const Registry reg = TRY(store.Load(ctx));
  auto it = reg.Documents.find(id);
  if (it == reg.Documents.end()) return Error(ErrUnknownDocument);
  const Document& d = it->second;
  // Encrypted documents yield empty text here, not an error. A caller that must tell them from a
  // blank document has to check the flag itself, as the read tool does through
  // loadUnencryptedDocument.
  if (d.Encrypted) return std::string();
  const std::string bytes = TRY(vault.ReadFile(ctx, d.Path));
  if (d.kind == kKindDocument) {
    const ooxml::Package pkg = TRY(ooxml::Open(bytes, caps));
    if (!pkg.Has("word/document.xml")) return Error(ooxml::ErrNotOOXML);
    // What a reader of the document sees, in reading order: text boxes
    // after the paragraph that holds them (once, not in their fallback
    // copy), field results, tables of contents and cells of nested tables.
    auto tree = ooxml::newStrictXMLDecoder(pkg.Part("word/document.xml")).Decode();
    if (!tree)
      return ooxml::sentinelErrorf(ooxml::ErrNotOOXML, "invalid word/document.xml: {}", tree.error().Message());
    // Points into tree, which therefore has to live until the text is taken. A document without a
    // body gives empty text.
    const ooxml::rawXMLNode* body = tree->root.child("body");
    std::string text = body ? ooxml::visibleText(*body) : std::string();
    // Ends the text with a newline, but leaves an empty document empty.
    if (!text.empty()) text.push_back('\n');
    return text;
  }
  if (d.kind == kKindSpreadsheet) return TRY(ooxml::ReadWorkbook(bytes, caps)).PlainText();
  if (d.kind == kKindDeck) return extractDeckPlainText(bytes, caps);
  return Error(ErrUnsupportedKind);
}

namespace {

// A workbook as a patch's result is compared: formulas without their
// stored results, "General" as the default format it stands for, and cells
// in sheet order.
model::Workbook expectedAfterPatch(model::Workbook wb) {
  for (auto& sheet : wb.sheets) {
    for (auto& c : sheet.cells) {
      if (!c.formula.empty()) c.value = {};
      if (c.numberFormat == "General") c.numberFormat.clear();
    }
    // A cell left with nothing in it is no cell of the model.
    std::erase_if(sheet.cells, [](const model::Cell& c) {
      return c.formula.empty() && c.value.type.empty() && c.numberFormat.empty() && c.style.Empty();
    });
    // Sorts by row and then by column, so B1 comes before A2. firstDifference looks cells up by
    // ref, so the order only decides which differing cell it names first.
    std::stable_sort(sheet.cells.begin(), sheet.cells.end(), [](const model::Cell& a, const model::Cell& b) {
      auto x = model::SplitA1(a.ref), y = model::SplitA1(b.ref);
      if (!x || !y) return false;
      return x->row != y->row ? x->row < y->row : x->col < y->col;
    });
  }
  return wb;
}

// The first cell or sheet where `got` differs from `want`, or nothing.
std::optional<std::string> firstDifference(const model::Workbook& want, const model::Workbook& got) {
  if (want.sheets.size() != got.sheets.size()) return std::string("the sheet list");
  for (std::size_t s = 0; s < want.sheets.size(); ++s) {
    const auto& a = want.sheets[s];
    const auto& b = got.sheets[s];
    const std::string where = "sheet " + Quote(a.name);
    // Sheets are compared by position, so a changed order shows up as a differing name. Merges are
    // compared by their number only.
    if (a.name != b.name || a.columnWidths != b.columnWidths || a.rowHeights != b.rowHeights ||
        a.freeze.rows != b.freeze.rows || a.freeze.cols != b.freeze.cols || a.merges.size() != b.merges.size()) {
      return where;
    }
    std::map<std::string, const model::Cell*> cells;
    for (const auto& c : b.cells) cells[c.ref] = &c;
    // The loop below walks the wanted cells and would not notice an extra one in got; comparing
    // the counts first catches it.
    if (a.cells.size() != b.cells.size()) return where + " (its cell count)";
    for (const auto& c : a.cells) {
      auto it = cells.find(c.ref);
      if (it == cells.end() || !(*it->second == c)) return "cell " + c.ref + " of " + where;
    }
  }
  return std::nullopt;
}

}  // namespace

// Returns the new file's bytes and writes nothing itself. The model is patched to learn what the
// file should say, PatchCells edits the bytes, and the result is read again and held against the
// model. Failing at any step returns an error and no bytes.
Result<std::string> patchAndVerifyWorkbook(std::string_view hubBytes, const std::string& sheet,
                                           const std::vector<CellPatch>& patches, const ooxml::Caps& caps) {
  model::Workbook wb = TRY(ooxml::ReadWorkbook(hubBytes, caps));
  // Refused before any patching, so the out-of-profile findings after the edit can only come from
  // the edit.
  if (!wb.outside.empty()) {
    return Errorf("spreadsheet is read-only in Zedizedu due to out-of-profile features: {}", joinItems(wb.outside));
  }
  const model::Workbook before = wb;
  const std::set<std::string> touched = TRY(applyCellPatches(wb, sheet, patches));
  for (const auto& v : wb.Validate(model::VIP1Spreadsheet())) {
    // These rules stop the update wherever in the workbook they fire. A formula finding stops it
    // only on a patched cell: one at C7 of the target sheet matters if C7 is among the patches,
    // otherwise it is passed over.
    const bool blocking = v.rule == "sheets" || v.rule == "cells" || v.rule == "sheetName" || v.rule == "outside";
    // A patched formula may not call what the profile does not know: such
    // functions can send the sheet's data elsewhere once it reaches another
    // suite. Findings on cells the patch did not touch do not block.
    const bool patchedFormula = v.rule == "formula" && v.sheet == sheet && touched.count(v.ref);
    if (blocking || patchedFormula) return Errorf("profile validation failed: {}", v.String());
  }
  // The cells change in the file itself; nothing else of it is rewritten.
  std::vector<ooxml::CellEdit> edits;
  edits.reserve(patches.size());
  // The edits carry ref and formula as the caller spelled them, while the model holds the
  // canonical ref and the formula without its equals sign. The comparison below passes only if
  // PatchCells arrives at the same cells.
  for (const auto& p : patches) edits.push_back(ooxml::CellEdit{p.ref, p.value, p.formula, p.numberFormat});
  std::string out = TRY(ooxml::PatchCells(hubBytes, sheet, edits, caps));
  auto again = ooxml::ReadWorkbook(out, caps);
  if (!again) {
    return again.error().Wrap("workbook round-trip verification failed");
  }
  if (!again->outside.empty()) {
    return Errorf("workbook round-trip introduced out-of-profile features: {}", joinItems(again->outside));
  }
  // Every cell reads back as patched, and every other as it was; results
  // of formulas are left out, as the patch may have dropped them.
  if (auto diff = firstDifference(expectedAfterPatch(wb), expectedAfterPatch(*again))) {
    return Errorf("workbook round-trip verification failed: {} does not read back as patched", *diff);
  }
  return out;
}

std::vector<aitools::Tool> Tools(ToolsDeps deps) {
  // The handlers capture this pointer by value, so they share one set of dependencies that lives
  // as long as any of them does.
  auto d = std::make_shared<ToolsDeps>(std::move(deps));
  // Taken once, when the tools are built. Listing and reading get by without an engine; the sync,
  // update and resolve handlers dereference it.
  const ooxml::Caps caps = d->engine ? d->engine->caps() : ooxml::DefaultCaps;
  // Asked anew on each call, so switching the feature off also stops tools that were handed out
  // earlier. Without the hook the feature counts as on.
  auto enabled = [d]() -> Result<> {
    if (d->enabled && !d->enabled()) return Error(ErrCrossSuiteDisabled);
    return {};
  };
  // The hook answers by vault path and returns an error to withhold a document, or nothing to let
  // it through.
  auto withheld = [d](const Document& doc) -> Result<> {
    if (d->withheld) {
      if (auto e = d->withheld(doc.Path)) return *e;
    }
    return {};
  };

  // The last member of a Tool is true for list and read, and false for the three that sync, write
  // or resolve.
  std::vector<aitools::Tool> tools;
  tools.push_back(aitools::Tool{
      "list_cross_suite_documents",
      "List cross-suite documents (.docx, .xlsx, .pptx) registered in the open vault and their mirror sync states. "
      "Encrypted documents are omitted.",
      kListSchema,
      [d, enabled](const Context& ctx, std::string_view) -> Result<std::string> {
        TRY(enabled());
        const Registry reg = TRY(d->store->Load(ctx));
        std::vector<Json> out;
        for (const auto& id : reg.IDs()) {
          const Document& doc = reg.Documents.at(id);
          if (doc.Encrypted) continue;
          // A withheld document is left out silently, so that it does not fail the whole list.
          if (d->withheld && d->withheld(doc.Path)) continue;
          out.push_back(toolSummary(id, doc));
        }
        // Orders by path, byte by byte, so capitals sort before small letters. Being stable, the
        // sort keeps documents with equal paths in the order of IDs.
        std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
          return a["path"].get_ref<const std::string&>() < b["path"].get_ref<const std::string&>();
        });
        return aitools::MarshalResult(base::ArrayOf(out));
      },
      true});

  tools.push_back(aitools::Tool{
      "read_cross_suite_document",
      "Read the plain-text contents and profile status of a registered cross-suite document by its document_id "
      "(never a file path).",
      kDocSchema,
      [d, enabled, withheld, caps](const Context& ctx, std::string_view raw) -> Result<std::string> {
        TRY(enabled());
        const Args a = TRY(decodeArgs(raw));
        TRY(aitools::RequireFields({{"document_id", a.documentId}}));
        // Must come before HubPlainText, which would answer an encrypted document with empty text
        // instead of an error.
        const Document doc = TRY(loadUnencryptedDocument(ctx, *d->store, a.documentId));
        TRY(withheld(doc));
        const std::string text = TRY(HubPlainText(ctx, *d->vault, *d->store, a.documentId, caps));
        Json j = {{"id", a.documentId}, {"kind", doc.kind}, {"path", doc.Path}, {"state", doc.OverallState()}};
        base::SetIfNotEmpty(j, "outside", doc.Inventory);
        j["plainText"] = text;
        return aitools::MarshalResult(j);
      },
      true});

  tools.push_back(aitools::Tool{
      "sync_cross_suite_document",
      "Run a cross-suite sync pass for a registered document_id across its configured Google, Apple or Proton "
      "mirrors.",
      kDocSchema,
      [d, enabled](const Context& ctx, std::string_view raw) -> Result<std::string> {
        TRY(enabled());
        const Args a = TRY(decodeArgs(raw));
        TRY(aitools::RequireFields({{"document_id", a.documentId}}));
        // The record itself is not needed; the call is there to refuse an unknown or encrypted id
        // before the pass starts.
        TRY(loadUnencryptedDocument(ctx, *d->store, a.documentId));
        const PassResult r = TRY(d->engine->Pass(ctx, a.documentId));
        return aitools::MarshalResult(r);
      },
      false});

  tools.push_back(aitools::Tool{
      "update_spreadsheet_cells",
      "Update specific A1 cells in a cross-suite .xlsx spreadsheet identified by document_id, validate against "
      "VIP-1, and trigger a sync pass.",
      kUpdateSchema,
      [d, enabled, caps](const Context& ctx, std::string_view raw) -> Result<std::string> {
        TRY(enabled());
        const Args a = TRY(decodeArgs(raw));
        TRY(aitools::RequireFields({{"document_id", a.documentId}, {"sheet", a.sheet}}));
        if (a.cells.empty()) return Error("cells must contain at least one patch");
        {
          // No pass or write-back of this document runs between the read
          // and the write, and a change by anything else is refused.
          auto lock = LockDocument(*d->store, a.documentId);
          const Document doc = TRY(loadUnencryptedDocument(ctx, *d->store, a.documentId));
          if (doc.kind != kKindSpreadsheet) {
            return Errorf("document {} is a {}, not a spreadsheet", Quote(a.documentId), doc.kind);
          }
          const std::string bytes = TRY(d->vault->ReadFile(ctx, doc.Path));
          const std::string patched = TRY(patchAndVerifyWorkbook(bytes, a.sheet, a.cells, caps));
          const Fingerprint now = TRY(d->vault->Stat(ctx, doc.Path));
          // Compares content, not times: the hash of the bytes the patch started from against the
          // file as it is after patching. Rewriting the file with identical bytes in between does
          // no harm, while any other change refuses the write.
          if (now.Missing || now.Hash != "sha256:" + base::Sha256Hex(bytes)) {
            return Errorf("hub document {} changed concurrently on disk; reload before saving", Quote(a.documentId));
          }
          TRY(d->vault->WriteFileAtomic(ctx, doc.Path, patched));
        }
        // Stands outside the block because no pass of this document can run while its lock is
        // held. If the pass fails, its error is returned although the workbook has already been
        // written.
        const PassResult r = TRY(d->engine->Pass(ctx, a.documentId));
        // Counts patches, not distinct cells: two patches of B2 report 2.
        return aitools::MarshalResult(Json{{"pass", r}, {"updatedCells", a.cells.size()}});
      },
      false});

  tools.push_back(aitools::Tool{
      "resolve_cross_suite_conflict",
      "Resolve a cross-suite conflict on document_id by choosing the winning side (hub, google, apple or proton) "
      "while preserving kept conflict copies.",
      kResolveSchema,
      [d, enabled](const Context& ctx, std::string_view raw) -> Result<std::string> {
        TRY(enabled());
        const Args a = TRY(decodeArgs(raw));
        TRY(aitools::RequireFields({{"document_id", a.documentId}, {"winner", a.winner}}));
        // The winner is checked here as well as in the schema's enum, before the registry is
        // loaded. The hub needs its own test, as it is not a mirror side.
        if (a.winner != kSideHub && !IsMirrorSide(a.winner)) return Errorf("invalid winner side {}", Quote(a.winner));
        TRY(loadUnencryptedDocument(ctx, *d->store, a.documentId));
        TRY(d->engine->Resolve(ctx, a.documentId, a.winner));
        return aitools::MarshalResult(Json{{"resolved", a.documentId}, {"winner", a.winner}});
      },
      false});
  return tools;
}

}  // namespace zz::interchange
