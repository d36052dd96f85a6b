#pragma once
// The assistant's application tools: dashboards (list, templates, create
// from a template, the validated proposal with its preview), timed
// reminders, the tag tools with the two-call rename, the vault's folders
// and note templates, and the two document passes. Every vault read goes
// through the dashboards' AI view of the notes and the privacy settings,
// so encrypted, health and AI-excluded notes never reach the model.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "internal/aitools/tool.h"
#include "internal/app/vaulttools/ports.h"
#include "internal/dashboard/parse.h"
#include "internal/dashboard/resolver.h"
#include "internal/vault/file_service.h"
#include "internal/vault/permissions.h"
#include "internal/vault/tags.h"

namespace zz::search {
class SearchService;
}

namespace zz::app {

class DashboardTools;

// One issued rename token's record.
struct tagRenameConfirmation {
  std::string oldTag;
  std::string newTag;
  int count = 0;
  std::string setHash;
  std::vector<std::string> folders;
  SysTime expires{};
};

// The rename tokens of every chat turn, each valid for ten minutes.
class tagRenameConfirmationStore {
 public:
  using Clock = std::function<SysTime()>;
  using Random = std::function<Result<std::string>(std::size_t bytes)>;
  static constexpr std::chrono::minutes kValidFor{10};

  // Empty: the system clock and the secure random source.
  explicit tagRenameConfirmationStore(Clock now = {}, Random random = {});

  Result<std::string> issue(const std::string& oldTag, const std::string& newTag, int count, const std::string& setHash,
                            std::vector<std::string> folders);
  std::optional<tagRenameConfirmation> peek(const std::string& token);
  // The token is valid for this tag pair but was issued for another set.
  bool setChanged(const std::string& token, const std::string& oldTag, const std::string& newTag,
                  const std::string& setHash);
  // Removes and accepts a valid token issued for exactly these values.
  bool redeem(const std::string& token, const std::string& oldTag, const std::string& newTag, int count,
              const std::string& setHash);
  void clear();

 private:
  Clock now_;
  Random random_;
  // Guards tokens_. A leaf lock, held for each whole operation.
  std::mutex mu_;
  std::map<std::string, tagRenameConfirmation> tokens_;
};

// The trimmed tag, or why it cannot be a front-matter tag.
Result<std::string> validFrontmatterTag(std::string_view tag);

// 64 lowercase hex digits: SHA-256 over the sorted paths, each followed by
// a zero byte.
std::string renameTagSetHash(std::vector<std::string> paths);

// What AppToolsDeps::notesWithTag asks: the notes the search index lists
// under a tag.
using NotesWithTag = std::function<std::optional<Result<std::vector<std::string>>>(const std::string& tag, int limit)>;
// That query over the open vault's search index (none: no index).
NotesWithTag notesWithTagIn(std::function<std::shared_ptr<search::SearchService>()> searchSvc);

struct AppToolsDeps {
  vault::FileService* files = nullptr;
  // Null: every note counts as excluded from AI.
  vault::PermissionsService* permissions = nullptr;
  DashboardTools* dashboards = nullptr;
  ReminderTools* reminders = nullptr;
  // The process's rename tokens, which a lock and another vault clear;
  // null: a store of the tools' own over `now` and `random`.
  std::shared_ptr<tagRenameConfirmationStore> renames{};
  // The paths of the notes the search index lists under a tag (at most
  // `limit`); empty: there is no search index in this session.
  NotesWithTag notesWithTag{};
  // The vault family's tag operations.
  std::function<Result<vault::TagOpResult>(const std::string& oldTag, const std::string& newTag)> renameTag{};
  std::function<Result<std::vector<std::string>>(const std::string& path, const std::vector<std::string>& tags)>
      addNoteTags{};
  // The document-pass tools, registered last.
  std::vector<aitools::Tool> documentTools{};
  // The token store's clock and random source; empty: the system's.
  tagRenameConfirmationStore::Clock now{};
  tagRenameConfirmationStore::Random random{};
  // The dashboard preview's clock; empty: the resolver's own.
  std::function<dashboard::Now()> previewNow{};
};

class AppTools {
 public:
  explicit AppTools(AppToolsDeps deps);

  // The fifteen tools, in the order the assistant lists them.
  std::vector<aitools::Tool> Tools();
  // The consent dialog's line about what a rename_tag call will do; empty
  // for every other tool.
  std::string confirmDisplayAnnotation(std::string_view tool, std::string_view args);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zz::app
