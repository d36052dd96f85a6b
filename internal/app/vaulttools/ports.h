#pragma once
// What the assistant's vault and reminder tools reach of other families:
// the durable reminders of the open vault (the reminders family implements
// them) and semantic search over the embedding store (the embeddings
// family).

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/embeddings/store.h"

namespace zz::app {

// A durable reminder as the tools hand it to the model.
struct ToolReminder {
  std::string id;
  std::string text;
  std::string fireAt;     // RFC 3339
  std::string createdAt;  // RFC 3339
};
inline void to_json(Json& j, const ToolReminder& r) {
  j = Json{{"id", r.id}, {"text", r.text}, {"fireAt", r.fireAt}, {"createdAt", r.createdAt}};
}

class ReminderTools {
 public:
  virtual ~ReminderTools() = default;
  virtual Result<std::vector<ToolReminder>> RemindersList() = 0;
  // Trims the text, parses fireAt, stores and arms the reminder.
  virtual Result<ToolReminder> createReminder(const std::string& text, const std::string& fireAt) = 0;
  // Trims nothing: the tool hands the trimmed id.
  virtual Result<> ReminderCancel(const std::string& id) = 0;
};

class SemanticSearch {
 public:
  virtual ~SemanticSearch() = default;
  // The notes nearest to the query, at most `limit`.
  virtual Result<std::vector<embeddings::SemanticSearchResult>> semanticSearch(const Context& ctx,
                                                                               const std::string& query, int limit) = 0;
  // The open vault's store has a file and records.
  virtual bool hasEmbeddings() = 0;
};

}  // namespace zz::app
