#pragma once
// The images a note shows in the preview: the page asks for
// "/vault-file/<vault-relative path, percent-encoded>" and gets the image
// file of the open vault that path names. Only image files inside the vault
// and outside its protected folders are served (the path guards decide,
// links resolved); everything else is 404, so an address can never reach a
// note's text, the keys or a file outside the vault.

#include <filesystem>
#include <string_view>

#include "platform/asset.h"

namespace zz::app {

namespace fs = std::filesystem;

inline constexpr std::string_view kVaultImagePrefix = "/vault-file/";

// The answer to a request whose path begins with kVaultImagePrefix, for the
// vault open now (empty: none).
platform::AssetResponse serveVaultImage(const fs::path& vault, const platform::AssetRequest& req);

// Serves kVaultImagePrefix from the vault `vault()` names at each request,
// everything else from `next`.
platform::AssetHandler withVaultImages(std::function<fs::path()> vault, platform::AssetHandler next);

}  // namespace zz::app
