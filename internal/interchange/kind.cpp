/*
 * Answers questions about document kinds, sides, states and hub paths from fixed values, with no
 * state that changes. The kind functions share one table and one lookup, so a new kind needs a
 * single new row and a larger array size.
 */
#include "internal/interchange/kind.h"

#include <array>
#include <cctype>

namespace zz::interchange {

namespace {

// The views point at string literals, which live as long as the program.
struct KindRow {
  std::string_view kind, ext, ooxml, google;
};

constexpr std::array<KindRow, 3> kKinds{{
    {"document", ".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     "application/vnd.google-apps.document"},
    {"spreadsheet", ".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
     "application/vnd.google-apps.spreadsheet"},
    {"deck", ".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation",
     "application/vnd.google-apps.presentation"},
}};

// Matching is exact and case-sensitive, so "Document" is not found. The pointer refers to the
// static table and stays valid.
const KindRow* findKind(std::string_view kind) {
  for (const auto& r : kKinds) {
    if (r.kind == kind) return &r;
  }
  return nullptr;
}

}  // namespace

bool KindValid(std::string_view kind) { return findKind(kind) != nullptr; }

std::string KindExtension(std::string_view kind) {
  const auto* r = findKind(kind);
  return r ? std::string(r->ext) : std::string();
}

// An unknown kind gives an empty string, not an error, so callers check KindValid first.
std::string KindOOXMLMimeType(std::string_view kind) {
  const auto* r = findKind(kind);
  return r ? std::string(r->ooxml) : std::string();
}

std::string KindGoogleMimeType(std::string_view kind) {
  const auto* r = findKind(kind);
  return r ? std::string(r->google) : std::string();
}

std::string SideDisplayName(std::string_view side) {
  if (side == kSideGoogle) return "Google";
  if (side == kSideApple) return "Apple";
  if (side == kSideProton) return "Proton";
  if (side == kSideHub) return "Zarovarazuvu";
  // An unknown side is shown under its own identifier.
  return std::string(side);
}

bool IsMirrorSide(std::string_view side) { return side == kSideGoogle || side == kSideApple || side == kSideProton; }

int StateRank(std::string_view state) {
  if (state == kStateSyncing) return 1;
  if (state == kStatePending) return 2;
  if (state == kStateHeld) return 3;
  if (state == kStateUnavailable) return 4;
  if (state == kStateConflict) return 5;
  // Any state not listed ranks below syncing.
  return 0;
}

bool safeRelPath(std::string_view p) {
  if (p.empty() || p.front() == '/') return false;
  // Only '/' separates segments below, so a backslash is refused outright; otherwise "..\x" would
  // pass as one ordinary segment.
  if (p.find('\\') != std::string_view::npos || p.find('\0') != std::string_view::npos) return false;
  // A drive path with a root ("C:/x") is absolute on Windows; registries
  // travel between machines, so it is refused everywhere.
  if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && p[2] == '/') return false;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    // Only a whole segment counts: "a/../b" is refused at its second segment, while "a..b" passes.
    if (p.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace zz::interchange
