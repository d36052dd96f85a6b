// Applying the assistant's dashboard proposals, and the capped read of a
// dashboard it proposes a change to.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/ranges.h>

#include "base/fs.h"
#include "base/text.h"
#include "internal/app/dashboard/dashboards_api.h"
#include "internal/applog/applog.h"
#include "internal/vault/guards.h"
#include "internal/vault/note_errors.h"

namespace zz::app {

namespace {

// The limit is 1048576 bytes. Both the check of a proposal and the capped read use it, so a
// dashboard that is small enough to be read for a change is measured by the same rule as its
// replacement. Both compare with a strict "greater than", so a size of exactly the limit passes.
constexpr std::size_t kMaxProposal = 1 << 20;
// Counts the plain name as well as the numbered ones, so the last suffix tried is 100.
constexpr int kProposalNames = 100;

// Turns a title into one file name without its extension. Separators, colons and control
// characters become dashes, so the title cannot add a folder level: " Q1/Q2: plan " gives "Q1-Q2-
// plan". A blank title gives "Dashboard".
std::string proposalStem(std::string_view title) {
  std::string stem(base::TrimSpace(title));
  if (stem.empty()) return "Dashboard";
  for (char& c : stem) {
    // The cast matters where char is signed: without it the bytes of a non-ASCII UTF-8 letter
    // would be negative, count as control characters and be replaced.
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) c = '-';
  }
  return stem;
}

}  // namespace

// Size is tested before parsing, so an oversized text costs no parse. A successful parse is not
// enough, since a dashboard can still carry problems or widgets that are not valid, and either one
// refuses the whole proposal.
Result<std::shared_ptr<dashboard::Dashboard>> DashboardsApi::validateDashboardProposalMarkdown(
    std::string_view markdown) {
  if (markdown.size() > kMaxProposal) {
    return Errorf("proposed dashboard is too large ({} bytes, limit {})", markdown.size(), kMaxProposal);
  }
  auto d = TRY(dashboard::Parse(markdown));
  if (!d->Problems.empty()) return Errorf("proposed dashboard has problems: {}", fmt::join(d->Problems, "; "));
  for (const dashboard::Widget& w : d->Widgets) {
    if (!w.Valid()) return Errorf("proposed widget {}: {}", base::Quote(w.ID), w.Error);
  }
  return d;
}

// The anchor, the dashboard text the edit was proposed against, decides the case: with one the
// note at the path is edited, without one a new note is created. Validation comes first for both,
// so a bad proposal touches no file.
Result<std::string> DashboardsApi::DashboardApplyProposal(std::string path, std::string markdown, std::string anchor) {
  auto d = TRY(validateDashboardProposalMarkdown(markdown));
  if (!anchor.empty()) return applyExistingDashboardProposal(path, markdown, anchor);
  return createDashboardFromProposal(path, markdown, d->Title);
}

Result<std::string> DashboardsApi::applyExistingDashboardProposal(const std::string& path, const std::string& markdown,
                                                                  const std::string& anchor) {
  if (base::TrimSpace(path).empty()) return Error("an edit needs the path of the dashboard it changes");
  const fs::path target = TRY(vault::requireDestructiveTarget(vaultPath(), fs::path(path)));
  if (vault::hasEncryptedPrefix(target)) return ErrEncryptedNoteRefused;
  const fs::path written = TRY(editDashboard(target.string(), [&](const std::string& current) -> Result<std::string> {
    if (!dashboard::Parse(current)) {
      return Error(dashboard::ErrNotDashboard).Wrap(path);
    }
    // The whole text must equal the anchor. The test runs inside the edit callback, on the content
    // the edit is about to replace, so one changed character since the proposal refuses it.
    if (current != anchor) {
      return Error(
          "this dashboard has changed since the edit was proposed -- ask the assistant to propose it again against "
          "the current content");
    }
    return markdown;
  }));
  indexNote(written, false);
  return written.string();
}

// A given path yields exactly one candidate, a blank one yields the list of names made from the
// title. The caller reads the list's size to tell the two apart.
Result<std::vector<fs::path>> DashboardsApi::resolveDashboardProposalCandidates(const std::string& path,
                                                                                const std::string& title) {
  const fs::path vault = vaultPath();
  if (!base::TrimSpace(path).empty()) {
    const fs::path p(path);
    // A relative path is normalized before the second test, so a detour such as "a/../b" is judged
    // by where it ends.
    if (vault::pathInProtectedVaultDir(vault, p) ||
        (p.is_relative() && vault::relInProtectedVaultDir(p.lexically_normal()))) {
      return vault::ErrProtectedVaultPath;
    }
    if (!base::EqualFold(p.extension().string(), ".md")) return Error("a dashboard note must end in .md");
    TRY(vault::requireDestructiveTarget(vault, p));
    return std::vector<fs::path>{p};
  }
  const std::string stem = proposalStem(title);
  std::vector<fs::path> out;
  out.reserve(kProposalNames);
  out.push_back(vault / "Dashboards" / (stem + ".md"));
  // For the stem "Sales" the order is "Sales.md", "Sales 2.md", up to "Sales 100.md".
  for (int i = 2; i <= kProposalNames; ++i) out.push_back(vault / "Dashboards" / fmt::format("{} {}.md", stem, i));
  return out;
}

Result<std::string> DashboardsApi::createDashboardFromProposal(const std::string& path, const std::string& markdown,
                                                               const std::string& title) {
  const std::vector<fs::path> candidates = TRY(resolveDashboardProposalCandidates(path, title));
  for (const fs::path& c : candidates) {
    const fs::path target = TRY(vault::requireDestructiveTarget(vaultPath(), c));
    auto created = createFile(target);
    if (!created) {
      // A taken name moves on to the next candidate only when the names came from a title. A path
      // the caller chose is reported as existing instead of being swapped for another.
      if (created.error().Is(vault::ErrAlreadyExists) && candidates.size() > 1) continue;
      return created.error();
    }
    // An index failure of a proposal is not logged.
    TRY(cleanupOrPublishNewDashboard(target, markdown, false));
    return target.string();
  }
  return Errorf("could not find a free name under {}", "Dashboards");
}

Result<std::string> DashboardsApi::readDashboardNoteCapped(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. The type and size
  // are then taken from the descriptor, so they describe the file that gets read even if the path
  // is replaced.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return base::pathError("open", path, errno);
  const base::UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::pathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error(base::ErrNotRegularFile).Wrap(path.string());
  if (static_cast<std::size_t>(st.st_size) > kMaxProposal) {
    return Errorf("note is too large to patch ({} bytes, limit {})", st.st_size, kMaxProposal);
  }
  // The cap is passed again because the file can grow after its size was taken.
  auto text = base::readWholeFd(fd, path, kMaxProposal);
  if (!text) {
    if (text.error().Is(base::ErrFileTooLarge)) {
      return Errorf("note is too large to patch (limit {} bytes)", kMaxProposal);
    }
    return text.error();
  }
  if (!files_) return vault::ErrNoVaultOpen;
  return files_->decryptContent(std::move(*text));
}

}  // namespace zz::app
