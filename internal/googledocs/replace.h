#pragma once
// Replacing a Doc's body (or one tab's) with the editor's content: requests
// written for an empty body plus the contents of the tables they create.
// Without table contents it is one guarded batch that empties the body and
// writes the new content. With them, the new content first goes in ahead of
// the old body; a second batch fills the new tables and drops the old body.
// When the second step fails the first is undone, and the error says whether
// the Doc was left unchanged or now holds both contents. The Service methods
// are in service.h.

#include <string>

#include "base/error.h"
#include "base/json.h"

namespace zz::googledocs {

inline constexpr Sentinel errSaveLeftUnchanged{"google docs: the document could not be saved and was left unchanged"};
inline constexpr Sentinel errSaveLeftBothContents{
    "google docs: the document could not be saved and now holds both the new and the previous content; open it in "
    "Google Docs to sort it out"};

// Copies of the requests bound to one tab: every location, range,
// end-of-segment location and table start location (at any depth) gets the
// tab id, and deleteNamedRange is limited to the tab. Without a tab id the
// requests come back as they are; the input is never changed.
Json scopeRequestsToTab(const Json& requests, const std::string& tabId);

}  // namespace zz::googledocs
