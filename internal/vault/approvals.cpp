/*
 * Decides whether a folder may be used as a vault and remembers the answers in a JSON file. A
 * request is checked against the approved set, then against the default folder, and only then put
 * to the user; a yes goes into the set and to disk. Paths are compared as plain strings, so they
 * must be canonical before they get here. One mutex covers the set and its saving. A list that
 * can't be read or saved leads to another question later, not to silent access.
 */
#include "internal/vault/approvals.h"

#include <algorithm>

#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "base/userdirs.h"
#include "internal/applog/applog.h"
#include "internal/vault/atomic.h"
#include "internal/vault/settings_file.h"

namespace zz::vault {

namespace {

// Counted in bytes of UTF-8 before the ellipsis, which adds 3 more, so a shortened path has at
// most 303.
constexpr std::size_t kDisplayPathMaxBytes = 300;

}  // namespace

// Loads the saved list. Any failure leaves the set empty, so approvals are asked for again; an
// empty configuration folder leaves the path empty, and then persistLocked refuses to save.
vaultApprovalStore::vaultApprovalStore(fs::path configDir)
    : path_(configDir.empty() ? fs::path() : configDir / kApprovedVaultsFile) {
  if (path_.empty()) return;
  auto read = readSettingsFile(path_);
  if (!read) {
    applog::Error("failed to read the approved-vaults list; every vault will be confirmed again", "err", read.error());
    return;
  }
  if (!*read) return;
  auto parsed = ParseJson(**read);
  // Only a starting value; each branch below replaces it.
  Result<std::vector<std::string>> vaults = Error("");
  if (parsed) {
    if (!parsed->is_object()) {
      vaults = Error("approved-vaults list is not a JSON object");
    } else if (!parsed->contains("vaults") || (*parsed)["vaults"].is_null()) {
      // A missing or null list means no approvals yet and is not treated as corruption.
      vaults = std::vector<std::string>{};
    } else {
      vaults = base::JsonTo<std::vector<std::string>>((*parsed)["vaults"]);
    }
  } else {
    vaults = parsed.error();
  }
  if (!vaults) {
    applog::Error("the approved-vaults list is corrupt; every vault will be confirmed again", "err", vaults.error());
    return;
  }
  for (const auto& v : *vaults) {
    if (v.empty()) continue;
    // Made canonical again on load so that entries match what has() is asked for; entries that
    // lead to the same path merge in the set.
    approved_.insert(canonicalVaultPath(v).string());
  }
}

std::unique_ptr<vaultApprovalStore> newVaultApprovalStore(const fs::path& configDir) {
  return std::make_unique<vaultApprovalStore>(configDir);
}

// Matches the exact path, so approving /a does not approve /a/b.
bool vaultApprovalStore::has(const fs::path& canonical) const {
  std::lock_guard lock(mu_);
  return approved_.count(canonical.string()) > 0;
}

std::vector<std::string> vaultApprovalStore::list() const {
  std::lock_guard lock(mu_);
  // std::set orders std::string by byte comparison already.
  return {approved_.begin(), approved_.end()};
}

// The set changes before the save, so an approval holds for this run even if writing fails.
Result<> vaultApprovalStore::add(const fs::path& canonical) {
  std::lock_guard lock(mu_);
  approved_.insert(canonical.string());
  return persistLocked();
}

// Revoking an unknown path succeeds without touching the file.
Result<> vaultApprovalStore::revoke(const fs::path& canonical) {
  std::lock_guard lock(mu_);
  if (approved_.erase(canonical.string()) == 0) return {};
  return persistLocked();
}

// The caller must already hold mu_. The folder is made before the file, and both are open to the
// owner alone.
Result<> vaultApprovalStore::persistLocked() {
  if (path_.empty()) return Error("the approved-vaults list has no location (no configuration folder)");
  Json doc = Json::object();
  doc["vaults"] = base::ArrayOf(approved_);
  TRY(base::EnsurePrivateDir(path_.parent_path(), 0700));
  return base::atomicWriteFile(path_, DumpJson(doc), 0600);
}

// Makes a path fit for a dialog: control and format characters are dropped, so a line break in a
// folder name can't reshape the message, and undecodable bytes become U+FFFD.
std::string displayVaultPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size();) {
    std::size_t len = 1;
    std::int32_t r = base::DecodeRune(path, i, len);
    if (r < 0) r = 0xFFFD;
    // Must come before the skip below, or a dropped character would be read again forever.
    i += len;
    if (r < 32 || r == 127 || base::IsControlOrFormat(r)) continue;
    base::AppendRune(out, r);
  }
  if (out.size() <= kDisplayPathMaxBytes) return out;
  // Cut back to the start of the character that straddles the limit.
  std::size_t cut = kDisplayPathMaxBytes;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  // If a 3-byte character fills bytes 299 to 301, byte 300 is a continuation byte, so the cut
  // moves back to 299 and the whole character goes.
  out.resize(cut);
  out += "…";
  return out;
}

