#pragma once
// The three ports through which task sync reaches the world: a task service
// (Provider), the secrets of connections (TokenStore) and the vault's notes
// (VaultScanner).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/tasksync/model.h"
#include "internal/tasksync/state.h"

namespace zz::platform {
class SecretStore;
}

namespace zz::tasksync {

// What a provider needs to reach the account of one connection.
struct Conn {
  std::string ConnectionID;
  PresetID Preset;
  std::string Secret;  // the credential-store secret; empty where sign-in is elsewhere
  std::string EndpointURL;
  // End of the connection's last completed run (RFC 3339), empty before the
  // first: how far back a provider looks for tasks completed meanwhile.
  std::string LastSyncAt;
};

struct RemoteList {
  std::string ID;
  std::string Title;
  bool IsPrimary = false;
};

struct RemoteRef {
  std::string RemoteID;
  std::string ETag;
  std::string RawOpaque;
};

struct RemoteTask {
  RemoteRef Ref;
  CanonicalTask Task;
  bool Deleted = false;
  std::string UpdatedAt;
};

struct ChangeBatch {
  std::vector<RemoteTask> Items;
  std::string NextCursor;
  // The items are the changes since the cursor; a missing task is unchanged.
  bool IsIncremental = false;
  std::vector<CapabilityNotice> Notices;
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual ::zz::tasksync::Capabilities Capabilities() const = 0;
  virtual Result<RemoteTask> CreateTask(const Context& ctx, const Conn& conn, const std::string& listID,
                                        const CanonicalTask& task) = 0;
  virtual Result<RemoteList> DefaultContainer(const Context& ctx, const Conn& conn) = 0;
  // A task that is already gone is success.
  virtual Result<> DeleteTask(const Context& ctx, const Conn& conn, const std::string& listID,
                              const RemoteRef& ref) = 0;
  virtual Result<RemoteList> EnsureContainer(const Context& ctx, const Conn& conn, const std::string& title) = 0;
  virtual ProviderID ID() const = 0;
  virtual Result<std::vector<RemoteList>> ListContainers(const Context& ctx, const Conn& conn) = 0;
  virtual Result<ChangeBatch> PullChanges(const Context& ctx, const Conn& conn, const std::string& listID,
                                          const std::string& cursor) = 0;
  // `notice` receives a message for the user, also when the update fails.
  virtual Result<RemoteTask> UpdateTask(const Context& ctx, const Conn& conn, const std::string& listID,
                                        const RemoteRef& ref, const CanonicalTask& task, const TaskPatch& patch,
                                        CapabilityNotice& notice) = 0;
};

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // A missing entry is success.
  virtual Result<> DeleteSecret(const std::string& account) = 0;
  // The store's own error when there is none (platform::ErrSecretNotFound).
  virtual Result<std::string> LoadSecret(const std::string& account) = 0;
  virtual Result<> SaveSecret(const std::string& account, const std::string& secret) = 0;
};

inline constexpr const char* kTokenService = "zariva-zedizedu-tasksync";

// The secrets in the OS credential store, service kTokenService, one entry
// per connection id.
class KeyringTokenStore final : public TokenStore {
 public:
  explicit KeyringTokenStore(std::shared_ptr<platform::SecretStore> secrets);
  Result<> DeleteSecret(const std::string& account) override;
  Result<std::string> LoadSecret(const std::string& account) override;
  Result<> SaveSecret(const std::string& account, const std::string& secret) override;

 private:
  const std::shared_ptr<platform::SecretStore> secrets_;
};

struct VaultNote {
  std::string RelPath;  // "/" separators
  std::string Content;
};

// The note changed since it was listed: the write was not made.
inline constexpr Sentinel ErrNoteChanged{"the note changed while task sync worked on it"};

class VaultScanner {
 public:
  virtual ~VaultScanner() = default;
  // The unencrypted Markdown notes that task sync may read and rewrite.
  virtual Result<std::vector<VaultNote>> ListUnencryptedNotes(const Context& ctx) = 0;
  // One of them read again, as a listing would give it; none when it is no
  // longer listed (gone, withheld or encrypted).
  virtual Result<std::optional<VaultNote>> ReadNote(const Context& ctx, const std::string& relPath) = 0;
  // Replaces the note atomically when it still holds `expected`; else
  // ErrNoteChanged and nothing is written. Refuses encrypted notes.
  virtual Result<> WriteNoteAtomic(const Context& ctx, const std::string& relPath, const std::string& expected,
                                   const std::string& content) = 0;
};

void to_json(Json& j, const RemoteList& l);

}  // namespace zz::tasksync
