#pragma once
// Tabs of a Doc (add, rename, delete) and the tags a Doc keeps in itself: a
// line of hashtags in its footer, read back from every header and footer.
// The Service methods are in service.h.

#include <string>
#include <string_view>
#include <vector>

namespace zz::googledocs {

// The tags of a text: every "#" followed by ASCII letters, digits, "_" or
// "-", without the "#" and without trailing "-" and "_"; empty results and
// repeats (case-sensitive) skipped, in order of first appearance.
std::vector<std::string> ExtractHashtags(std::string_view text);

// "#a #b\n" of the tags a and b; the empty text of none.
std::string footerTagsText(const std::vector<std::string>& tags);

}  // namespace zz::googledocs
