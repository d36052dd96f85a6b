// The tag tools: listing and finding tags over the AI view of the notes,
// adding tags to one note, and the vault-wide rename that runs only on a
// second call carrying the count and the token the first call issued for
// exactly that set of notes.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/ranges.h>

#include "base/digest.h"
#include "base/text.h"
#include "internal/aitools/tool_args.h"
#include "internal/app/dashboard/ports.h"
#include "internal/app/vaulttools/app_tools_internal.h"
#include "internal/app/vaulttools/backend.h"
#include "internal/randhex/randhex.h"
#include "internal/search/search.h"
#include "internal/vault/frontmatter.h"
#include "internal/vault/guards.h"
#include "internal/vault/note_errors.h"

namespace zz::app {

// ---- the token store ----

tagRenameConfirmationStore::tagRenameConfirmationStore(Clock now, Random random)
    : now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })),
      random_(random ? std::move(random) : Random(&randhex::Generate)) {}

// Records what the counting call saw, so a later call can be held to it. The folders aren't part
// of the match; they are kept for the consent dialog. A failing random source returns an error and
// stores nothing.
Result<std::string> tagRenameConfirmationStore::issue(const std::string& oldTag, const std::string& newTag, int count,
                                                      const std::string& setHash, std::vector<std::string> folders) {
  auto token = random_(16);
  if (!token) return token.error().Wrap("issuing confirmation token");
  std::lock_guard lk(mu_);
  const SysTime now = now_();
  // Expired entries are swept here on each issue, which keeps abandoned confirmations from piling
  // up.
  std::erase_if(tokens_, [&](const auto& kv) { return kv.second.expires < now; });
  tokens_[*token] = {oldTag, newTag, count, setHash, std::move(folders), now + kValidFor};
  return *token;
}

// Returns a copy and leaves the token unspent, because the consent dialog reads it before the
// rename redeems it.
std::optional<tagRenameConfirmation> tagRenameConfirmationStore::peek(const std::string& token) {
  std::lock_guard lk(mu_);
  auto it = tokens_.find(token);
  // The comparison is strict, so a token still counts at the very instant it expires. The other
  // lookups use the same test and must stay in step.
  if (it == tokens_.end() || it->second.expires < now_()) return std::nullopt;
  return it->second;
}

// True only for a live token of the same tag pair whose note set differs. An unknown or expired
// token, or one for another pair, gives false, which lets renameTag go on to redeem and report the
// token as invalid.
bool tagRenameConfirmationStore::setChanged(const std::string& token, const std::string& oldTag,
                                            const std::string& newTag, const std::string& setHash) {
  std::lock_guard lk(mu_);
  auto it = tokens_.find(token);
  if (it == tokens_.end() || it->second.expires < now_()) return false;
  const tagRenameConfirmation& c = it->second;
  return c.oldTag == oldTag && c.newTag == newTag && c.setHash != setHash;
}

// Checks and erases under one lock, so two calls with the same token can't both succeed.
bool tagRenameConfirmationStore::redeem(const std::string& token, const std::string& oldTag, const std::string& newTag,
                                        int count, const std::string& setHash) {
  if (token.empty()) return false;
  std::lock_guard lk(mu_);
  auto it = tokens_.find(token);
  if (it == tokens_.end()) return false;
  if (it->second.expires < now_()) {
    tokens_.erase(it);
    return false;
  }
  const tagRenameConfirmation& c = it->second;
  // A mismatch leaves the token in place: a call with the wrong pair or count doesn't use up the
  // confirmation.
  if (c.oldTag != oldTag || c.newTag != newTag || c.count != count || c.setHash != setHash) return false;
  tokens_.erase(it);
  return true;
}

// Called when the vault locks, so a count taken before the lock can't approve a rename after it.
void tagRenameConfirmationStore::clear() {
  std::lock_guard lk(mu_);
  tokens_.clear();
}

