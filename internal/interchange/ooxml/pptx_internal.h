#pragma once
// What the PPTX reader and writer share.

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
std::string slideRelsPart(const std::string& part);
// A layout part's token from its type, else its name; "" when neither maps.
std::string layoutTokenOf(const rawXMLNode& root);

}  // namespace zz::interchange::ooxml
