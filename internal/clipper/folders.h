#pragma once
// The clip targets the extensions see: every folder below the vault root
// (hidden ones, "attachments" and what lies below them left out) plus the
// vault's default clip folder, each named by its vault-relative path and
// known to the extension only by an opaque id. Nothing is cached: every call
// lists the vault again, so moved folders and notes stop resolving at once.
// Links are never followed, neither to folders nor to notes.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"

namespace zz::clipper {

namespace fs = std::filesystem;

struct ZedizeduInfo {
  std::string ID;
  std::string Name;  // vault-relative, "/" separators
  bool Encrypted = false;
};

struct ZedizeduListing {
  std::vector<ZedizeduInfo> folders;  // the default folder first, the rest in byte order
  std::map<std::string, std::string> names;  // id to name
};

// 64 lowercase hex digits naming a folder or a note by its vault-relative
// path (trimmed, cleaned, "\" written as "/").
std::string ZedizeduOpaqueID(std::string_view path);
std::string NoteOpaqueID(std::string_view path);

// The folders of the vault with defaultFolder first; with flags, each
// folder's Encrypted is computed.
Result<ZedizeduListing> listZedizedus(std::string_view vaultPath, std::string_view defaultFolder, bool withFlags);
// The vault's clip settings prepared, then the folders with their flags.
Result<std::vector<ZedizeduInfo>> ListVaultZedizedus(std::string_view vaultPath);

struct ZedizeduSelection {
  fs::path path;    // real, absolute
  std::string rel;  // vault-relative, "/"
};
// The folder an id names (exactly, no case folding); an empty id names the
// default folder. An unknown id is ErrPathOutsideVault.
Result<ZedizeduSelection> ResolveZedizeduSelection(std::string_view vaultPath, std::string_view id);

// The notes directly inside a folder: regular files (never links) whose
// name ends in ".md", in name order; an unreadable folder has none. From an
// open folder they come with their lstat.
std::vector<std::string> listFolderNotes(const fs::path& dir);
std::vector<base::DirEntry> listFolderNotes(const base::Dir& dir);

// The lower-case ASCII words of at least 3 characters of text, repeats
// dropped, at most 40.
std::vector<std::string> suggestTokens(std::string_view text);
// 3 points per query token in the folder's name, 1 per note title holding a
// query token (at most 10).
int suggestScore(const std::vector<std::string>& query, std::string_view folderName,
                 const std::vector<std::string>& titles);

}  // namespace zz::clipper