// Three outcomes are kept apart: nullopt when there is no search service, an error when the search
// fails, and the paths otherwise. The service is fetched on each call and not captured once, so
// the result follows whichever service is current.
NotesWithTag notesWithTagIn(std::function<std::shared_ptr<search::SearchService>()> searchSvc) {
  return [searchSvc](const std::string& tag, int limit) -> std::optional<Result<std::vector<std::string>>> {
    auto svc = searchSvc ? searchSvc() : nullptr;
    if (!svc) return std::nullopt;
    auto hits = svc->SearchByTag(tag, limit);
    if (!hits) return Result<std::vector<std::string>>(hits.error());
    std::vector<std::string> paths;
    for (const auto& h : *hits) paths.push_back(h.path);
    return Result<std::vector<std::string>>(std::move(paths));
  };
}

// ---- checks ----

Result<std::string> validFrontmatterTag(std::string_view tag) {
  // Returns the trimmed tag, or an error that quotes the tag as it was given. Callers must go on
  // with the returned form, since comparisons and stored confirmations rely on it.
  const std::string_view t = base::TrimSpace(tag);
  constexpr std::string_view kForbidden = " \t\r\n[]{}:,&#\"'`\\";
  // These are refused only as the first character: "-plan" fails, while "ok-tag/2" passes with its
  // inner dash.
  constexpr std::string_view kBadStart = "*!|>?%@-";
  if (t.empty() || t.find_first_of(kForbidden) != std::string_view::npos ||
      kBadStart.find(t.front()) != std::string_view::npos) {
    return Errorf("invalid arguments: tags must be single non-empty words without YAML punctuation, got {}",
                  Quote(tag));
  }
  return std::string(t);
}

// Fingerprints a set of notes regardless of order; the vector is taken by value so that sorting
// leaves the caller's list alone.
std::string renameTagSetHash(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  base::Sha256Hasher h;
  for (const std::string& p : paths) {
    h.Update(p);
    // The zero byte after each path marks where it ends. Without it {"ab", "c"} and {"a", "bc"}
    // would hash alike.
    h.Update(std::string_view("\0", 1));
  }
  return h.HexDigest();
}

