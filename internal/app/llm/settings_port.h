#pragma once
// AISettingsPort: what the model-client family offers the application's
// other families: the AI settings in force, their one way of changing, word
// of each record installed, and the model clients built from them.

#include <functional>
#include <memory>

#include "base/error.h"
#include "internal/app/llm/ai_config.h"
#include "internal/llm/client.h"

namespace zz::app {

class AISettingsPort {
 public:
  virtual ~AISettingsPort() = default;

  // The installed record, or none before a load found a file. An installed
  // record never changes.
  virtual std::shared_ptr<const llmConfig> llmConfigSnapshot() const = 0;
  // Copies the installed record (the defaults when none is), lets change
  // edit the copy, then installs and saves it. A change that fails installs
  // nothing; a failed save is returned with the new record installed.
  virtual Result<> update(const std::function<Result<>(llmConfig&)>& change) = 0;
  // Adds a listener called with each record installed, under the mutation
  // lock (the digest follows the settings); before start-up.
  virtual void onSet(std::function<void(const std::shared_ptr<const llmConfig>&)> fn) = 0;

  // Clients for completions and the tool loop, and for embeddings, from the
  // record installed now; built afresh for each piece of work.
  virtual llm::LLMClient llmForChat() const = 0;
  virtual llm::LLMClient llmForEmbeddings() const = 0;
  // The chat client of one record (none: the local defaults), so that a
  // piece of work reads its settings and its client from one snapshot.
  virtual llm::LLMClient llmForChatWith(const llmConfig* settings) const = 0;
};

}  // namespace zz::app
