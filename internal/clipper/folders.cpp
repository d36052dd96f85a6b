/*
 * Finds the folders of a vault that a clip can go to and turns an opaque id back into one of them.
 * Both public entry points first ask EnsureClipperConfig for the default folder, then call
 * listZedizedus, which adds that folder and walks the vault level by level. Workers fill one
 * result slot per folder; the calling thread alone feeds the Collector. An id is a hash and cannot
 * be reversed, so resolving one lists the vault again and looks it up. The remaining functions
 * list a folder's notes and score folders against the words of a clip.
 */
#include "internal/clipper/folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "base/digest.h"
#include "base/fs.h"
#include "base/parallel.h"
#include "base/text.h"
#include "internal/ingest/clipper_config.h"
#include "internal/ingest/contained.h"
#include "internal/ingest/encrypted_folder.h"
#include "internal/vault/file_service.h"

namespace zz::clipper {

namespace {

// Trimmed, cleaned by the platform's rules, "\" written as "/".
std::string cleanSlashed(std::string_view path) {
  // Normalizing turns "a/./b/../c" into "a/c" but keeps a trailing slash, which the loop below
  // takes off; a lone "/" stays.
  std::string s = fs::path(std::string(base::TrimSpace(path))).lexically_normal().generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  // An empty path normalizes to an empty one; as "." it is the same as a path naming the root, and
  // addNamed passes both over.
  if (s.empty()) s.assign(1, '.');
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// The prefix keeps folder and note ids apart even for the same path. Cleaning comes before
// hashing, so " a/b/" and "a/b" share one id.
std::string opaqueID(std::string_view prefix, std::string_view path) {
  std::string input(prefix);
  input += cleanSlashed(path);
  return base::Sha256Hex(input);
}

// Gathers folders in the order they are added, each id once. It has no lock: the workers of the
// walk use only withFlags and the static encryptedFromEntries.
class Collector {
 public:
  Collector(fs::path root, bool withFlags) : root_(std::move(root)), withFlags_(withFlags) {}

  // A folder named from outside the walk (the default one): resolved inside
  // the vault, links followed, before it is listed.
  void addNamed(std::string_view raw) {
    std::string name = cleanSlashed(raw);
    if (name == "." || name.empty()) return;
    auto dir = ingest::resolveContainedZedizeduDir(root_, name);
    if (!dir) return;
    // The check is passed as a function so that append can skip its file reads for a duplicate or
    // when no flags are wanted.
    append(std::move(name), [&] { return ingest::FolderIsEncrypted(dir->path); });
  }

  // A folder the walk reached beneath the root's descriptor without
  // following a link, so it lies inside the vault, with its flag as the
  // walk found it.
  void addWalked(std::string name, bool encrypted) {
    append(std::move(name), [&] { return encrypted; });
  }

  bool withFlags() const { return withFlags_; }
  ZedizeduListing take() { return std::move(out_); }

  // FolderIsEncrypted from a listing already read: the marker, or a note
  // beginning with the armor line (a link is not read).
  static bool encryptedFromEntries(const base::Dir& dir, const std::vector<base::DirEntry>& entries) {
    // The marker is looked for among all names first, which needs no file access; notes are
    // examined only when it is absent.
    constexpr std::string_view kMarker = ".encrypted", kNote = ".md";
    for (const auto& e : entries) {
      if (e.name == kMarker) return true;
    }
    for (const auto& e : entries) {
      // The length test also keeps the subtraction in the next line from wrapping below zero.
      if (S_ISDIR(e.st.st_mode) || e.name.size() < kNote.size()) continue;
      if (!base::EqualFold(std::string_view(e.name).substr(e.name.size() - kNote.size()), kNote)) continue;
      if (vault::hasEncryptedPrefixAt(dir, e.name, e.st)) return true;
    }
    return false;
  }

 private:
  template <class Encrypted>
  void append(std::string name, Encrypted encrypted) {
    // The first folder added under an id stays, so the walk meeting the default folder again adds
    // nothing.
    std::string id = ZedizeduOpaqueID(name);
    if (out_.names.count(id)) return;
    // Copies id and name, which the next line moves into the map.
    ZedizeduInfo info{id, name, withFlags_ && encrypted()};
    out_.names.emplace(std::move(id), std::move(name));
    out_.folders.push_back(std::move(info));
  }

  fs::path root_;
  bool withFlags_;
  ZedizeduListing out_;
};

// Applied to each child before it is queued, so nothing below a skipped folder is visited either.
bool skippedFolder(std::string_view name) { return base::HasPrefix(name, ".") || base::EqualFold(name, "attachments"); }

}  // namespace

std::string ZedizeduOpaqueID(std::string_view path) { return opaqueID("zariva-zedizedu-folder:", path); }
std::string NoteOpaqueID(std::string_view path) { return opaqueID("zariva-zedizedu-note:", path); }

Result<ZedizeduListing> listZedizedus(std::string_view vaultPath, std::string_view defaultFolder, bool withFlags) {
  const fs::path root = TRY(ingest::resolveExistingDir(vaultPath));
  Collector c(root, withFlags);
  // Added before the walk, so a default folder the walk would skip by its name can still be
  // listed.
  c.addNamed(defaultFolder);

  // A level of folders at a time, each level's folders listed on a few
  // workers (the listing is a system call per entry); a folder that cannot
  // be read is passed over, and a link (to a folder or not) is never
  // entered. Folders are opened beneath the root's descriptor by their path,
  // so no level holds a descriptor per folder.
  auto top = base::Dir::Open(root);
  // A root that resolves but cannot be opened gives an empty listing, not an error.
  if (!top) return ZedizeduListing{};
  // What one worker found for one folder. The defaults stand for a folder that could not be read:
  // not shown, no children.
  struct Listed {
    bool shown = false;
    bool encrypted = false;
    std::vector<std::string> children;
  };
  constexpr int kMaxWorkers = 8;
  constexpr std::size_t kFoldersPerWorker = 32;
  // The empty path stands for the root, which is listed for its children but not offered as a
  // target.
  std::vector<std::string> level{""};
  while (!level.empty()) {
    // Sized before the workers start; each writes only the slot of its own index, so no lock is
    // needed.
    std::vector<Listed> listed(level.size());
    (void)base::ParallelFor(Context::Background(), level.size(),
                            base::Workers(level.size() / kFoldersPerWorker + 1, kMaxWorkers), [&](std::size_t i) {
                              const std::string& rel = level[i];
                              auto dir = rel.empty() ? base::Dir::Open(root) : top->openDir(rel);
                              if (!dir) return;
                              auto entries = dir->list();
                              if (!entries) return;
                              Listed& out = listed[i];
                              // A protected folder is not shown, yet its children are still queued
                              // and judged by their own paths.
                              if (!rel.empty() && !ingest::isProtectedOrEscapingRel(rel)) {
                                out.shown = true;
                                out.encrypted = c.withFlags() && Collector::encryptedFromEntries(*dir, *entries);
                              }
                              for (const auto& e : *entries) {
                                if (!S_ISDIR(e.st.st_mode) || skippedFolder(e.name)) continue;
                                out.children.push_back(rel.empty() ? e.name : rel + "/" + e.name);
                              }
                            });
    std::vector<std::string> next;
    for (std::size_t i = 0; i < level.size(); ++i) {
      // Back on one thread and in level order, so the outcome does not depend on which worker
      // finished first.
      if (listed[i].shown) c.addWalked(level[i], listed[i].encrypted);
      for (auto& child : listed[i].children) next.push_back(std::move(child));
    }
    level = std::move(next);
  }

  ZedizeduListing out = c.take();
  std::stable_sort(out.folders.begin(), out.folders.end(), [&](const ZedizeduInfo& a, const ZedizeduInfo& b) {
    const bool aDefault = a.Name == defaultFolder, bDefault = b.Name == defaultFolder;
    if (aDefault != bDefault) return aDefault;
    return a.Name < b.Name;
  });
  return out;
}

Result<std::vector<ZedizeduInfo>> ListVaultZedizedus(std::string_view vaultPath) {
  const std::string def = TRY(ingest::EnsureClipperConfig(vaultPath));
  return TRY(listZedizedus(vaultPath, def, true)).folders;
}

Result<ZedizeduSelection> ResolveZedizeduSelection(std::string_view vaultPath, std::string_view id) {
  const std::string def = TRY(ingest::EnsureClipperConfig(vaultPath));
  id = base::TrimSpace(id);
  std::string name = def;
  if (!id.empty()) {
    // Without flags, since only the names matter here and computing flags would read notes.
    const ZedizeduListing listing = TRY(listZedizedus(vaultPath, def, false));
    auto it = listing.names.find(std::string(id));
    if (it == listing.names.end()) return ingest::ErrPathOutsideVault;
    name = it->second;
  }
  // A listed name is resolved once more, which yields the real path and fails if the folder has
  // gone since.
  auto dir = TRY(ingest::ResolveZedizeduDir(vaultPath, name));
  return ZedizeduSelection{std::move(dir.path), std::move(dir.rel)};
}

std::vector<std::string> listFolderNotes(const fs::path& dir) {
  auto d = base::Dir::Open(dir);
  if (!d) return {};
  std::vector<std::string> out;
  for (auto& e : listFolderNotes(*d)) out.push_back(std::move(e.name));
  return out;
}

std::vector<base::DirEntry> listFolderNotes(const base::Dir& dir) {
  std::vector<base::DirEntry> out;
  auto entries = dir.list();
  if (!entries) return out;
  for (auto& e : *entries) {
    // The mode is the entry's own, so a link to a note is not a regular file and drops out.
    if (S_ISREG(e.st.st_mode) && base::HasSuffix(e.name, ".md")) out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(), [](const base::DirEntry& a, const base::DirEntry& b) { return a.name < b.name; });
  return out;
}

// Bytes outside ASCII letters and digits end a word, those of accented letters too: "Café au lait
// 2024" gives "caf", "lait" and "2024", with "au" too short.
std::vector<std::string> suggestTokens(std::string_view text) {
  constexpr std::size_t kMaxTokens = 40, kMinLength = 3;
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  std::string word;
  auto flush = [&] {
    if (word.size() >= kMinLength && !seen.count(word)) {
      seen.insert(word);
      out.push_back(word);
    }
    word.clear();
  };
  for (char ch : text) {
    const char c = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      word += c;
      continue;
    }
    flush();
    // A flush adds at most one word, so the list holds exactly 40 here.
    if (out.size() >= kMaxTokens) return out;
  }
  flush();
  if (out.size() > kMaxTokens) out.resize(kMaxTokens);
  return out;
}

// Query words are compared as they are, so they should come from suggestTokens. For {"tax",
// "2024"}, folder "Tax 2023" and title "Tax return 2024" the score is 3 for "tax" in the name plus
// 1 for the title, 4 in all.
int suggestScore(const std::vector<std::string>& query, std::string_view folderName,
                 const std::vector<std::string>& titles) {
  constexpr int kNamePoints = 3, kMaxTitles = 10;
  auto holdsAny = [&](const std::vector<std::string>& tokens) {
    for (const auto& q : query) {
      if (std::find(tokens.begin(), tokens.end(), q) != tokens.end()) return true;
    }
    return false;
  };
  int score = 0;
  const auto nameTokens = suggestTokens(folderName);
  for (const auto& q : query) {
    if (std::find(nameTokens.begin(), nameTokens.end(), q) != nameTokens.end()) score += kNamePoints;
  }
  int counted = 0;
  for (const auto& t : titles) {
    // The limit counts matching titles, not titles looked at.
    if (counted >= kMaxTitles) break;
    if (holdsAny(suggestTokens(t))) ++counted;
  }
  return score + counted;
}

}  // namespace zz::clipper