namespace apptools {

namespace {

using StatePtr = std::shared_ptr<AppTools::State>;

constexpr int kDefaultTagResults = 25;
constexpr int kMaxTagResults = 100;
constexpr std::size_t kSampledFolders = 20;

// The notes' tags in their written form, most used first; equal counts in
// byte order of the tag.
Result<std::string> listTags(const AppTools::State& s, const Context& parent) {
  auto [ctx, cancel] = Context::WithTimeout(parent, kListingBudget);
  const AINotes notes = TRY(aiNotes(s, ctx));
  std::map<std::string, std::int64_t> counts;
  for (const dashboard::Note* n : notes.kept) {
    // Spelling is kept as written, so "beta" and "Beta" are counted apart, although the search by
    // tag treats them as equal.
    for (const std::string& t : n->Tags) ++counts[t];
  }
  std::vector<std::pair<std::string, std::int64_t>> sorted(counts.begin(), counts.end());
  // The map already yields tags in byte order, and the stable sort keeps that order among equal
  // counts. A plain sort could shuffle ties.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Json out = Json::array();
  for (const auto& [tag, count] : sorted) out.push_back({{"tag", tag}, {"count", count}});
  return aitools::MarshalResult(out);
}

Result<std::string> searchNotesByTag(const AppTools::State& s, const Context& parent, const Json& args) {
  const std::string tag(base::TrimSpace(TRY(aitools::TextArgument(args, "tag"))));
  if (tag.empty()) return Error("tag is required");
  std::int64_t limit = TRY(aitools::OptionalIntArgument(args, "limit")).value_or(0);
  // A missing, zero or negative limit becomes 25 and a larger one is cut to 100, so 500 gives 100
  // and no error.
  if (limit <= 0) limit = kDefaultTagResults;
  if (limit > kMaxTagResults) limit = kMaxTagResults;
  auto [ctx, cancel] = Context::WithTimeout(parent, kListingBudget);
  const AINotes notes = TRY(aiNotes(s, ctx));
  const fs::path vault = s.vaultPath();
  Json out = Json::array();
  for (const dashboard::Note* n : notes.kept) {
    // Stops at the limit in the order the AI view lists the notes; there is no ranking.
    if (static_cast<std::int64_t>(out.size()) >= limit) break;
    if (std::none_of(n->Tags.begin(), n->Tags.end(), [&](const std::string& t) { return base::EqualFold(t, tag); })) {
      continue;
    }
    // The note's path is relative to the vault; the model gets it joined to the vault's root.
    out.push_back({{"path", (vault / fs::path(n->Path)).string()},
                   {"title", n->DisplayTitle()},
                   {"tags", n->Tags},
                   {"modified", FormatRFC3339(n->Modified.instant)}});
  }
  return aitools::MarshalResult(out);
}

// Checks the argument types, the target and then the tags, and leaves the write to the addNoteTags
// dependency. The answer carries the tags that dependency returns, not the ones asked for. A
// missing or null tag list is passed on as an empty one.
Result<std::string> addNoteTags(const AppTools::State& s, const Json& args) {
  const std::string path = TRY(aitools::TextArgument(args, "path"));
  std::vector<std::string> tags;
  if (auto it = args.find("tags"); it != args.end() && !it->is_null()) {
    if (!it->is_array()) return Error("\"tags\" must be a list of strings").Wrap("invalid arguments");
    for (const Json& t : *it) {
      if (!t.is_string()) return Error("\"tags\" must be a list of strings").Wrap("invalid arguments");
      tags.push_back(t.get<std::string>());
    }
  }
  const fs::path vault = s.vaultPath();
  if (vault.empty()) return vault::ErrNoVaultOpen;
  const fs::path note = TRY(vault::requireDestructiveTarget(vault, path));
  if (vault::hasEncryptedPrefix(note)) return Error(vaulttools::ErrNoteEncrypted);
  // The whole list is validated and trimmed before the write, so one bad tag keeps the good ones
  // from being added too.
  for (std::string& t : tags) t = TRY(validFrontmatterTag(t));
  if (!s.deps.addNoteTags) return vault::ErrNoVaultOpen;
  std::vector<std::string> after = TRY(s.deps.addNoteTags(note.string(), tags));
  return aitools::MarshalResult(Json{{"path", note.string()}, {"tags", after}});
}

// The plain notes the search index lists under the tag, sorted.
Result<std::vector<std::string>> affectedNotes(const AppTools::State& s, const std::string& tag) {
  // A dependency that isn't set and one that answers nullopt both end in the same "unavailable"
  // error. An empty list is different: it means that no note carries the tag.
  std::optional<Result<std::vector<std::string>>> listed =
      s.deps.notesWithTag ? s.deps.notesWithTag(tag, vault::kTagSearchLimit) : std::nullopt;
  if (!listed) return Error("search index is unavailable in this session");
  std::vector<std::string> paths = TRY(std::move(*listed));
  // Sorting brings duplicates together for unique, so the count the user is told is a count of
  // notes and not of index hits.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  // A file that cannot be read counts as plain.
  std::erase_if(paths, [](const std::string& p) { return vault::hasEncryptedPrefix(p); });
  return paths;
}

// Up to 20 top-level folders of the affected notes that the model may hear
// of (health and AI-excluded notes are left out), sorted.
std::vector<std::string> sampleTopLevelFolders(const AppTools::State& s, const std::vector<std::string>& paths) {
  const fs::path vault = s.vaultPath();
  std::set<std::string> folders;
  for (const std::string& path : paths) {
    if (folders.size() >= kSampledFolders) break;
    base::Contained c = vault::vaultRelPath(vault, path);
    if (!c.ok) continue;
    const std::string rel = c.rel.generic_string();
    const std::size_t slash = rel.find('/');
    // "a/one.md" gives "a", and a note directly in the vault gives "(vault root)".
    std::string folder = slash == std::string::npos ? "(vault root)" : rel.substr(0, slash);
    // A folder already listed needs no further file read. A note the model may not hear of doesn't
    // rule its folder out; a later note there can still add it.
    if (folders.count(folder)) continue;
    if (!s.deps.permissions || !s.deps.files) continue;
    auto text = s.deps.files->ReadFile(c.resolved);
    if (!text) continue;
    // Success means that the note's text may go to the model. Without permissions or a file reader
    // nothing can be checked, so the folder is left out.
    if (refuseNoteTextForAI(s.deps.permissions, vault, c.resolved, *text).has_value()) {
      folders.insert(std::move(folder));
    }
  }
  return {folders.begin(), folders.end()};
}

// Both steps of the rename run through here. The notes are counted afresh on each call, and the
// rename runs only if the confirmed count, the tag pair and the set hash all match the token. In
// the other cases nothing is written and the answer carries a reason with a new token.
Result<std::string> renameTag(AppTools::State& s, const Json& args) {
  const std::string rawOld = TRY(aitools::TextArgument(args, "oldTag"));
  const std::string rawNew = TRY(aitools::TextArgument(args, "newTag"));
  const std::optional<std::int64_t> confirmed = TRY(aitools::OptionalIntArgument(args, "confirmedNoteCount"));
  const std::string token = TRY(aitools::TextArgument(args, "confirmationToken"));
  const std::string oldTag = TRY(validFrontmatterTag(rawOld));
  const std::string newTag = TRY(validFrontmatterTag(rawNew));
  // Compared after trimming, so " plan " and "plan" are the same tag.
  if (oldTag == newTag) return Error("invalid arguments: oldTag and newTag are the same");

  // Uses the current index and not the stored record, which is how a change since the counting
  // call comes to light.
  const std::vector<std::string> paths = TRY(affectedNotes(s, oldTag));
  const int count = static_cast<int>(paths.size());
  const std::string hash = renameTagSetHash(paths);

  std::string reason;
  // Zero counts as unconfirmed, and with no affected notes a positive number can't equal the
  // count. A tag that no note carries therefore never reaches the rename.
  if (!confirmed || *confirmed <= 0) {
    reason = "countOnly";
  } else if (*confirmed != count || s.renames.setChanged(token, oldTag, newTag, hash)) {
    reason = "countChanged";
  } else if (!s.renames.redeem(token, oldTag, newTag, count, hash)) {
    reason = "tokenInvalid";
  }
  if (reason.empty()) {
    if (!s.deps.renameTag) return Error("search index is unavailable in this session");
    auto done = s.deps.renameTag(oldTag, newTag);
    // The token is already gone at this point, so repeating the same call can't work. The message
    // tells the model to count again.
    if (!done) {
      return done.error().WrapAs(
          done.error().Message() +
          " (the confirmation token was used; call rename_tag without confirmedNoteCount to count again)");
    }
    return aitools::MarshalResult(Json(*done));
  }
  // The folders go both to the model and into the record, so the consent dialog can name the ones
  // found by this count.
  std::vector<std::string> folders = sampleTopLevelFolders(s, paths);
  const std::string fresh = TRY(s.renames.issue(oldTag, newTag, count, hash, folders));
  return aitools::MarshalResult(Json{
      {"applied", false},
      {"reason", reason},
      {"affectedNotes", count},
      {"folders", folders},
      {"confirmationToken", fresh},
      {"next", fmt::format("Tell the user that {} note(s) carry {}. If they agree to rename it to {}, call rename_tag "
                           "again with confirmedNoteCount: {} and confirmationToken: {}.",
                           count, Quote(oldTag), Quote(newTag), count, Quote(fresh))}});
}

}  // namespace

// Foretells for the consent dialog what renameTag will do with the same arguments. It peeks and
// doesn't redeem, because the call itself still needs the token. Arguments that can't be decoded
// give an empty line.
std::string renameTagAnnotation(AppTools::State& s, std::string_view raw) {
  auto args = aitools::DecodeArguments(raw);
  if (!args) return "";
  auto oldTag = aitools::TextArgument(*args, "oldTag");
  auto newTag = aitools::TextArgument(*args, "newTag");
  auto confirmed = aitools::OptionalIntArgument(*args, "confirmedNoteCount");
  auto token = aitools::TextArgument(*args, "confirmationToken");
  if (!oldTag || !newTag || !confirmed || !token) return "";
  if (!*confirmed || **confirmed <= 0 || token->empty()) {
    return "\n\nThis call only counts the notes that carry the tag; nothing is written.";
  }
  auto rec = s.renames.peek(*token);
  // The record holds trimmed tags, so the arguments are trimmed before comparing. The notes aren't
  // counted again here; a set that changed since is caught by renameTag when the call runs.
  if (!rec || rec->oldTag != base::TrimSpace(*oldTag) || rec->newTag != base::TrimSpace(*newTag) ||
      rec->count != **confirmed) {
    return "\n\nNo count on record matches this call, so it will not rename anything; it will answer with a fresh "
           "count.";
  }
  // Count, tags and folders come from the stored record, so the user approves what was counted.
  return fmt::format(
      "\n\nZarovarazuvu counted {} note(s) carrying {} in the folder(s) {}. Approving renames that tag to {} in every "
      "one of them.",
      rec->count, Quote(rec->oldTag), fmt::join(rec->folders, ", "), Quote(rec->newTag));
}

// Each handler holds its own copy of the shared pointer, so the state lives as long as a tool
// does. The closing flag is true for the two tools that read and false for the two that can write.
std::vector<aitools::Tool> tagTools(StatePtr s) {
  std::vector<aitools::Tool> tools;
  tools.push_back({"list_tags",
                   "List all tags used across non-encrypted notes in the open vault and how many notes carry each tag.",
                   aitools::kEmptyObjectSchema,
                   [s](const Context& ctx, std::string_view raw) -> Result<std::string> {
                     // The tool has no parameters, yet malformed arguments are still reported as
                     // an error.
                     TRY(aitools::DecodeArguments(raw));
                     return listTags(*s, ctx);
                   },
                   true});
  tools.push_back({"search_notes_by_tag",
                   "Find non-encrypted notes in the open vault that carry a specific frontmatter tag.",
                   objectSchema({{"tag", stringParam("The tag to search for.")},
                                 {"limit",
                                  {{"type", "integer"},
                                   {"minimum", 1},
                                   {"maximum", 100},
                                   {"description", "Maximum number of notes to return (default 25, max 100)."}}}},
                                {"tag"}),
                   [s](const Context& ctx, std::string_view raw) -> Result<std::string> {
                     Json args = TRY(aitools::DecodeArguments(raw));
                     return searchNotesByTag(*s, ctx, args);
                   },
                   true});
  tools.push_back(
      {"add_note_tags",
       "Add one or more tags to a non-encrypted note's frontmatter tags list (deduplicated against "
       "existing tags).",
       objectSchema(
           {{"path", stringParam("Path to the note inside the open vault.")},
            {"tags",
             {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Tags to add to the note."}}}},
           {"path", "tags"}),
       [s](const Context&, std::string_view raw) -> Result<std::string> {
         Json args = TRY(aitools::DecodeArguments(raw));
         return addNoteTags(*s, args);
       },
       false});
  tools.push_back(
      {"rename_tag",
       "Rename oldTag to newTag across every non-encrypted note in the open vault. Call it once without "
       "confirmedNoteCount to learn how many notes would change (nothing is written) and receive a confirmationToken; "
       "tell the user, and only after they agree call it again with that number as confirmedNoteCount and the token. "
       "If the answer comes back with applied: false and reason: countChanged, the vault changed in between: tell the "
       "user the new number and ask again.",
       objectSchema(
           {{"oldTag", stringParam("Existing tag name to replace.")},
            {"newTag", stringParam("New tag name.")},
            {"confirmedNoteCount",
             {{"type", "integer"},
              {"description",
               "Omit on the first call: the tool answers with the number of notes that carry oldTag, a "
               "confirmationToken, and writes nothing. Repeat that number here together with the token, after the "
               "user agrees, to perform the rename."}}},
            {"confirmationToken",
             stringParam("The token the counting call returned. The rename runs only with a token the app issued for "
                         "this exact tag pair and count within the last ten minutes.")}},
           {"oldTag", "newTag"}),
       [s](const Context&, std::string_view raw) -> Result<std::string> {
         Json args = TRY(aitools::DecodeArguments(raw));
         return renameTag(*s, args);
       },
       false});
  return tools;
}

}  // namespace apptools
}  // namespace zz::app
