#pragma once
// What the PPTX reader and writer share.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/interchange/model/model.h"
#include "internal/interchange/ooxml/common.h"
#include "internal/interchange/ooxml/package.h"

namespace zz::interchange::ooxml {

inline constexpr std::string_view kRelTypeSlide =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide";
inline constexpr std::string_view kRelTypeSlideLayout =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideLayout";
inline constexpr std::string_view kRelTypeSlideMaster =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideMaster";
inline constexpr std::string_view kRelTypeNotesSlide =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/notesSlide";
inline constexpr std::string_view kRelTypeNotesMaster =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/notesMaster";
inline constexpr std::string_view kRelTypeTheme =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme";

struct PresentationInfo {
  model::SlideSize size;
  bool sized = false;  // the file states a positive size
  std::vector<std::string> slideParts;
};

Result<PresentationInfo> parsePresentationRoot(const Package& pkg, const pkgRelationships& rels);

// Where a slide of a read stands in its part, for a write-back to build on.
struct slideSource {
  struct Span {
    std::uint32_t start = 0, end = 0;
  };
  struct Paragraph {
    Span span;
    int modelIndex = -1;  // the model paragraph it gave; -1 for one dropped
  };
  struct Element {
    Span span;
    std::vector<Paragraph> paragraphs;  // of its text body, in order
  };
  std::string part;
  std::vector<Element> elements;  // one per model element
  // Where the elements stand: after the group's own properties, up to the
  // shape tree's end; none when the slide has no shape tree.
  std::optional<Span> tree;
};

// ReadDeck of an opened package; `sources`, when given, gets each slide's.
Result<model::Deck> readDeckPackage(const Package& pkg, std::vector<slideSource>* sources = nullptr);

// The paragraph and run properties a model paragraph and run are written
// with (the link left out): what a reader compares a file's with.
std::string drawingParagraphPropsXML(const model::Paragraph& p);
std::string drawingRunPropsXML(const model::Run& r, std::string_view linkID = {});
std::string slideRelsPart(const std::string& part);
// A layout part's token from its type, else its name; "" when neither maps.
std::string layoutTokenOf(const rawXMLNode& root);

}  // namespace zz::interchange::ooxml
