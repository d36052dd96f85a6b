// GET /v1/zedizedus, /v1/zedizedus/suggest, /v1/tags, /v1/search and
// POST /v1/open-note.

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/fs.h"
#include "base/json.h"
#include "base/parallel.h"
#include "base/text.h"
#include "internal/clipper/folders.h"
#include "internal/clipper/routes.h"
#include "internal/ingest/clipper_config.h"
#include "internal/vault/file_service.h"

namespace zz::clipper {

namespace {

constexpr std::string_view kNoteSuffix = ".md";

// Lower case for matching: ASCII text (most notes) without the per code
// point mapping.
std::string lowerForSearch(std::string_view s) {
  // The cast matters where char is signed: the bytes of a non-ASCII letter would be negative and
  // never reach 0x80.
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return base::ToLower(s);
  }
  return base::AsciiLower(s);
}

// Cuts the last three characters without looking, so it relies on being given names that end in
// ".md".
std::string titleOf(std::string_view file) { return std::string(file.substr(0, file.size() - kNoteSuffix.size())); }

// The listing the read routes scan: the default folder prepared, then every
// folder with its encrypted flag.
std::optional<std::vector<ZedizeduInfo>> scanFolders(const std::string& vault) {
  // The result is empty when the default folder cannot be prepared or the listing fails. Suggest
  // and search answer that with 500, while findNoteByOpaqueID reports it as not found.
  auto def = ingest::EnsureClipperConfig(vault);
  if (!def) return std::nullopt;
  auto listing = listZedizedus(vault, *def, true);
  if (!listing) return std::nullopt;
  return std::move(listing->folders);
}

// Anything but a whole positive number, overflow included, gives 5: "", "0", "-3" and "7x" all do.
// "12" stays 12 and "50" becomes 20.
int searchLimit(std::string_view raw) {
  constexpr int kDefault = 5, kMax = 20;
  int n = 0;
  const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), n);
  if (raw.empty() || ec != std::errc() || end != raw.data() + raw.size() || n <= 0) return kDefault;
  return std::min(n, kMax);
}

}  // namespace

// A missing callback or a path of blanks means that no vault is open, which the routes here answer
// with 423. A real path is returned untrimmed.
std::string RouteEnv::vaultPath() const {
  if (!cfg.VaultPath) return {};
  std::string v = cfg.VaultPath();
  if (base::TrimSpace(v).empty()) return {};
  return v;
}

LoopbackReply handleListZedizedus(const RouteEnv& env, const LoopbackRequest&) {
  const std::string vault = env.vaultPath();
  if (vault.empty()) return Status(423);
  auto folders = ListVaultZedizedus(vault);
  if (!folders) return Status(500);
  nlohmann::json list = nlohmann::json::array();
  // Encrypted folders are listed too, with their flag, whereas suggest, search and open-note pass
  // over them.
  for (const auto& f : *folders) list.push_back({{"id", f.ID}, {"name", f.Name}, {"encrypted", f.Encrypted}});
  return WriteJSON(200, {{"zedizedus", std::move(list)}});
}

LoopbackReply handleSuggestZedizedus(const RouteEnv& env, const LoopbackRequest& req) {
  constexpr std::size_t kMaxSuggestions = 3;
  const std::string vault = env.vaultPath();
  if (vault.empty()) return Status(423);
  // Text that yields no tokens is refused before the vault is scanned.
  const auto query = suggestTokens(req.query.First("text"));
  if (query.empty()) return Status(400);
  auto folders = scanFolders(vault);
  if (!folders) return Status(500);
  // Points into folders, which must stay alive and unchanged until the reply is built.
  struct Scored {
    const ZedizeduInfo* folder;
    int score;
  };
  std::vector<Scored> kept;
  for (const auto& f : *folders) {
    if (f.Encrypted) continue;
    std::vector<std::string> titles;
    for (const auto& n : listFolderNotes(fs::path(vault) / f.Name)) titles.push_back(titleOf(n));
    if (int score = suggestScore(query, f.Name, titles); score > 0) kept.push_back({&f, score});
  }
  // Best score first, then by name, so equal scores do not depend on the order of the listing.
  std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.folder->Name < b.folder->Name;
  });
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 0; i < kept.size() && i < kMaxSuggestions; ++i) {
    list.push_back({{"id", kept[i].folder->ID}, {"name", kept[i].folder->Name}, {"score", kept[i].score}});
  }
  return WriteJSON(200, {{"suggestions", std::move(list)}});
}

// Tags are optional: without the callback, or when it fails, the answer is 200 with an empty list.
LoopbackReply handleListTags(const RouteEnv& env, const LoopbackRequest&) {
  const std::string vault = env.vaultPath();
  if (vault.empty()) return Status(423);
  nlohmann::json list = nlohmann::json::array();
  if (env.cfg.ListVaultTags) {
    if (auto tags = env.cfg.ListVaultTags(vault)) {
      for (auto& t : *tags) list.push_back(std::move(t));
    }
  }
  return WriteJSON(200, {{"tags", std::move(list)}});
}

