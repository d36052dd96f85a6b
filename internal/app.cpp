#include "internal/app.h"

#include <system_error>

#include "base/text.h"
#include "base/userdirs.h"
#include "internal/bind_files.h"
#include "internal/vault/file_ops.h"
#include "internal/vault/file_service.h"
#include "internal/vault/history.h"

namespace zz::app {

namespace {

fs::path computeConfigDir() {
  if (auto dir = base::UserConfigDir(); dir && !dir->empty()) return *dir / "zariva-zedizedu";
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / "zariva-zedizedu";
}

}  // namespace

App::App(AppPlatform p) : platform_(std::move(p)) {
  configDir_ = computeConfigDir();
  recordingsDir_ = configDir_ / "recordings";
  permissionsDir_ = configDir_;
  // Encryption, the watcher and the search stores join as their services are
  // built; until then the file service runs without them.
  historyCrypto_ = std::make_unique<vault::FileServiceHistoryCrypto>(nullptr);
  history_ = std::make_unique<vault::noteHistory>(
      [this] { return files_ ? files_->VaultPath() : fs::path(); }, historyCrypto_.get());
  files_ = std::make_unique<vault::FileService>(vault::FileService::Ports{nullptr, history_.get(), {}});
  historyCrypto_->attach(files_.get());
  fileOps_ = std::make_unique<vault::FileOps>(
      *files_, vault::FileOps::Deps{{}, [this](const std::string& url) { return openFileURL(url); }});
  filesApi_ = std::make_unique<FilesApi>(*this);
}

App::~App() = default;

std::unique_ptr<App> NewApp(AppPlatform p) { return std::make_unique<App>(std::move(p)); }

void App::startup(const Context& ctx) {
  std::lock_guard lk(ctxMu_);
  ctx_ = ctx;
  auto [bg, cancel] = Context::WithCancel(ctx);
  syncCancelCtx_ = bg;
  syncCancel_ = cancel;
}

void App::shutdown(const Context&) {
  CancelFunc cancel;
  {
    std::lock_guard lk(ctxMu_);
    cancel = syncCancel_;
  }
  if (cancel) cancel();
}

Context App::windowContext() const {
  std::lock_guard lk(ctxMu_);
  return ctx_ ? *ctx_ : Context::Background();
}

Context App::backgroundContext() const {
  std::lock_guard lk(ctxMu_);
  return syncCancelCtx_ ? *syncCancelCtx_ : Context::Background();
}

Result<std::string> App::selectDirectory(const platform::DirectoryDialogOptions& o) {
  if (!runtimeReady()) return ErrWindowNotReady;
  return platform_.dialogs->SelectDirectory(o);
}

Result<std::string> App::openFileDialog(const platform::OpenDialogOptions& o) {
  if (!runtimeReady()) return ErrWindowNotReady;
  return platform_.dialogs->OpenFile(o);
}

Result<std::string> App::saveFileDialog(const platform::SaveDialogOptions& o) {
  if (!runtimeReady()) return ErrWindowNotReady;
  return platform_.dialogs->SaveFile(o);
}

Result<std::string> App::question(const platform::QuestionDialogOptions& o) {
  if (!runtimeReady()) return ErrWindowNotReady;
  return platform_.dialogs->Question(o);
}

void App::emitArgs(std::string name, Json args) {
  if (!runtimeReady() || !platform_.events || !args.is_array()) return;
  platform_.events->Emit(std::move(name), std::move(args));
}

bool externalURLAllowed(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = base::AsciiLower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  // Control characters and blanks never belong in a URL handed on.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  if (scheme == "http" || scheme == "https") return rest.starts_with("//") && rest.size() > 2;
  if (scheme == "mailto") return !rest.empty();
  return false;
}

void App::openBrowserURL(const std::string& url) {
  if (!externalURLAllowed(url) || !platform_.urls) return;
  (void)platform_.urls->Open(url);
}

Result<> App::openFileURL(const std::string& url) {
  if (!url.starts_with("file:///")) return Errorf("not a file URL: {}", Quote(url));
  if (!platform_.urls) return Error("opening files is unavailable in this session");
  return platform_.urls->Open(url);
}

Result<std::string> App::SaveAsDialog(std::string defaultFilename) {
  platform::SaveDialogOptions o;
  o.title = "Save Note As";
  o.defaultFilename = std::move(defaultFilename);
  o.filters = {{"Markdown Files (*.md)", "*.md"}};
  return saveFileDialog(o);
}

}  // namespace zz::app
