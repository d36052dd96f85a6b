#pragma once
// The fixture of the dashboard operations' tests: a vault with a fake note
// crypto, the host with recorded events, and the operations over them.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/app/dashboard/dashboards_api.h"
#include "internal/app/host/host_control.h"
#include "internal/app/host/test_support.h"
#include "internal/vault/test_support.h"
#include "platform/dialogs.h"
#include "platform/url_opener.h"

namespace zz::app::dashtest {

using namespace vault::vaulttest;

struct Fixture {
  TempDir t;
  fs::path root;
  FakeCrypto crypto;
  vault::FileService files{{&crypto, nullptr, {}}};
  std::shared_ptr<testing::RecordingEvents> events = std::make_shared<testing::RecordingEvents>();
  Host host{{std::make_shared<platform::ScriptedDialogs>(), std::make_shared<platform::RecordingUrlOpener>(), events},
            {}};
  DashboardHostsApi hosts{host};
  DashboardsApi api{host, hosts};

  explicit Fixture(bool ready = true) {
    root = t.path() / "vault";
    put(root / ".keys" / "private.key", "private");
    put(root / ".keys" / "public.key", "public");
    files.SetVaultPath(root);
    root = files.VaultPath();
    hosts.useFiles(files);
    api.useFiles(files);
    if (ready) HostControl(host).markReady();
  }
  void write(const std::string& rel, const std::string& text) { put(root / rel, text); }
  std::string read(const std::string& rel) { return slurp(root / rel); }
  fs::path abs(const std::string& rel) { return root / rel; }
  std::size_t updates() { return events->count("dashboard-updated"); }
  // New notes are created, but writing their text fails.
  void failWrites() {
    DashboardsApi::NoteWriter w;
    w.create = [this](const fs::path& p) { return files.CreateFile(p); };
    w.write = [](const fs::path&, std::string_view) -> Result<> { return Error("disk full"); };
    w.remove = [this](const fs::path& p) { return files.Delete(p); };
    api.setNoteWriter(w);
  }
};

// A dashboard note of these widget blocks.
inline std::string board(const std::vector<std::string>& blocks, const std::string& front = "") {
  std::string note = "---\ntype: dashboard\ntitle: Board\n" + front + "---\n";
  for (const std::string& b : blocks) note += "\n```widget\n" + b + "\n```\n";
  return note;
}

}  // namespace zz::app::dashtest