LoopbackReply handleSearchNotes(const RouteEnv& env, const LoopbackRequest& req) {
  const std::string vault = env.vaultPath();
  if (vault.empty()) return Status(423);
  const std::string needle = lowerForSearch(base::TrimSpace(req.query.First("q")));
  if (needle.empty()) return Status(400);
  const std::size_t limit = static_cast<std::size_t>(searchLimit(req.query.First("limit")));
  auto folders = scanFolders(vault);
  if (!folders) return Status(500);

  std::vector<nlohmann::json> byTitle, byText;
  const std::size_t enough = 4 * limit;
  struct Hit {
    bool byTitle;
    nlohmann::json hit;
  };
  // The hits of one folder, in note order.
  auto searchFolder = [&](const ZedizeduInfo& f) {
    std::vector<Hit> hits;
    const fs::path dirPath = fs::path(vault) / f.Name;
    // The listing, the lstat and the prefix check below all go through this one handle. A folder
    // that cannot be opened adds no hits and does not fail the search.
    auto dir = base::Dir::Open(dirPath);
    if (!dir) return hits;
    for (const auto& entry : listFolderNotes(*dir)) {
      const std::string& file = entry.name;
      const std::string title = titleOf(file);
      // Built for a hit only: most notes are not one.
      auto hit = [&] {
        return nlohmann::json{{"id", NoteOpaqueID(f.Name + "/" + file)},
                              {"title", title},
                              {"zedizeduId", f.ID},
                              {"zedizeduName", f.Name}};
      };
      if (lowerForSearch(title).find(needle) != std::string::npos) {
        hits.push_back({true, hit()});
        // One folder may fill the whole quota; more from it would be dropped when the hits are
        // merged.
        if (hits.size() >= enough) break;
        // A title hit is not searched again by text, so the note appears once.
        continue;
      }
      // An armored note stays findable by its title only: its text would
      // otherwise leak to the extension, substring by substring.
      // The note as it is now, not as listed: it may have been encrypted since.
      if (!env.cfg.ReadNote) continue;
      auto now = dir->lstat(file);
      // Skips the note if the lstat fails, if the file is gone, or if it now starts as an
      // encrypted one. This has to come before ReadNote, whose text is matched below.
      if (!now || !*now || vault::hasEncryptedPrefixAt(*dir, file, **now)) continue;
      auto text = env.cfg.ReadNote(dirPath / file);
      if (text && lowerForSearch(*text).find(needle) != std::string::npos) {
        hits.push_back({false, hit()});
        if (hits.size() >= enough) break;
      }
    }
    return hits;
  };
  // Folders are searched a batch at a time on a few workers, and their hits
  // taken in folder and note order, so the answer is the one a single pass
  // gives. Collecting stops at four times the limit: the rest of the vault
  // would add nothing the answer keeps.
  constexpr std::size_t kBatch = 256, kFoldersPerWorker = 16;
  constexpr int kMaxWorkers = 8;
  std::vector<const ZedizeduInfo*> plain;
  for (const auto& f : *folders) {
    if (!f.Encrypted) plain.push_back(&f);
  }
  // The quota is looked at between batches, not inside one. 300 folders make batches of 256 and
  // 44, which ask for 256 / 16 + 1 = 17 workers, above the limit of 8, and then 44 / 16 + 1 = 3.
  for (std::size_t at = 0; at < plain.size() && byTitle.size() + byText.size() < enough; at += kBatch) {
    const std::size_t n = std::min(kBatch, plain.size() - at);
    // Each task fills its own slot, so no lock is needed, and the slots keep folder order
    // whichever finishes first. env.cfg.ReadNote can be called from several workers at once.
    std::vector<std::vector<Hit>> found(n);
    (void)base::ParallelFor(Context::Background(), n, base::Workers(n / kFoldersPerWorker + 1, kMaxWorkers),
                            [&](std::size_t i) { found[i] = searchFolder(*plain[at + i]); });
    for (auto& hits : found) {
      for (auto& h : hits) {
        if (byTitle.size() + byText.size() >= enough) break;
        (h.byTitle ? byTitle : byText).push_back(std::move(h.hit));
      }
    }
  }
  nlohmann::json list = nlohmann::json::array();
  // Title hits fill the answer first; text hits take the places left.
  for (auto* group : {&byTitle, &byText}) {
    for (auto& hit : *group) {
      if (list.size() >= limit) break;
      list.push_back(std::move(hit));
    }
  }
  return WriteJSON(200, {{"results", std::move(list)}});
}

namespace {

// An id is not turned back into a path: the id of each note is computed until one matches. Notes
// in encrypted folders are passed over, so their ids answer 404.
std::optional<fs::path> findNoteByOpaqueID(const std::string& vault, std::string_view id) {
  auto folders = scanFolders(vault);
  if (!folders) return std::nullopt;
  for (const auto& f : *folders) {
    if (f.Encrypted) continue;
    const fs::path dirPath = fs::path(vault) / f.Name;
    for (const auto& file : listFolderNotes(dirPath)) {
      if (NoteOpaqueID(f.Name + "/" + file) == id) return dirPath / file;
    }
  }
  return std::nullopt;
}

}  // namespace

LoopbackReply handleOpenNote(const RouteEnv& env, const LoopbackRequest& req) {
  const std::string vault = env.vaultPath();
  if (vault.empty()) return Status(423);
  auto body = base::ParseJson(req.body, base::JsonLimits{64, 256});
  if (!body || !body->is_object()) return Status(400);
  std::string id;
  // A missing or null id leaves the string empty and answers 400 below, like a blank one; another
  // type is refused here.
  if (auto it = body->find("id"); it != body->end() && !it->is_null()) {
    if (!it->is_string()) return Status(400);
    id = base::AsciiLower(base::TrimSpace(it->get<std::string>()));
  }
  if (id.empty()) return Status(400);
  auto path = findNoteByOpaqueID(vault, id);
  if (!path) return Status(404);
  // Looked at after the search, so an unknown id answers 404 even where no OpenNote callback is
  // set.
  if (!env.cfg.OpenNote) return Status(501);
  if (!env.cfg.OpenNote(*path)) return Status(500);
  return Status(204);
}

}  // namespace zz::clipper
