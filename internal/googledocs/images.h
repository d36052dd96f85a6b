#pragma once
// Images in Docs saves. Docs fetches a picture from its URI while it applies
// an insertInlineImage request, so two kinds of URI reach a save:
//   - "zariva-object:" plus an inline object id: an image already in the Doc,
//     swapped for a fresh URI read from the Doc right before the save;
//   - the public link of a picture the editor uploaded to the uploads folder,
//     whose "anyone" access is withdrawn after the save succeeded.
// The Service methods that read and revoke are in service.h.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace zz::googledocs {

inline constexpr std::string_view kImageSentinelPrefix = "zariva-object:";

// The uploads folder in the root of the user's My Drive, and the name it had
// before; uploads go to the first that exists, a new folder takes kUploadsFolderName.
inline constexpr std::string_view kUploadsFolderName = "Zarovarazuvu Uploads";
inline constexpr std::string_view kLegacyUploadsFolderName = "Zariva Uploads";
// The Drive query that finds a folder of this name in the root.
std::string rootFolderQuery(std::string_view name);

// The public link an uploaded picture is inserted by:
// https://<Drive web host>/uc?export=view&id=<file id>.
std::string uploadedImageURL(std::string_view fileId);
// The file id of such a link: a URL on exactly the Drive web host, path
// exactly "/uc" and a non-empty first "id" value. None for any other URI.
std::optional<std::string> uploadedImageFileID(std::string_view uri);

// Inline object id -> the URI Docs can fetch the image from now.
using FreshImageURIs = std::map<std::string, std::string>;

// The request with its sentinel image swapped for the fresh URI; an image the
// map lacks becomes one space at its place, so later indexes stay valid.
// Other requests come back as they are.
Json resolveImageRequest(const Json& request, const FreshImageURIs& fresh);

}  // namespace zz::googledocs
