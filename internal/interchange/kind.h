#pragma once
// The vocabulary of cross-suite sync: what kind of office file a hub is,
// where a copy lives (a side), the state of one mirror, the one-shot
// permissions a hold release leaves, and the errors every layer shares.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zz::interchange {

using Kind = std::string;   // "document", "spreadsheet", "deck"
using Side = std::string;   // "hub", "google", "apple", "proton"
using State = std::string;  // "inSync" … "conflict"
using Force = std::string;  // "pullAnyway", "pushAnyway"

inline constexpr const char* kKindDocument = "document";
inline constexpr const char* kKindSpreadsheet = "spreadsheet";
inline constexpr const char* kKindDeck = "deck";

inline constexpr const char* kSideHub = "hub";
inline constexpr const char* kSideGoogle = "google";
inline constexpr const char* kSideApple = "apple";
inline constexpr const char* kSideProton = "proton";

inline constexpr const char* kStateInSync = "inSync";
inline constexpr const char* kStateSyncing = "syncing";
inline constexpr const char* kStatePending = "pending";
inline constexpr const char* kStateHeld = "held";
inline constexpr const char* kStateUnavailable = "unavailable";
inline constexpr const char* kStateConflict = "conflict";

inline constexpr const char* kForcePullAnyway = "pullAnyway";
inline constexpr const char* kForcePushAnyway = "pushAnyway";

// The mirror sides in the one order every walk over mirrors uses.
inline constexpr const char* kMirrorSides[] = {kSideGoogle, kSideApple, kSideProton};

inline constexpr Sentinel ErrRegistryUnreadable{"the cross-suite document registry is unreadable"};
inline constexpr Sentinel ErrUnknownDocument{"unknown cross-suite document"};
inline constexpr Sentinel ErrMirrorUnavailable{"mirror unavailable"};
inline constexpr Sentinel ErrMirrorChanged{"the mirror changed since it was last observed"};

// Exact, case-sensitive: only the three kinds above.
bool KindValid(std::string_view kind);
// ".docx", ".xlsx", ".pptx"; empty for anything else.
std::string KindExtension(std::string_view kind);
std::string KindOOXMLMimeType(std::string_view kind);
std::string KindGoogleMimeType(std::string_view kind);

// How a side is named to the user; unknown sides are shown as they are.
std::string SideDisplayName(std::string_view side);
bool IsMirrorSide(std::string_view side);

// Rank of a mirror state for a document's overall state; unknown states
// rank 0.
int StateRank(std::string_view state);

// A vault-relative path the registry accepts: not empty, not absolute on
// any platform (so "C:/x" and "//host/x" are refused everywhere), no
// backslash or NUL, and no ".." segment.
bool safeRelPath(std::string_view p);

}  // namespace zz::interchange