VaultApproval::VaultApproval(vaultApprovalStore* store, ApprovalDialogs* dialogs, DefaultDirFunc defaultVaultDir)
    : store_(store), dialogs_(dialogs), defaultVaultDir_(std::move(defaultVaultDir)) {}

Result<> VaultApproval::requireApprovedVault(const fs::path& canonical) {
  if (store_ && store_->has(canonical)) return {};
  if (defaultVaultDir_) {
    // The default folder is approved without a question. If it can't be determined, the user is
    // asked as for any other folder.
    if (auto def = defaultVaultDir_(); def && canonicalVaultPath(*def) == canonical) {
      recordVaultApproval(canonical);
      return {};
    }
  }
  // Without a store there is nothing remembered, but the user is still asked:
  // a missing list never lets a folder through unconfirmed.
  bool confirmed = false;
  if (store_) {
    // A store without a confirm function leaves the answer at no.
    if (store_->confirm()) confirmed = store_->confirm()(canonical);
  } else {
    confirmed = confirmVaultIfWindowReady(canonical);
  }
  if (confirmed) {
    recordVaultApproval(canonical);
    return {};
  }
  return ErrVaultNotApproved;
}

// A failed save is logged and not returned, because the approval already counts in memory for this
// run.
void VaultApproval::recordVaultApproval(const fs::path& canonical) {
  if (!store_) return;
  if (auto r = store_->add(canonical); !r) {
    applog::Error("failed to save the approved-vaults list; this vault will be confirmed again next launch", "err",
                  r.error());
  }
}

void VaultApproval::approveSelectedDirectory(std::string_view folder) {
  // A blank choice, such as a cancelled folder dialog may give, approves nothing.
  if (base::TrimSpace(folder).empty()) return;
  recordVaultApproval(canonicalVaultPath(fs::path(std::string(folder))));
}

// Without a ready window the answer is no at once, rather than a wait.
bool VaultApproval::confirmVaultIfWindowReady(const fs::path& canonical) {
  if (!dialogs_ || !dialogs_->windowReady()) return false;
  return confirmVaultRoot(canonical);
}

bool VaultApproval::confirmVaultRoot(const fs::path& canonical) {
  static constexpr const char* kOpen = "Open vault";
  static constexpr const char* kCancel = "Cancel";
  if (!dialogs_) return false;
  QuestionDialogOptions q;
  q.title = "Open this folder as your vault?";
  q.message = "Zedizedu will be able to read, change and delete files in:\n\n" + displayVaultPath(canonical.string()) +
              "\n\nOnly open a folder you chose.";
  q.buttons = {kOpen, kCancel};
  // Cancel is both the default and the cancel button, so a stray key press does not approve the
  // folder.
  q.defaultButton = kCancel;
  q.cancelButton = kCancel;
  auto answer = dialogs_->askQuestion(q);
  if (!answer) {
    applog::Error("native vault-approval dialog failed (treated as a denial)", "err", answer.error());
    return false;
  }
  // Only the exact label of the open button counts as a yes.
  return *answer == kOpen;
}

// Picking a folder in the native dialog is itself the approval, so no second question follows. The
// dialog's result, including an error, is passed on unchanged.
Result<std::string> VaultApproval::SelectDirectory() {
  if (!dialogs_) return Error("the application window is not ready yet");
  auto chosen = dialogs_->selectFolder("Select Notes Directory");
  if (chosen) approveSelectedDirectory(*chosen);
  return chosen;
}

}  // namespace zz::vault
