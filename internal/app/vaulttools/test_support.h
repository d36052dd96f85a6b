#pragma once
// The fixture of the assistant's vault and application tools: a vault
// opened by the real vault family (its search index, file service and
// privacy settings), a real embedding store with a word-count embedder,
// the dashboards over the same files, a fake clock for the rename tokens
// and a recording reminders port.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "base/text.h"
#include "internal/aitools/tool.h"
#include "internal/app/dashboard/dashboards_api.h"
#include "internal/app/dashboard/host_approvals_api.h"
#include "internal/app/host/test_support.h"
#include "internal/app/vault/feature.h"
#include "internal/app/vault/vault_api.h"
#include "internal/app/vaulttools/app_tools.h"
#include "internal/app/vaulttools/backend.h"
#include "internal/embeddings/store.h"
#include "internal/search/search.h"
#include "internal/vault/test_support.h"
#include "internal/vaulttools/vaulttools.h"
#include "platform/dialogs.h"

namespace zz::app::vttest {

using vault::vaulttest::put;
using vault::vaulttest::slurp;

inline const Context kCtx = Context::Background();

// Counts of three words, so notes about the same word lie close.
inline std::vector<float> wordVector(std::string_view text) {
  std::vector<float> v{0.01f, 0.01f, 0.01f};
  const char* words[] = {"rocket", "garden", "ocean"};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t at = text.find(words[i]); at != std::string_view::npos; at = text.find(words[i], at + 1)) {
      v[static_cast<std::size_t>(i)] += 1;
    }
  }
  return v;
}

class RecordingReminders final : public ReminderTools {
 public:
  std::vector<std::string> cancelled;
  Result<std::vector<ToolReminder>> RemindersList() override { return std::vector<ToolReminder>{}; }
  Result<ToolReminder> createReminder(const std::string& text, const std::string& fireAt) override {
    return ToolReminder{"r1", text, fireAt, "2026-11-01T00:00:00Z"};
  }
  Result<> ReminderCancel(const std::string& id) override {
    if (id != "r1") return Errorf("no reminder with id {}", Quote(id));
    cancelled.push_back(id);
    return {};
  }
};

struct World {
  base::testing::TempDir t{"vaulttools"};
  std::string savedHome;
  fs::path vault;
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
  std::shared_ptr<testing::RecordingEvents> events = std::make_shared<testing::RecordingEvents>();
  std::unique_ptr<Host> host;
  SysTime now = SysTime(std::chrono::sys_days(std::chrono::year(2026) / 11 / 1));
  int tokens = 0;
  std::shared_ptr<tagRenameConfirmationStore> renames = std::make_shared<tagRenameConfirmationStore>(
      [this] { return now; }, [this](std::size_t) { return Result<std::string>(fmt::format("{:032x}", ++tokens)); });
  std::unique_ptr<DashboardHostsApi> hosts;
  struct ForgetRenames final : VaultObserver {
    explicit ForgetRenames(std::shared_ptr<tagRenameConfirmationStore> r) : renames(std::move(r)) {}
    void vaultLocking() override { renames->clear(); }
    std::shared_ptr<tagRenameConfirmationStore> renames;
  } forgetRenames{renames};
  std::unique_ptr<DashboardsApi> dashboards;
  std::unique_ptr<VaultFeature> vaultFeature;
  std::shared_ptr<embeddings::EmbeddingStore> store;
  bool embedderFails = false;
  int semanticCalls = 0;
  RecordingReminders reminders;
  std::unique_ptr<AppTools> appTools;
  std::vector<aitools::Tool> tools;

