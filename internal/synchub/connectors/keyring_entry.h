#pragma once
// A connector's credential: one JSON record in the OS credential store,
// service "zariva-zedizedu-synchub-<connector>", account "credentials".

#include <memory>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "platform/secret_store.h"

namespace zz::synchub::connectors {

inline constexpr char kCredentialAccount[] = "credentials";

// Where a connector's service keeps its credential (C, the connector's
// record).
template <class C>
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Nothing stored is no error.
  virtual Result<> Delete() = 0;
  // The connector's "... is not connected" when nothing is stored.
  virtual Result<C> Load() = 0;
  virtual Result<> Save(const C& c) = 0;
};

class KeyringEntry {
 public:
  // notConnected: the error of an entry that does not exist.
  KeyringEntry(std::shared_ptr<platform::SecretStore> secrets, std::string service, std::string notConnected)
      : secrets_(std::move(secrets)), service_(std::move(service)), notConnected_(std::move(notConnected)) {}

  // The stored text; notConnected when there is none; other store errors
  // unchanged.
  Result<std::string> Read() const;
  // Stores the record's JSON. Invalid UTF-8 in a value is refused as
  // "<marshalOp>: a value is not valid UTF-8": a token with a stray byte
  // turned into U+FFFD would be stored as another token.
  Result<> Write(const Json& record, const char* marshalOp) const;
  // A missing entry is no error.
  Result<> Delete() const;

 private:
  std::shared_ptr<platform::SecretStore> secrets_;
  std::string service_, notConnected_;
};

}  // namespace zz::synchub::connectors
