/*
 * Builds the callbacks through which key set-up, unlock and lock reach one search service; each
 * callback that calls the service holds its own shared pointer, so the service outlives a vault
 * switch while a port exists.
 */
#include "internal/app/vault/search_adapters.h"

namespace zz::app {

vaultcrypto::SearchPort searchPortOf(const std::shared_ptr<search::SearchService>& svc, std::function<void()> reindex) {
  vaultcrypto::SearchPort p;
  p.setPassphrase = [svc](const std::string& pass) { svc->SetPassphrase(pass); };
  p.clearPassphrase = [svc] { svc->ClearPassphrase(); };
  p.warmKey = [svc] { return svc->WarmKeys(); };
  p.reindexInBackground = std::move(reindex);
  p.evictEncrypted = [svc](const vaultcrypto::EncryptedTest& t) { return svc->EvictEncrypted(t); };
  p.discardEncrypted = [svc] { return svc->DiscardEncrypted(); };
  return p;
}

}  // namespace zz::app