  World() {
    savedHome = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", (t.path() / "home").c_str(), 1);
    fs::create_directories(t.path() / "home" / "zariva-notes");
    host = std::make_unique<Host>(AppPlatform{dialogs, nullptr, events}, AppTimings{});
    hosts = std::make_unique<DashboardHostsApi>(*host);
    dashboards = std::make_unique<DashboardsApi>(*host, *hosts);
    vaultFeature = std::make_unique<VaultFeature>(*host);
    OpenVault& ov = open();
    // A lock forgets the dashboards' caches, then the pending renames.
    ov.observe(hosts.get());
    ov.observe(&forgetRenames);
    if (auto r = ov.open((t.path() / "home" / "zariva-notes").string()); !r) ADD_FAILURE() << r.error().Message();
    vault = ov.currentVaultPath();
    dashboards->useFiles(ov.files());
    hosts->useFiles(ov.files());
    store = std::make_shared<embeddings::EmbeddingStore>(vault);
    setPermissions({});
    build();
  }
  ~World() {
    if (auto svc = open().currentSearchSvc()) (void)svc->Close();
    setenv("HOME", savedHome.c_str(), 1);
  }

  OpenVault& open() { return vaultFeature->vault(); }

  void setPermissions(vault::PermissionsConfig c) {
    ASSERT_TRUE(vault::writePermissionsFile(host->configDir() / vault::kPermissionsFile, c));
  }

  void build() {
    OpenVault* ov = &open();
    VaultToolsDeps vd{&ov->files(), [ov] { return ov->currentSearchSvc(); }, &ov->permissions(),
                      [this](const Context&, const std::string& q,
                             int limit) -> Result<std::vector<embeddings::SemanticSearchResult>> {
                        ++semanticCalls;
                        if (embedderFails) return Error("embedding model unreachable");
                        return store->TopN(wordVector(q), "fake", limit, "");
                      },
                      [this] { return store->Count() > 0; }};
    tools = vaulttools::Service(std::make_shared<appVaultToolsBackend>(vd)).Tools();
    AppToolsDeps ad;
    ad.files = &ov->files();
    ad.permissions = &ov->permissions();
    ad.dashboards = dashboards.get();
    ad.reminders = &reminders;
    ad.renames = renames;
    ad.notesWithTag = notesWithTagIn([ov] { return ov->currentSearchSvc(); });
    ad.renameTag = [ov](const std::string& o, const std::string& n) { return VaultApi(*ov).RenameTag(o, n); };
    ad.addNoteTags = [ov](const std::string& p, const std::vector<std::string>& tags) {
      return VaultApi(*ov).AddNoteTags(p, tags);
    };
    appTools = std::make_unique<AppTools>(std::move(ad));
    std::vector<aitools::Tool> more = appTools->Tools();
    tools.insert(tools.end(), more.begin(), more.end());
  }

  fs::path abs(const std::string& rel) const { return vault / rel; }
  // Writes the note, indexes it and stores its embedding.
  void note(const std::string& rel, const std::string& text, bool embed = true) {
    put(abs(rel), text);
    if (auto svc = open().currentSearchSvc()) {
      if (auto r = svc->IndexNote(abs(rel).string()); !r) ADD_FAILURE() << r.error().Message();
    }
    if (embed) store->Upsert(abs(rel).string(), "h", "fake", {{0, "", text, 1, 1, wordVector(text)}});
  }
  void remove(const std::string& rel) {
    fs::remove(abs(rel));
    if (auto svc = open().currentSearchSvc()) (void)svc->RemoveNote(abs(rel).string());
  }

  Result<std::string> call(const std::string& name, const std::string& args = "{}") {
    for (const auto& tool : tools) {
      if (tool.Name == name) return tool.Execute(kCtx, args);
    }
    return Error("no tool " + name);
  }
  Json json(const std::string& name, const std::string& args = "{}") {
    auto r = call(name, args);
    if (!r) {
      ADD_FAILURE() << name << " " << args << ": " << r.error().Message();
      return nullptr;
    }
    return *ParseJson(*r);
  }
  std::string error(const std::string& name, const std::string& args) {
    auto r = call(name, args);
    if (r) {
      ADD_FAILURE() << name << " " << args << " succeeded: " << *r;
      return "";
    }
    return r.error().Message();
  }
};

}  // namespace zz::app::vttest
