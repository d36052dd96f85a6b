// Listing the open vault's dashboards, the daily digest and creating
// dashboards from templates.
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "internal/app/dashboard/dashboards_api.h"
#include "internal/applog/applog.h"
#include "internal/vault/atomic.h"
#include "internal/vault/guards.h"

namespace zz::app {

namespace {

using namespace std::chrono_literals;

// Names tried per folder: the bare stem, then "stem 2" up to "stem 100".
constexpr int kNewNoteNames = 100;
// Counted in code points, not bytes, so the cut cannot fall inside a multi-byte character.
constexpr std::size_t kStemRunes = 80;

// The match is exact: a list such as [dashboard] or the spelling "Dashboard" does not count.
bool isDashboardNote(const dashboard::Note& n) {
  auto it = n.Fields.find("type");
  return it != n.Fields.end() && it->is_string() && it->get_ref<const std::string&>() == "dashboard";
}

// Fractions of a second are dropped, so notes changed within the same second get equal texts.
std::string localTimeText(SysTime t) { return base::FormatRFC3339(std::chrono::floor<std::chrono::seconds>(t), true); }

}  // namespace

void to_json(Json& j, const DashboardInfo& d) {
  j = Json{{"path", d.Path}, {"title", d.Title}, {"modified", d.Modified}};
}

std::string dashboardTitle(const dashboard::Note& note) { return note.DisplayTitle(); }

fs::path dashboardsStatePath(const fs::path& vaultRoot) { return vault::metaPath(vaultRoot, "dashboards-state.json"); }

// Works in three passes: forbidden characters become spaces, dots and spaces are cut from both
// ends, and runs of white space shrink to one space. "Q3: Plan/Review?" becomes "Q3  Plan Review "
// and then "Q3 Plan Review". The length limit applies in the first pass, so the result may be
// shorter than 80.
std::string sanitizeDashboardFileStem(std::string_view title) {
  const std::string_view trimmed = base::TrimSpace(title);
  std::string mapped;
  std::size_t runes = 0;
  for (std::size_t i = 0; i < trimmed.size() && runes < kStemRunes; ++runes) {
    std::size_t len = 1;
    std::int32_t r = base::DecodeRune(trimmed, i, len);
    // A byte that is not valid UTF-8 becomes the replacement character instead of reaching the
    // file name.
    if (r < 0) r = 0xFFFD;
    if (r < 0x20 || std::string_view("/\\<>:\"|?*").find(static_cast<char>(r)) != std::string_view::npos) {
      // The cast above keeps just the low byte, so U+013A looks like ':' (0x3A). This second test
      // lets such letters through unchanged.
      if (r < 0x80) r = ' ';
    }
    base::AppendRune(mapped, r);
    i += len;
  }
  // Leading dots would make the note a hidden file. "./..//\." consists of nothing but dots and
  // separators, so it is used up here and ends as "Dashboard".
  std::string_view s = mapped;
  while (!s.empty() && (s.front() == '.' || s.front() == ' ')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    const std::int32_t r = base::DecodeRune(s, i, len);
    if (base::IsSpace(r)) {
      // Leading white space is skipped because out is still empty; a space is added only after a
      // character that is not one.
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out.empty() ? "Dashboard" : out;
}

Result<> DashboardsApi::createFile(const fs::path& p) {
  // An injected writer takes precedence over the file service. Whichever is used must report a
  // taken name as ErrAlreadyExists, which writeNewDashboardInFolder relies on to try the next
  // number.
  if (writer_.create) return writer_.create(p);
  return files_->CreateFile(p);
}

Result<> DashboardsApi::writeFile(const fs::path& p, std::string_view text) {
  if (writer_.write) return writer_.write(p, text);
  return files_->WriteFile(p, text);
}

Result<> DashboardsApi::deleteFile(const fs::path& p) {
  if (writer_.remove) return writer_.remove(p);
  return files_->Delete(p);
}

// A failure here never reaches the caller: the note is already on disk, so at worst it is logged.
void DashboardsApi::indexNote(const fs::path& p, bool logFailure) {
  if (!peers_.indexNote) return;
  if (auto r = peers_.indexNote(p); !r && logFailure)
    host_.log().Error("failed to index new dashboard", "err", r.error());
}

Result<dashboard::NoteSnapshot> DashboardsApi::allNotes(const Context& parent) {
  // The scan ends after ten seconds even if the caller's context has no deadline, and the guard
  // cancels the derived context on every way out.
  auto [ctx, cancel] = Context::WithTimeout(parent, 10s);
  const ScopedCancel done(cancel);
  return appDashboardVault(*this, true)->Notes(ctx);
}

Result<std::vector<DashboardInfo>> DashboardsApi::DashboardsList(const Context& ctx) {
  const dashboard::NoteSnapshot notes = TRY(allNotes(ctx));
  const fs::path vault = vaultPath();
  std::vector<DashboardInfo> out;
  for (const dashboard::Note& n : *notes) {
    if (!isDashboardNote(n)) continue;
    out.push_back({(vault / fs::path(n.Path)).string(), dashboardTitle(n), localTimeText(n.Modified.instant)});
  }
  // Seeds only a vault that has no dashboard and no mark. The mark keeps a digest the user deleted
  // from coming back, and a failed seeding gives an empty list rather than an error.
  if (out.empty() && !wasDailyDigestSeeded(vault)) {
    if (auto seeded = seedDefaultDailyDigest(vault)) out.push_back(std::move(*seeded));
  }
  // Compares the formatted texts, newest first. The stable sort leaves notes with equal times in
  // the order of the snapshot.
  std::stable_sort(out.begin(), out.end(),
                   [](const DashboardInfo& a, const DashboardInfo& b) { return a.Modified > b.Modified; });
  return out;
}

// Anything but a readable JSON object with a boolean true counts as not seeded. Parsing runs
// without exceptions, so broken text yields a value that fails the object test. At most 65,536
// bytes are accepted.
bool DashboardsApi::wasDailyDigestSeeded(const fs::path& vaultRoot) {
  auto text = base::readWholeFile(dashboardsStatePath(vaultRoot), 64 << 10);
  if (!text) return false;
  const Json j = Json::parse(*text, nullptr, false);
  if (!j.is_object()) return false;
  auto it = j.find("dailyDigestSeeded");
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

void DashboardsApi::markDailyDigestSeeded(const fs::path& vaultRoot) {
  // Replaced through a rename, so a link planted in its place is replaced
  // rather than followed.
  auto dir = vault::EnsureMetaDir(vaultRoot);
  // Failures are swallowed here and in the write below. Without the mark, a later listing that
  // finds no dashboard may seed again.
  if (!dir) return;
  (void)base::atomicWriteFile(dashboardsStatePath(vaultRoot), R"({"dailyDigestSeeded":true})", 0600);
}

std::optional<DashboardInfo> DashboardsApi::seedDefaultDailyDigest(const fs::path& vaultRoot) {
  auto tpl = dashboard::Template("daily-digest");
  if (!tpl) return std::nullopt;
  auto path = writeNewDashboardInFolder(sanitizeDashboardFileStem(tpl->Title), tpl->Markdown, "Dashboards");
  if (!path) return std::nullopt;
  // Set after the note is written, so a failed attempt stays unmarked and the next empty listing
  // tries again.
  markDailyDigestSeeded(vaultRoot);
  // The file's own time is preferred, so that this entry matches what a later scan reports; the
  // clock serves if stat fails.
  SysTime modified = std::chrono::system_clock::now();
  if (struct stat st{}; ::stat(path->c_str(), &st) == 0) {
    modified = SysTime(std::chrono::duration_cast<SysTime::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                     std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  }
  return DashboardInfo{*path, tpl->Title, localTimeText(modified)};
}

// Unlike the listing, this ignores the mark when deciding whether to create: an explicit request
// brings back a deleted digest. A dashboard counts as the digest by its title or its file name,
// whatever the case of the letters, and the first match wins.
Result<std::string> DashboardsApi::DashboardEnsureDailyDigest(const Context& ctx) {
  const dashboard::NoteSnapshot notes = TRY(allNotes(ctx));
  const fs::path vault = vaultPath();
  for (const dashboard::Note& n : *notes) {
    if (!isDashboardNote(n)) continue;
    const std::string name = fs::path(n.Path).filename().string();
    if (base::EqualFold(dashboardTitle(n), "Daily Digest") || base::EqualFold(name, "Daily Digest.md")) {
      // A digest found elsewhere is marked as well, so that deleting it later does not make the
      // listing seed another.
      markDailyDigestSeeded(vault);
      return (vault / fs::path(n.Path)).string();
    }
  }
  const dashboard::TemplateText tpl = TRY(dashboard::Template("daily-digest"));
  const std::string path =
      TRY(writeNewDashboardInFolder(sanitizeDashboardFileStem(tpl.Title), tpl.Markdown, "Dashboards"));
  markDailyDigestSeeded(vault);
  return path;
}

std::vector<dashboard::TemplateInfo> DashboardsApi::DashboardTemplates() { return dashboard::Templates(); }

Result<std::string> DashboardsApi::DashboardCreateFromTemplate(std::string templateID, std::string folder) {
  const dashboard::TemplateText tpl = TRY(dashboard::Template(templateID));
  return writeNewDashboardInFolder(sanitizeDashboardFileStem(tpl.Title), tpl.Markdown, folder);
}

Result<std::string> DashboardsApi::writeNewDashboardInFolder(const std::string& stem, const std::string& markdown,
                                                             const std::string& folder) {
  // System calls end a path at the first NUL, so "a\0b" would name the folder "a" instead of the
  // one checked.
  if (folder.find('\0') != std::string::npos) return vault::ErrPathOutsideVault;
  const fs::path vault = vaultPath();
  // A blank folder means "Dashboards"; other text is used untrimmed. An absolute folder is kept as
  // given and left to the guard to judge.
  fs::path dir = base::TrimSpace(folder).empty() ? fs::path("Dashboards") : fs::path(folder);
  if (dir.is_relative()) dir = vault / dir;
  for (int i = 1; i <= kNewNoteNames; ++i) {
    const std::string name = i == 1 ? stem + ".md" : fmt::format("{} {}.md", stem, i);
    const fs::path target = TRY(vault::requireDestructiveTarget(vault, dir / name));
    // Not into the program's folders or the user's hidden ones.
    if (vault::inHiddenFolder(vault, target)) {
      return Errorf("dashboards are not created inside hidden folders, got {}", base::Quote(folder));
    }
    // Creating the file is itself the test for a free name. Only a taken name moves on to the next
    // number; any other error ends the search.
    auto created = createFile(target);
    if (!created) {
      if (created.error().Is(vault::ErrAlreadyExists)) continue;
      return created.error();
    }
    TRY(cleanupOrPublishNewDashboard(target, markdown));
    return target.string();
  }
  return Errorf("a dashboard named {} already exists {} times in that folder", base::Quote(stem), kNewNoteNames);
}

Result<> DashboardsApi::cleanupOrPublishNewDashboard(const fs::path& path, const std::string& markdown,
                                                     bool logIndexFailure) {
  if (auto w = writeFile(path, markdown); !w) {
    // A failed write must not leave an empty note that occupies the name. The caller gets the
    // write's error even when the removal fails too.
    if (auto rm = deleteFile(path); !rm) {
      host_.log().Error("failed to remove half-created dashboard", "path", path.string(), "err", rm.error());
    }
    return w.error();
  }
  // Indexing comes before the announcement, so a listener that reacts to the event looks at an
  // index already updated.
  indexNote(path, logIndexFailure);
  announce(path.string());
  return {};
}

}  // namespace zz::app
