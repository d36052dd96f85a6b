#include "internal/googledocs/model.h"

#include <cstring>

#include <re2/re2.h>

#include <fmt/format.h>

#include "base/text.h"
#include "internal/googledocs/repair.h"
#include "internal/jsonio/stream.h"

namespace zz::googledocs {

// ---- Package tables ----

const std::set<std::string_view> lockableKinds = {"equation",        "footnote",  "horizontalRule", "drawing",
                                                  "tableOfContents", "smartChip", "dateChip",       "pageBreak",
                                                  "columnBreak",     "autoText",  "suggestion",     "positionedImage"};
const std::set<std::string_view> segmentRequestKinds = {
    "insertText",           "insertInlineImage",      "updateTextStyle",
    "updateParagraphStyle", "createParagraphBullets", "createNamedRange"};
const std::map<std::string_view, std::string_view> bulletPresets = {{"bullet", "BULLET_DISC_CIRCLE_SQUARE"},
                                                                    {"number", "NUMBERED_DECIMAL_ALPHA_ROMAN"}};
const std::set<std::string_view> cellAlignments = {"CENTER", "END", "JUSTIFIED"};

namespace {

// The pattern is compiled once, on the first call, and shared after that. Initialising a
// function-local static is thread-safe in C++, so concurrent conversions can use it.
const RE2& codeLanguageRE() {
  static const RE2 re{std::string(codeLanguagePattern)};
  return re;
}

// ---- Decoding on demand ----
//
// Each decoder walks one JSON value into its record; keys it does not ask
// for are skipped without being decoded. The stream counts the objects and
// arrays entered, so the decoders' own recursion stays bounded.

using SV = jsonio::StreamValue;

// JSON null is treated like an absent key: the target keeps the value it already had. The scalar
// readers below follow the same rule, so defaults come from the record types.
void text(SV& v, std::string& out) {
  if (!v.IsNull()) out.assign(v.GetString());
}

void number(SV& v, double& out) {
  if (!v.IsNull()) out = v.GetNumber();
}

// Accepts whichever number form the parser reports, so an index written as 12 or as 12.0 gives 12
// either way. A fractional value is cut toward zero: 3.7 gives 3.
void integer(SV& v, std::int64_t& out) {
  if (v.IsNull()) return;
  SV::Number n = v.GetAnyNumber();
  switch (n.kind) {
    case SV::Kind::kInteger: out = n.integer; break;
    case SV::Kind::kUnsigned: out = static_cast<std::int64_t>(n.unsigned_); break;
    default: out = static_cast<std::int64_t>(n.real); break;
  }
}

void boolean(SV& v, bool& out) {
  if (!v.IsNull()) out = v.GetBool();
}

// A null object counts as one without members, so f is simply not called. Callers that must tell
// null from {} test IsNull themselves first.
template <class F>
void object(SV& v, F&& f) {
  if (!v.IsNull()) v.Members(f);
}

template <class F>
void array(SV& v, F&& f) {
  if (!v.IsNull()) v.Items(f);
}

// The slot is added before the element is read, so a null id still counts as an empty string. That
// matters because suggestions are recognised by whether these lists are empty, not by what they
// hold.
void texts(SV& v, std::vector<std::string>& out) {
  return array(v, [&](SV& el) {
    out.emplace_back();
    return text(el, out.back());
  });
}

// A unit that is not given stays as the record has it. Conversion reads an empty unit as points
// for font sizes and indents.
void dimension(SV& v, rawDimension& out) {
  return object(v, [&](std::string_view k, SV& val) {
    if (k == "magnitude") return number(val, out.magnitude);
    if (k == "unit") return text(val, out.unit);
  });
}

// {"color": {"rgbColor": {"red", "green", "blue"}}}
void color(SV& v, rawColor& out) {
  if (v.IsNull()) return;
  // Two flags separate the cases: present means a non-null colour object was there, hasRgb means
  // it also held an rgbColor. An empty object {} sets just the first, and optionalColorToHex then
  // yields no colour.
  out.present = true;
  return object(v, [&](std::string_view k, SV& c) {
    if (k != "color") return;
    return object(c, [&](std::string_view k2, SV& rgb) {
      if (k2 != "rgbColor" || rgb.IsNull()) return;
      out.hasRgb = true;
      // A channel left out of rgbColor keeps its default while hasRgb is already set, so a partial
      // colour is still a colour.
      return object(rgb, [&](std::string_view ch, SV& x) {
        if (ch == "red") return number(x, out.red);
        if (ch == "green") return number(x, out.green);
        if (ch == "blue") return number(x, out.blue);
      });
    });
  });
}

void textStyle(SV& v, rawTextStyle& s) {
  return object(v, [&](std::string_view k, SV& val) {
    if (k == "bold") return boolean(val, s.bold);
    if (k == "italic") return boolean(val, s.italic);
    if (k == "underline") return boolean(val, s.underline);
    if (k == "strikethrough") return boolean(val, s.strikethrough);
    if (k == "baselineOffset") return text(val, s.baselineOffset);
    if (k == "foregroundColor") return color(val, s.foregroundColor);
    if (k == "backgroundColor") return color(val, s.backgroundColor);
    if (k == "link") {
      if (val.IsNull()) return;
      // Set for any non-null link object, even one with no url key. In that case linkUrl stays
      // empty and toTextRun copies the empty string.
      s.hasLink = true;
      return object(val, [&](std::string_view lk, SV& u) {
        if (lk == "url") text(u, s.linkUrl);
      });
    }
    if (k == "weightedFontFamily") {
      return object(val, [&](std::string_view fk, SV& f) {
        if (fk == "fontFamily") text(f, s.fontFamily);
      });
    }
    if (k == "fontSize") return dimension(val, s.fontSize);
  });
}

// {"a": {"b": value}}: calls f with the value under key `inner` of the
// object v.
template <class F>
void under(SV& v, std::string_view inner, F&& f) {
  // A null or absent outer object, or an absent inner key, means f is not called. A null under the
  // inner key does reach f, so f has to cope with it, as the readers above do.
  object(v, [&](std::string_view k, SV& val) {
    if (k == inner) f(val);
  });
}

// Records which kind of element this is. Keys are not exclusive here; if several kinds were
// present, the order of tests in appendParagraphElement and lockedKindOf would decide.
void element(SV& v, rawParagraphElement& e) {
  return object(v, [&](std::string_view k, SV& val) {
    if (k == "textRun") {
      // Created before the value is looked at, so a null textRun still yields an empty run.
      // toTextRun later drops runs with empty content.
      e.textRun.emplace();
      auto& r = *e.textRun;
      return object(val, [&](std::string_view rk, SV& rv) {
        if (rk == "content") return text(rv, r.content);
        if (rk == "textStyle") return textStyle(rv, r.textStyle);
        if (rk == "suggestedInsertionIds") return texts(rv, r.suggestedInsertionIds);
        if (rk == "suggestedDeletionIds") return texts(rv, r.suggestedDeletionIds);
      });
    }
    if (k == "inlineObjectElement") {
      e.inlineObject = true;
      return under(val, "inlineObjectId", [&](SV& id) { return text(id, e.inlineObjectId); });
    }
    if (k == "person" || k == "richLink" || k == "dateElement") {
      // The chip record is allocated just for the three element kinds that use it, so ordinary
      // text elements carry no more than an empty pointer. Readers go through Chip(), which copes
      // with the pointer being null.
      if (!e.chip) e.chip = std::make_shared<rawChip>();
      rawChip& chip = *e.chip;
      if (k == "person") {
        e.person = true;
        return under(val, "personProperties", [&](SV& p) {
          return object(p, [&](std::string_view pk, SV& pv) {
            if (pk == "name") return text(pv, chip.personName);
            if (pk == "email") return text(pv, chip.personEmail);
          });
        });
      }
      if (k == "richLink") {
        e.richLink = true;
        return under(val, "richLinkProperties", [&](SV& p) {
          return object(p, [&](std::string_view pk, SV& pv) {
            if (pk == "title") return text(pv, chip.richLinkTitle);
            if (pk == "uri") return text(pv, chip.richLinkUri);
          });
        });
      }
      e.date = true;
      return under(val, "dateElementProperties", [&](SV& p) {
        return under(p, "displayText", [&](SV& t) { return text(t, chip.dateDisplayText); });
      });
    }
    // For these kinds the presence of the key is all that counts. Their values are skipped unread,
    // so a null value sets the flag as well.
    if (k == "equation") e.equation = true;
    if (k == "footnoteReference") e.footnoteReference = true;
    if (k == "horizontalRule") e.horizontalRule = true;
    if (k == "pageBreak") e.pageBreak = true;
    if (k == "columnBreak") e.columnBreak = true;
    if (k == "autoText") e.autoText = true;
  });
}

void paragraph(SV& v, rawParagraph& p) {
  return object(v, [&](std::string_view k, SV& val) {
    if (k == "elements") {
      // Most of the cost of growing a short vector lies in its first few reallocations; reserving
      // four slots avoids them for paragraphs with up to four elements.
      p.elements.reserve(4);
      return array(val, [&](SV& el) {
        p.elements.emplace_back();
        return element(el, p.elements.back());
      });
    }
    if (k == "paragraphStyle") {
      return object(val, [&](std::string_view sk, SV& sv) {
        if (sk == "namedStyleType") return text(sv, p.namedStyleType);
        if (sk == "alignment") return text(sv, p.alignment);
        if (sk == "lineSpacing") return number(sv, p.lineSpacing);
        if (sk == "indentStart") return dimension(sv, p.indentStart);
        // Just the width of each border is kept. toParagraph reads a left border as a block quote
        // and a bottom border as a possible horizontal rule.
        if (sk == "borderLeft") {
          return under(sv, "width", [&](SV& w) { return dimension(w, p.borderLeftWidth); });
        }
        if (sk == "borderBottom") {
          return under(sv, "width", [&](SV& w) { return dimension(w, p.borderBottomWidth); });
        }
      });
    }
    if (k == "bullet") {
      // A null bullet must leave the optional empty, because toParagraph takes an engaged bullet
      // as a sign that the paragraph may be a list item.
      if (val.IsNull()) return;
      p.bullet.emplace();
      return object(val, [&](std::string_view bk, SV& bv) {
        if (bk == "listId") return text(bv, p.bullet->listId);
        if (bk == "nestingLevel") return integer(bv, p.bullet->nestingLevel);
      });
    }
    if (k == "positionedObjectIds") return texts(val, p.positionedObjectIds);
  });
}

// Declared ahead because content and tables contain each other: a cell holds content, which can
// hold another table. The nesting check in decodeDocument limits how deep this recursion can go.
void content(SV& v, rawContent& out);

void table(SV& v, rawTable& t) {
  return under(v, "tableRows", [&](SV& rows) {
    return array(rows, [&](SV& row) {
      // The row is added before its cells are looked up, so a row without tableCells still takes
      // its place and later rows keep their positions.
      t.rows.emplace_back();
      return under(row, "tableCells", [&](SV& cells) {
        return array(cells, [&](SV& cell) {
          t.rows.back().emplace_back();
          // This reference stays valid while the cell is read, because a nested table is decoded
          // into its own rows and never grows this row.
          auto& c = t.rows.back().back();
          return object(cell, [&](std::string_view ck, SV& cv) {
            if (ck == "startIndex") return integer(cv, c.startIndex);
            if (ck == "content") return content(cv, c.content);
          });
        });
      });
    });
  });
}

void structural(SV& v, rawStructuralElement& s) {
  return object(v, [&](std::string_view k, SV& val) {
    if (k == "startIndex") return integer(val, s.startIndex);
    if (k == "endIndex") return integer(val, s.endIndex);
    if (k == "paragraph") {
      // The optional is engaged before decoding, so even a null paragraph counts as one, with no
      // elements. The same goes for table below.
      s.paragraph.emplace();
      return paragraph(val, *s.paragraph);
    }
    if (k == "table") {
      s.table.emplace();
      return table(val, *s.table);
    }
    // Only the fact is recorded. parseBody makes no block for a section break, while a table of
    // contents becomes a locked paragraph without its entries.
    if (k == "sectionBreak") s.sectionBreak = true;
    if (k == "tableOfContents") s.tableOfContents = true;
  });
}

// Each array item gets a record, including items that are neither paragraph nor table, so the raw
// list keeps the order and length of the JSON.
void content(SV& v, rawContent& out) {
  return array(v, [&](SV& el) {
    out.emplace_back();
    return structural(el, out.back());
  });
}

void headerFooters(SV& v, rawHeaderFooters& out) {
  return object(v, [&](std::string_view id, SV& hf) {
    // Creates the entry even if it has no content. Should the same id occur twice in the JSON, the
    // second content is appended to the first.
    auto& h = out[std::string(id)];
    return under(hf, "content", [&](SV& c) { return content(c, h.content); });
  });
}

void lists(SV& v, rawLists& out) {
  return object(v, [&](std::string_view id, SV& lv) {
    auto& l = out[std::string(id)];
    return under(lv, "listProperties", [&](SV& lp) {
      return under(lp, "nestingLevels", [&](SV& levels) {
        return array(levels, [&](SV& nl) {
          // A level's position in this vector is its nesting level, so a null or empty entry has
          // to keep its slot. toParagraph indexes the vector with the bullet's nestingLevel.
          l.nestingLevels.emplace_back();
          auto& n = l.nestingLevels.back();
          return object(nl, [&](std::string_view nk, SV& nv) {
            if (nk == "glyphType") return text(nv, n.glyphType);
            if (nk == "glyphSymbol") return text(nv, n.glyphSymbol);
          });
        });
      });
    });
  });
}

void inlineObjects(SV& v, rawInlineObjects& out) {
  return object(v, [&](std::string_view id, SV& ov) {
    auto& o = out[std::string(id)];
    return under(ov, "inlineObjectProperties", [&](SV& props) {
      return under(props, "embeddedObject", [&](SV& eo) {
        return object(eo, [&](std::string_view ek, SV& ev) {
          if (ek == "imageProperties") {
            // hasImageProperties is what tells an image from a drawing later on: lockedKindOf and
            // appendParagraphElement treat a known object without it as a drawing. A null value
            // must therefore not set it.
            if (ev.IsNull()) return;
            o.hasImageProperties = true;
            return object(ev, [&](std::string_view ik, SV& iv) {
              if (ik == "contentUri") return text(iv, o.contentUri);
              if (ik == "sourceUri") return text(iv, o.sourceUri);
            });
          }
          if (ek == "embeddedDrawingProperties") o.embeddedDrawing = true;
          if (ek == "size") {
            return object(ev, [&](std::string_view sk, SV& sv) {
              if (sk == "width") return dimension(sv, o.width);
              if (sk == "height") return dimension(sv, o.height);
            });
          }
        });
      });
    });
  });
}

void namedRanges(SV& v, rawNamedRangeMap& out) {
  return object(v, [&](std::string_view name, SV& nv) {
    // One name can cover several named ranges, and each of those several index spans, hence the
    // two nested lists. codeRanges goes by this map key, not by the inner name field.
    auto& nr = out[std::string(name)];
    return under(nv, "namedRanges", [&](SV& list) {
      return array(list, [&](SV& e) {
        nr.namedRanges.emplace_back();
        auto& r = nr.namedRanges.back();
        return object(e, [&](std::string_view ek, SV& ev) {
          if (ek == "name") return text(ev, r.name);
          if (ek == "ranges") {
            return array(ev, [&](SV& rg) {
              r.ranges.emplace_back();
              auto& x = r.ranges.back();
              return object(rg, [&](std::string_view rk, SV& rv) {
                if (rk == "startIndex") return integer(rv, x.startIndex);
                if (rk == "endIndex") return integer(rv, x.endIndex);
              });
            });
          }
        });
      });
    });
  });
}

// The keys a document and a document tab share.
template <class R>
void sharedKey(std::string_view k, SV& val, R& r, bool& handled) {
  // Assumed true at the start so that each branch can return at once; only a key that matches no
  // branch reaches the last line, which resets it. R needs just the same field names, which lets
  // documents and document tabs share this code.
  handled = true;
  if (k == "body") return under(val, "content", [&](SV& c) { return content(c, r.body); });
  if (k == "headers") return headerFooters(val, r.headers);
  if (k == "footers") return headerFooters(val, r.footers);
  if (k == "lists") return lists(val, r.lists);
  if (k == "inlineObjects") return inlineObjects(val, r.inlineObjects);
  if (k == "namedRanges") return namedRanges(val, r.namedRanges);
  handled = false;
}

void tab(SV& v, rawTab& t) {
  return object(v, [&](std::string_view k, SV& val) {
    if (k == "tabProperties") {
      auto& p = t.tabProperties;
      return object(val, [&](std::string_view pk, SV& pv) {
        if (pk == "tabId") return text(pv, p.tabId);
        if (pk == "title") return text(pv, p.title);
        if (pk == "index") return integer(pv, p.index);
        if (pk == "parentTabId") return text(pv, p.parentTabId);
        if (pk == "nestingLevel") return integer(pv, p.nestingLevel);
        if (pk == "iconEmoji") return text(pv, p.iconEmoji);
      });
    }
    if (k == "documentTab") {
      return object(val, [&](std::string_view dk, SV& dv) {
        bool handled = false;
        return sharedKey(dk, dv, t.documentTab, handled);
      });
    }
    if (k == "childTabs") {
      return array(val, [&](SV& c) {
        // The child is appended first and then decoded in place. Decoding it grows only its own
        // childTabs, so the reference to it stays valid through the recursion.
        t.childTabs.emplace_back();
        return tab(c, t.childTabs.back());
      });
    }
  });
}

// True when objects and arrays nest at most `limit` deep anywhere in the
// text, unknown keys included. Strings are skipped with memchr.
bool nestingWithin(std::string_view s, int limit) {
  // This is a plain scan, not a syntax check. Brackets inside strings must not count, so the loop
  // jumps over whole strings. With a limit of 2, "[[1]]" passes and "[[[" fails at the third
  // bracket.
  int depth = 0;
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    char c = *p++;
    if (c == '"') {
      for (;;) {
        const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        if (!q) return true;  // unterminated: the parser reports it
        // Counts the backslashes right before the quote. An even number means they escape each
        // other and the quote ends the string, as in "a\\"; an odd number, as in "a\"b", means the
        // quote is part of the text and the search goes on after it.
        const char* b = q;
        while (b > p && b[-1] == '\\') --b;
        p = q + 1;
        if ((q - b) % 2 == 0) break;  // not escaped
      }
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

// The depth check comes first because the decoders recurse along the JSON and some depth sits
// under keys they skip. Exceptions are turned into error results, and on failure no partly filled
// document is returned. The result owns its strings, so json need not outlive the call.
Result<rawDocument> decodeDocument(std::string_view json) {
  if (!nestingWithin(json, kMaxJsonDepth)) return Error(ErrNestedTooDeeply);
  rawDocument d;
  try {
    // The stream and a padded copy of the text are kept per thread: a fresh
    // multi-megabyte buffer per document costs its page faults every time.
    thread_local jsonio::Stream stream(kMaxJsonDepth);
    thread_local std::string buffer;
    // Reserving before assigning guarantees the spare bytes after the text, and assign then has no
    // need to reallocate. The capacity, not just the size, is passed to the stream. The buffer
    // keeps its largest size for the life of the thread.
    buffer.reserve(json.size() + jsonio::kPadding);
    buffer.assign(json);
    SV root =
        TRY_WRAP("google docs: cannot decode document", stream.Start(buffer.data(), buffer.size(), buffer.capacity()));
    TRY(jsonio::Decode("google docs: cannot decode document", [&] {
      object(root, [&](std::string_view k, SV& val) {
        if (k == "revisionId") return text(val, d.revisionId);
        if (k == "tabs") {
          return array(val, [&](SV& t) {
            d.tabs.emplace_back();
            tab(t, d.tabs.back());
          });
        }
        bool handled = false;
        sharedKey(k, val, d, handled);
      });
    }));
  } catch (const std::exception& ex) {
    return Errorf("google docs: cannot decode document: {}", ex.what());
  }
  return d;
}

// ---- Conversion ----

namespace {

// What a body is converted with: its content and the maps of the record it
// belongs to (a document, or one tab with the document's maps in place of
// its empty ones).
struct BodyView {
  // Pointers into a rawDocument, not copies, so a view must not outlive the document it was made
  // from.
  const rawContent* body;
  const rawLists* lists;
  const rawInlineObjects* inlineObjects;
  const rawNamedRangeMap* namedRanges;
};

BodyView viewOf(const rawDocument& d) { return {&d.body, &d.lists, &d.inlineObjects, &d.namedRanges}; }

// A half-open span: start belongs to it, end does not. parseBody relies on this, so that a
// paragraph beginning right where a code range ends is not marked as code.
struct codeRange {
  std::int64_t start, end;
  std::string language;
};

// The language is carried in the range's name, as whatever follows kCodeRangePrefix. A name counts
// only if that rest matches the language pattern in full, so other named ranges are passed over.
// Each span becomes its own entry with a copy of the language.
std::vector<codeRange> codeRanges(const rawNamedRangeMap& named) {
  std::vector<codeRange> out;
  for (const auto& [name, entries] : named) {
    if (!base::HasPrefix(name, kCodeRangePrefix)) continue;
    std::string lang = name.substr(kCodeRangePrefix.size());
    if (!RE2::FullMatch(lang, codeLanguageRE())) continue;
    for (const auto& nr : entries.namedRanges) {
      for (const auto& r : nr.ranges) out.push_back({r.startIndex, r.endIndex, lang});
    }
  }
  return out;
}

// Returns null both when there is no map and when the id is unknown. Callers test for null, so an
// unknown object is not mistaken for a drawing. The pointer leads into the map.
const rawInlineObject* findObject(const rawInlineObjects* objs, const std::string& id) {
  if (!objs) return nullptr;
  auto it = objs->find(id);
  return it == objs->end() ? nullptr : &it->second;
}

// Gives the first kind found that the block model cannot express, or an empty string if there is
// none. Positioned images are tested before the elements; after that element order decides, so a
// footnote ahead of an equation reports "footnote". Each kind returned here is also in
// lockableKinds, and a new one needs adding there, or parseBody will turn targetedEditOK off.
std::string lockedKindOf(const rawInlineObjects* objs, const rawParagraph& p) {
  if (!p.positionedObjectIds.empty()) return "positionedImage";
  for (const auto& e : p.elements) {
    if (e.equation) return "equation";
    if (e.footnoteReference) return "footnote";
    if (e.horizontalRule) return "horizontalRule";
    if (e.inlineObject) {
      const auto* o = findObject(objs, e.inlineObjectId);
      // An inline image with image properties does not lock its paragraph, since it can be held as
      // a run. An id that is not in the map does not lock it either.
      if (o && !o->hasImageProperties) return "drawing";
    }
    if (e.person || e.richLink) return "smartChip";
    if (e.date) return "dateChip";
    if (e.pageBreak) return "pageBreak";
    if (e.columnBreak) return "columnBreak";
    if (e.autoText) return "autoText";
    if (e.textRun && (!e.textRun->suggestedInsertionIds.empty() || !e.textRun->suggestedDeletionIds.empty())) {
      return "suggestion";
    }
  }
  return "";
}

// Stricter than the paragraph test: a nested table or an inline object also locks the cell. The
// content is walked in order and the first hit wins, so a footnote in the first paragraph hides a
// nested table after it.
std::string cellKindOf(const rawInlineObjects* objs, const rawContent& cell) {
  for (const auto& el : cell) {
    if (el.table) return "nestedTable";
    if (!el.paragraph) continue;
    auto k = lockedKindOf(objs, *el.paragraph);
    if (!k.empty()) return k;
    for (const auto& e : el.paragraph->elements) {
      // Reached for images, and also for object ids that the map does not know, because
      // lockedKindOf has already reported drawings.
      if (e.inlineObject) return "image";
      if (e.person || e.richLink) return "smartChip";
    }
  }
  return "";
}

// Gives nothing when the run is empty or when cleaning removes all of its text, as with a run
// holding only U+FFFC. Cleaning runs after the repair, so it also covers characters that the
// repair puts out.
std::optional<TextRun> toTextRun(const rawTextRun& r) {
  if (r.content.empty()) return std::nullopt;
  TextRun out;
  out.Text = sanitizeDocRunText(RepairMojibake(r.content));  // one copy of the content
  if (out.Text.empty()) return std::nullopt;
  const auto& s = r.textStyle;
  out.Bold = s.bold;
  out.Italic = s.italic;
  out.Underline = s.underline;
  out.Strikethrough = s.strikethrough;
  // Other values are not copied, so readers of the model see just these two or an empty string.
  if (s.baselineOffset == "SUPERSCRIPT" || s.baselineOffset == "SUBSCRIPT") out.BaselineOffset = s.baselineOffset;
  out.ForegroundColor = optionalColorToHex(s.foregroundColor);
  out.BackgroundColor = optionalColorToHex(s.backgroundColor);
  if (s.hasLink) out.Link = s.linkUrl;
  // An exact match on this font name is how code is recognised. The font is then expressed by the
  // flag alone and FontFamily stays empty, so a reader must check Code before concluding that no
  // font was set.
  if (s.fontFamily == "Courier New") {
    out.Code = true;
  } else {
    out.FontFamily = s.fontFamily;
  }
  // Sizes in any unit other than points are ignored rather than converted.
  if (s.fontSize.magnitude > 0 && (s.fontSize.unit.empty() || s.fontSize.unit == "PT")) {
    out.FontSizePt = s.fontSize.magnitude;
  }
  return out;
}

// Adds at most one run for the element and notes its kind in unsupported if the model cannot
// express it. The branches are exclusive and tested in order. Suggested text is both marked and
// kept as a run, chips leave readable text behind, and breaks, equations and footnotes leave only
// the mark.
void appendParagraphElement(const rawParagraphElement& e, const BodyView& v, unsupportedSet& unsupported,
                            std::vector<TextRun>& runs) {
  if (e.textRun) {
    if (!e.textRun->suggestedInsertionIds.empty() || !e.textRun->suggestedDeletionIds.empty()) {
      unsupported.insert("suggestion");
    }
    if (auto r = toTextRun(*e.textRun)) runs.push_back(std::move(*r));
  } else if (e.inlineObject) {
    const auto* o = findObject(v.inlineObjects, e.inlineObjectId);
    if (o && o->hasImageProperties) {
      TextRun r;
      // An image run has no text. Code that looks for visible content must therefore test Image as
      // well, as toParagraph does.
      r.Image = InlineImage{e.inlineObjectId, o->contentUri, o->sourceUri, o->width.magnitude, o->height.magnitude};
      runs.push_back(std::move(r));
    } else if (o) {
      // Reached only for a known object without image properties. An unknown id adds neither a run
      // nor a mark.
      unsupported.insert("drawing");
    }
  } else if (e.person) {
    unsupported.insert("smartChip");
    TextRun r;
    const rawChip& chip = e.Chip();
    std::string name = RepairMojibake(chip.personName);
    // The address takes the place of an empty name, so a chip with only an address still shows as
    // "@" plus that address.
    r.Text = "@" + (name.empty() ? chip.personEmail : name);
    if (!chip.personEmail.empty()) r.Link = "mailto:" + chip.personEmail;
    runs.push_back(std::move(r));
  } else if (e.richLink) {
    unsupported.insert("smartChip");
    TextRun r;
    const rawChip& chip = e.Chip();
    std::string title = RepairMojibake(chip.richLinkTitle);
    r.Text = title.empty() ? chip.richLinkUri : title;
    r.Link = chip.richLinkUri;
    runs.push_back(std::move(r));
  } else if (e.date) {
    unsupported.insert("dateChip");
    // A date without display text adds no run, but its kind has been marked already.
    if (!e.Chip().dateDisplayText.empty()) {
      TextRun r;
      r.Text = e.Chip().dateDisplayText;
      runs.push_back(std::move(r));
    }
  } else if (e.pageBreak) {
    unsupported.insert("pageBreak");
  } else if (e.columnBreak) {
    unsupported.insert("columnBreak");
  } else if (e.autoText) {
    unsupported.insert("autoText");
  } else if (e.equation) {
    unsupported.insert("equation");
  } else if (e.footnoteReference) {
    unsupported.insert("footnote");
  } else if (e.horizontalRule) {
    unsupported.insert("horizontalRule");
  }
}

Paragraph toParagraph(const rawParagraph& p, unsupportedSet& unsupported, const BodyView& v) {
  Paragraph out;
  // A bullet makes a list item only if its list is known and has levels to read the glyph from.
  // Otherwise the paragraph stays an ordinary one.
  if (p.bullet && v.lists) {
    auto it = v.lists->find(p.bullet->listId);
    if (it != v.lists->end() && !it->second.nestingLevels.empty()) {
      const auto& levels = it->second.nestingLevels;
      // The level is clamped to 0 to 8 before it is used as an index, so a negative or huge value
      // cannot leave the range. If the list defines fewer levels, the glyph of the first is used
      // while the level is kept: level 5 in a list of three levels gives ListLevel 5 with the
      // glyph of level 0.
      int level = static_cast<int>(std::clamp<std::int64_t>(p.bullet->nestingLevel, 0, 8));
      const auto& glyph = static_cast<std::size_t>(level) < levels.size() ? levels[level] : levels[0];
      // Only whether glyphType is empty decides: any value means a numbered list, and a list
      // described by a glyph symbol alone is a bullet list.
      out.ListType = glyph.glyphType.empty() ? "bullet" : "number";
      out.ListLevel = level;
    }
  }
  out.Blockquote = p.borderLeftWidth.magnitude > 0;
  if (p.indentStart.magnitude > 0 && (p.indentStart.unit.empty() || p.indentStart.unit == "PT")) {
    out.IndentStartPt = p.indentStart.magnitude;
    // A quote's indent includes 18 points for the quote itself, so just the rest is reported: 54
    // becomes 36 and 18 becomes 0. A quote indented by less than 18 keeps its value.
    if (out.Blockquote && out.IndentStartPt >= 18) out.IndentStartPt -= 18;
    if (out.IndentStartPt <= 0) out.IndentStartPt = 0;
  }
  out.Style = p.namedStyleType;
  out.Alignment = p.alignment;
  out.LineSpacing = p.lineSpacing;
  if (!p.positionedObjectIds.empty()) unsupported.insert("positionedImage");
  out.Runs.reserve(p.elements.size());
  for (const auto& e : p.elements) appendParagraphElement(e, v, unsupported, out.Runs);
  // A horizontal rule is recognised as a paragraph with a bottom border and nothing visible in it.
  // If its one run is "\n" the paragraph becomes a rule and the run is dropped; with "Title\n" it
  // stays text. Quotes and list items are excluded, as is a paragraph with an image. This must
  // follow the loop that fills Runs.
  if (!out.Blockquote && out.ListType.empty() && p.borderBottomWidth.magnitude > 0) {
    bool blank = true;
    for (const auto& r : out.Runs) {
      if (r.Image || !base::TrimSpace(r.Text).empty()) blank = false;
    }
    if (blank) {
      out.HorizontalRule = true;
      out.Runs.clear();
    }
  }
  return out;
}

// Empty rows and cells are kept, so positions match the source table. Paragraphs in cells get
// neither document indexes nor a code language here.
Table toTargetedTable(const rawTable& t, unsupportedSet& unsupported, const BodyView& v) {
  Table out;
  for (const auto& row : t.rows) {
    auto& r = out.Rows.emplace_back();
    for (const auto& cell : row) {
      TableCell c;
      for (const auto& el : cell.content) {
        if (el.paragraph) {
          c.Paragraphs.push_back(toParagraph(*el.paragraph, unsupported, v));
          // Locks are worked out twice: here for one paragraph, and below for the whole cell,
          // which an image or a nested table also locks.
          c.Paragraphs.back().Locked = lockedKindOf(v.inlineObjects, *el.paragraph);
        } else if (el.table) {
          // The inner table's text is not converted. As "nestedTable" is not in lockableKinds, a
          // single one turns targetedEditOK off for the whole body.
          unsupported.insert("nestedTable");
        }
      }
      c.Locked = cellKindOf(v.inlineObjects, cell.content);
      r.push_back(std::move(c));
    }
  }
  return out;
}

// Shared by documents without tabs, by top-level bodies and by each tab. The unsupported kinds of
// all paragraphs and tables gather in one set, and the edit flag is worked out from it at the end.
ParsedBody parseBody(const BodyView& v) {
  ParsedBody out;
  unsupportedSet unsupported;
  auto ranges = codeRanges(*v.namedRanges);
  out.blocks.reserve(v.body->size());
  for (const auto& el : *v.body) {
    if (el.paragraph) {
      Block b;
      b.Paragraph = toParagraph(*el.paragraph, unsupported, v);
      auto& p = *b.Paragraph;
      for (const auto& r : ranges) {
        // Only the paragraph's start decides. For a range of 10 to 20, paragraphs starting at 10
        // or 19 are code and one starting at 20 is not. If ranges overlap, the first in the list
        // wins.
        if (r.start <= el.startIndex && el.startIndex < r.end) {
          p.CodeLanguage = r.language;
          break;
        }
      }
      p.StartIndex = el.startIndex;
      p.EndIndex = el.endIndex;
      p.Locked = lockedKindOf(v.inlineObjects, *el.paragraph);
      out.blocks.push_back(std::move(b));
    } else if (el.table) {
      Block b;
      b.Table = toTargetedTable(*el.table, unsupported, v);
      b.Table->StartIndex = el.startIndex;
      b.Table->EndIndex = el.endIndex;
      out.blocks.push_back(std::move(b));
    } else if (el.tableOfContents) {
      // A table of contents becomes an empty, locked paragraph that keeps its start and end, so
      // the span it takes up is still accounted for in the block list.
      unsupported.insert("tableOfContents");
      Block b;
      b.Paragraph.emplace();
      b.Paragraph->Style = "NORMAL_TEXT";
      b.Paragraph->StartIndex = el.startIndex;
      b.Paragraph->EndIndex = el.endIndex;
      b.Paragraph->Locked = "tableOfContents";
      out.blocks.push_back(std::move(b));
    }
  }
  out.unsupported = sorted(unsupported);
  // True only if something unsupported was found and all of it can be locked. An empty list gives
  // false, {"footnote"} gives true, and {"footnote", "nestedTable"} gives false. A false flag
  // therefore has to be read together with the unsupported list.
  out.targetedEditOK = !out.unsupported.empty();
  for (const auto& k : out.unsupported) {
    if (!lockableKinds.count(k)) out.targetedEditOK = false;
  }
  return out;
}

// Flattens the tab tree depth first: a tab is followed by its children, then by its next sibling.
// The hierarchy survives in ParentTabID and NestingLevel. Tabs below kMaxTabDepth are left out
// without an error.
void collectTabs(const std::vector<rawTab>& tabs, const rawDocument& d, int depth, std::vector<DocTab>& out) {
  if (depth > kMaxTabDepth) return;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const rawTab& t = tabs[i];
    const rawDocumentTab& dt = t.documentTab;
    // Each map falls back on its own, so a tab with its own lists but no inline objects uses its
    // lists and the document's objects. The body has no fallback: an empty tab stays empty.
    BodyView v{&dt.body, dt.lists.empty() ? &d.lists : &dt.lists,
               dt.inlineObjects.empty() ? &d.inlineObjects : &dt.inlineObjects,
               dt.namedRanges.empty() ? &d.namedRanges : &dt.namedRanges};
    ParsedBody body = parseBody(v);
    DocTab tab;
    tab.Title = RepairMojibake(t.tabProperties.title);
    if (tab.Title.empty()) tab.Title = fmt::format("Tab {}", i + 1);
    tab.ID = t.tabProperties.tabId.empty() ? fmt::format("t.{}", i) : t.tabProperties.tabId;
    tab.Index = t.tabProperties.index;
    tab.ParentTabID = t.tabProperties.parentTabId;
    tab.NestingLevel = t.tabProperties.nestingLevel;
    tab.IconEmoji = t.tabProperties.iconEmoji;
    // Must be counted before the next line moves the blocks away.
    tab.EnlargedParagraphs = static_cast<int>(enlargedParagraphs(body.blocks).size());
    tab.Blocks = std::move(body.blocks);
    tab.Unsupported = std::move(body.unsupported);
    tab.TargetedEditOK = body.targetedEditOK;
    out.push_back(std::move(tab));
    if (!t.childTabs.empty()) collectTabs(t.childTabs, d, depth + 1, out);
  }
}

void writeParagraphText(const Paragraph& p, std::string& out) {
  if (!p.ListType.empty()) out += "- ";
  // Remembers the last run that has text, because an image run at the end would otherwise hide a
  // newline already written. A paragraph thus ends in exactly one added or existing line break:
  // "a\n" stays as it is, "a" gains one, and an empty paragraph gives "\n".
  const std::string* last = nullptr;
  for (const auto& r : p.Runs) {
    out += r.Text;
    if (!r.Text.empty()) last = &r.Text;
  }
  if (!last || last->back() != '\n') out += "\n";
}

// Writes one line per row, with " | " between cells. The line breaks at the end of a cell are
// removed first, so cells "a\n" and "b\n" give "a | b"; breaks between paragraphs inside a cell
// remain.
void writeTableText(const Table& t, std::string& out) {
  for (const auto& row : t.Rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out += " | ";
      std::string cell;
      for (const auto& p : row[i].Paragraphs) writeParagraphText(p, cell);
      while (!cell.empty() && cell.back() == '\n') cell.pop_back();
      out += cell;
    }
    out += "\n";
  }
}

}  // namespace

std::vector<std::string> sorted(const unsupportedSet& s) { return {s.begin(), s.end()}; }

ParsedBody parseBodyTargeted(const rawDocument& d) { return parseBody(viewOf(d)); }

// Fills both Blocks and Tabs, so callers can read either. The body is parsed even when there are
// tabs, because its being empty is what decides where Blocks comes from.
Document toDocument(const rawDocument& d) {
  Document doc;
  ParsedBody body = parseBodyTargeted(d);
  doc.RevisionID = d.revisionId;
  if (!d.tabs.empty()) {
    collectTabs(d.tabs, d, 0, doc.Tabs);
    // Content that lives only in tabs leaves the top level empty, and then the first tab also
    // serves as the document's own content. It is copied, as the tab must keep its blocks. Any
    // top-level block or unsupported kind prevents this.
    if (body.blocks.empty() && body.unsupported.empty() && !doc.Tabs.empty()) {
      doc.Blocks = doc.Tabs[0].Blocks;
      doc.Unsupported = doc.Tabs[0].Unsupported;
      doc.TargetedEditOK = doc.Tabs[0].TargetedEditOK;
    } else {
      doc.Blocks = std::move(body.blocks);
      doc.Unsupported = std::move(body.unsupported);
      doc.TargetedEditOK = body.targetedEditOK;
    }
    return doc;
  }
  // A document without tabs gets one made from its body, so code that walks Tabs needs no special
  // case. The blocks are counted and copied here before they are moved into the document below.
  DocTab tab;
  tab.ID = "t.0";
  tab.Title = "Tab 1";
  tab.EnlargedParagraphs = static_cast<int>(enlargedParagraphs(body.blocks).size());
  tab.Blocks = body.blocks;
  tab.Unsupported = body.unsupported;
  tab.TargetedEditOK = body.targetedEditOK;
  doc.Blocks = std::move(body.blocks);
  doc.Unsupported = std::move(body.unsupported);
  doc.TargetedEditOK = body.targetedEditOK;
  doc.Tabs.push_back(std::move(tab));
  return doc;
}

namespace {
// Visits tabs in the same order and to the same depth as collectTabs, and returns the first match.
// It compares the id as the JSON gave it. The pointer leads into the tabs passed in.
const rawTab* searchTab(const std::vector<rawTab>& tabs, std::string_view id, int depth) {
  if (depth > kMaxTabDepth) return nullptr;
  for (const auto& t : tabs) {
    if (t.tabProperties.tabId == id) return &t;
    if (const rawTab* c = searchTab(t.childTabs, id, depth + 1)) return c;
  }
  return nullptr;
}
}  // namespace

// Without tabs, tabId is not looked at and the document's own content is returned. An unknown id
// gives a default TabContent, so callers must check before following its pointers. Unlike
// collectTabs, this returns the tab's own maps even when they are empty.
TabContent findTab(const rawDocument& d, std::string_view tabId) {
  if (d.tabs.empty()) {
    return {&d.body, &d.headers, &d.footers, &d.lists, &d.inlineObjects, &d.namedRanges, true};
  }
  const rawTab* t = searchTab(d.tabs, tabId, 0);
  if (!t) return {};
  const auto& dt = t->documentTab;
  return {&dt.body, &dt.headers, &dt.footers, &dt.lists, &dt.inlineObjects, &dt.namedRanges, true};
}

// Object ids are looked up in the document's own map, not in that of a tab.
std::string paragraphLockedKind(const rawDocument& d, const rawParagraph& p) {
  return lockedKindOf(&d.inlineObjects, p);
}

std::string cellLockedKind(const rawDocument& d, const rawContent& cell) { return cellKindOf(&d.inlineObjects, cell); }

// All headers come first, then all footers. Only paragraphs are written, so text in tables is left
// out. Conversion demands a set for unsupported kinds, and here its contents are dropped.
std::string headerFooterText(const rawDocument& d) {
  std::string out;
  unsupportedSet ignored;
  BodyView v = viewOf(d);
  for (const auto* group : {&d.headers, &d.footers}) {
    for (const auto& [id, hf] : *group) {
      for (const auto& el : hf.content) {
        if (el.paragraph) writeParagraphText(toParagraph(*el.paragraph, ignored, v), out);
      }
    }
  }
  return out;
}

// Covers Blocks only. Text of further tabs is not included.
std::string Document::PlainText() const {
  std::string out;
  for (const auto& b : Blocks) {
    if (b.Paragraph) writeParagraphText(*b.Paragraph, out);
    if (b.Table) writeTableText(*b.Table, out);
  }
  return out;
}

// The pointers lead into Blocks and are valid only until Blocks is changed or destroyed.
// Paragraphs inside tables are not listed.
std::vector<const Paragraph*> Document::Paragraphs() const {
  std::vector<const Paragraph*> out;
  for (const auto& b : Blocks) {
    if (b.Paragraph) out.push_back(&*b.Paragraph);
  }
  return out;
}

std::string optionalColorToHex(const rawColor& c) {
  if (!c.present || !c.hasRgb) return "";
  // Clamps to 0 to 1, then rounds to the nearest of 256 steps: 0.5 gives 127.5 + 0.5 = 128, which
  // is 80 in hex. Red 1, green 0.5 and blue 0 make "#ff8000".
  auto channel = [](double x) {
    if (x < 0) return 0;
    if (x > 1) return 255;
    return static_cast<int>(x * 255 + 0.5);
  };
  return fmt::format("#{:02x}{:02x}{:02x}", channel(c.red), channel(c.green), channel(c.blue));
}

namespace {
// True for a character that sanitizeDocRunText changes or drops.
bool needsCleaning(std::string_view s) {
  // Lets ordinary text through without building a second string. The tests must stay in step with
  // sanitizeDocRunText: a character handled there but not noticed here would remain in a string
  // that is otherwise fine.
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) return true;
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::int32_t r = base::DecodeRune(s, i, len);
    // Only bytes from 0x80 up get here, so the low bound picks out the control characters U+0080
    // to U+009F. A negative value means the bytes are not valid UTF-8.
    if (r < 0 || r <= 0x9F || (r >= 0xE000 && r <= 0xF8FF) || r == 0xFEFF || r == 0xFFFC || r == 0xFFFE ||
        r == 0xFFFF) {
      return true;
    }
    i += len;
  }
  return false;
}
}  // namespace

std::string sanitizeDocRunText(std::string s) {
  if (!needsCleaning(s)) return s;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // Printable ASCII is copied without decoding.
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(s[i++]);
      continue;
    }
    // Must come before the general control branch, which would drop the character. "\r\n" is taken
    // as one break, so "a\r\nb" becomes "a\nb", and a lone "\r" becomes "\n" too.
    if (b == '\r') {
      out.push_back('\n');
      i += (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (b < 0x80) {
      if (b == '\t' || b == '\n') {
        out.push_back(static_cast<char>(b));
      } else if (b == 0x0B || b == 0x0C) {
        out.push_back(' ');
      }
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::int32_t r = base::DecodeRune(s, i, len);
    // Drops the remaining controls, private-use characters, the byte order mark, the object
    // replacement character and two noncharacters.
    bool drop = (r >= 0x7F && r <= 0x9F) || (r >= 0xE000 && r <= 0xF8FF) || r == 0xFEFF || r == 0xFFFC || r == 0xFFFE ||
                r == 0xFFFF;
    if (r < 0) {
      out.append("\xEF\xBF\xBD");  // an invalid byte reads as U+FFFD
    } else if (!drop) {
      out.append(s, i, len);
    }
    // Runs for dropped and invalid input as well. len starts at 0, so the loop moves on only
    // because DecodeRune sets it.
    i += len;
  }
  return out;
}

const rawChip& rawParagraphElement::Chip() const {
  // One shared empty record answers for elements without a chip, so callers can read its fields
  // without a null check.
  static const rawChip kNone;
  return chip ? *chip : kNone;
}

// ---- JSON of the block model ----

void to_json(Json& j, const InlineImage& v) {
  // Starts from an object rather than null, so an image with no details is written as {}. Empty
  // strings and zeros are left out, and from_json puts the same defaults back.
  j = Json::object();
  base::SetIfNotEmpty(j, "objectId", v.ObjectID);
  base::SetIfNotEmpty(j, "contentUri", v.ContentURI);
  base::SetIfNotEmpty(j, "sourceUri", v.SourceURI);
  if (v.WidthPt != 0) j["widthPt"] = v.WidthPt;
  if (v.HeightPt != 0) j["heightPt"] = v.HeightPt;
}

void to_json(Json& j, const TextRun& v) {
  // The text is written even when empty, unlike the optional keys after it.
  j = Json{{"text", v.Text}};
  if (v.Bold) j["bold"] = true;
  if (v.Italic) j["italic"] = true;
  if (v.Underline) j["underline"] = true;
  if (v.Strikethrough) j["strikethrough"] = true;
  base::SetIfNotEmpty(j, "baselineOffset", v.BaselineOffset);
  base::SetIfNotEmpty(j, "foregroundColor", v.ForegroundColor);
  base::SetIfNotEmpty(j, "backgroundColor", v.BackgroundColor);
  base::SetIfNotEmpty(j, "link", v.Link);
  if (v.Code) j["code"] = true;
  base::SetIfNotEmpty(j, "fontFamily", v.FontFamily);
  if (v.FontSizePt != 0) j["fontSizePt"] = v.FontSizePt;
  if (v.Image) j["image"] = *v.Image;
}

void to_json(Json& j, const Paragraph& v) {
  j = Json{{"style", v.Style}};
  base::SetIfNotEmpty(j, "listType", v.ListType);
  // Level 0 is left out, so a top-level list item is known by its listType alone.
  if (v.ListLevel != 0) j["listLevel"] = v.ListLevel;
  j["runs"] = base::ArrayOf(v.Runs);
  base::SetIfNotEmpty(j, "codeLanguage", v.CodeLanguage);
  base::SetIfNotEmpty(j, "alignment", v.Alignment);
  if (v.LineSpacing != 0) j["lineSpacing"] = v.LineSpacing;
  if (v.IndentStartPt != 0) j["indentStartPt"] = v.IndentStartPt;
  if (v.Blockquote) j["blockquote"] = true;
  if (v.HorizontalRule) j["horizontalRule"] = true;
  if (v.StartIndex != 0) j["startIndex"] = v.StartIndex;
  if (v.EndIndex != 0) j["endIndex"] = v.EndIndex;
  base::SetIfNotEmpty(j, "locked", v.Locked);
}

void from_json(const Json& j, InlineImage& v) {
  // Resets first, so nothing survives from an earlier use of v. Input that is not an object gives
  // the default value instead of an error.
  v = InlineImage{};
  if (!j.is_object()) return;
  v.ObjectID = j.value("objectId", "");
  v.ContentURI = j.value("contentUri", "");
  v.SourceURI = j.value("sourceUri", "");
  // The type of the default sets the type that is read: with 0 instead of 0.0 a width of 12.5
  // would be read as the integer 12.
  v.WidthPt = j.value("widthPt", 0.0);
  v.HeightPt = j.value("heightPt", 0.0);
}

void from_json(const Json& j, TextRun& v) {
  v = TextRun{};
  if (!j.is_object()) return;
  v.Text = j.value("text", "");
  v.Bold = j.value("bold", false);
  v.Italic = j.value("italic", false);
  v.Underline = j.value("underline", false);
  v.Strikethrough = j.value("strikethrough", false);
  v.BaselineOffset = j.value("baselineOffset", "");
  v.ForegroundColor = j.value("foregroundColor", "");
  v.BackgroundColor = j.value("backgroundColor", "");
  v.Link = j.value("link", "");
  v.Code = j.value("code", false);
  v.FontFamily = j.value("fontFamily", "");
  v.FontSizePt = j.value("fontSizePt", 0.0);
  // Null is accepted as "no image", so the optional stays empty.
  if (auto it = j.find("image"); it != j.end() && !it->is_null()) v.Image = it->get<InlineImage>();
}

void from_json(const Json& j, Paragraph& v) {
  v = Paragraph{};
  if (!j.is_object()) return;
  v.Style = j.value("style", "");
  v.ListType = j.value("listType", "");
  v.ListLevel = j.value("listLevel", 0);
  if (auto it = j.find("runs"); it != j.end() && !it->is_null()) v.Runs = it->get<std::vector<TextRun>>();
  v.CodeLanguage = j.value("codeLanguage", "");
  v.Alignment = j.value("alignment", "");
  v.LineSpacing = j.value("lineSpacing", 0.0);
  v.IndentStartPt = j.value("indentStartPt", 0.0);
  v.Blockquote = j.value("blockquote", false);
  v.HorizontalRule = j.value("horizontalRule", false);
  // The default is spelled as a 64-bit value because a plain 0 would read the index as int.
  v.StartIndex = j.value("startIndex", std::int64_t{0});
  v.EndIndex = j.value("endIndex", std::int64_t{0});
  v.Locked = j.value("locked", "");
}

void to_json(Json& j, const TableCell& v) {
  j = Json{{"paragraphs", base::ArrayOf(v.Paragraphs)}};
  base::SetIfNotEmpty(j, "locked", v.Locked);
}

void to_json(Json& j, const Table& v) {
  // Made as an array up front, so a table without rows is written as [] and not as null.
  Json rows = Json::array();
  for (const auto& r : v.Rows) rows.push_back(base::ArrayOf(r));
  j = Json{{"rows", rows}};
  if (v.StartIndex != 0) j["startIndex"] = v.StartIndex;
  if (v.EndIndex != 0) j["endIndex"] = v.EndIndex;
}

void to_json(Json& j, const Block& v) {
  // parseBody fills exactly one of the two, so the key that is present tells a reader which kind
  // of block this is.
  j = Json::object();
  if (v.Paragraph) j["paragraph"] = *v.Paragraph;
  if (v.Table) j["table"] = *v.Table;
}

void to_json(Json& j, const DocTab& v) {
  j = Json{{"id", v.ID}, {"title", v.Title}, {"index", v.Index}};
  base::SetIfNotEmpty(j, "parentTabId", v.ParentTabID);
  if (v.NestingLevel != 0) j["nestingLevel"] = v.NestingLevel;
  base::SetIfNotEmpty(j, "iconEmoji", v.IconEmoji);
  j["blocks"] = base::ArrayOf(v.Blocks);
  base::SetIfNotEmpty(j, "unsupported", v.Unsupported);
  // Written only when true. An absent key has to be read as false, here and in the document.
  if (v.TargetedEditOK) j["targetedEditOk"] = true;
  if (v.EnlargedParagraphs != 0) j["enlargedParagraphs"] = v.EnlargedParagraphs;
}

void to_json(Json& j, const Document& v) {
  // When the first tab supplied the document's content, its blocks appear twice in the output:
  // here and under "tabs".
  j = Json{{"blocks", base::ArrayOf(v.Blocks)}};
  base::SetIfNotEmpty(j, "unsupported", v.Unsupported);
  base::SetIfNotEmpty(j, "revisionId", v.RevisionID);
  if (v.TargetedEditOK) j["targetedEditOk"] = true;
  base::SetIfNotEmpty(j, "tabs", v.Tabs);
}

}  // namespace zz::googledocs
