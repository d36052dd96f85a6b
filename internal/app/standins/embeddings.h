#pragma once
// STAND-IN(embeddings): the embeddings until the AI features land: their
// operations and the nightly refresh answer "embeddings is unavailable in
// this session", no note has embeddings, and the open vault has no
// embedding store.

#include <filesystem>
#include <functional>
#include <string>

#include "base/error.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/automaintain/auto_maintain.h"

namespace zz::app {

class EmbeddingsStandIn : public Feature, public automaintain::Embeddings {
 public:
  // `vaultPath` gives the open vault's folder (empty when none is open).
  EmbeddingsStandIn(Host& host, std::function<std::filesystem::path()> vaultPath)
      : host_(host), vaultPath_(std::move(vaultPath)) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Registers "nightly-reindex-embeddings" at 02:00 local time.
  void Start(const Context& ctx) override;

  // The nightly job: nothing without an open vault, else an unforced refresh.
  Result<> runNightlyReindex(const Context& ctx);
  virtual Result<> reindexEmbeddings(const Context&, bool /*force*/) { return notHere(); }

  Result<Json> embedNoteChunks(const Context& ctx, const std::string& body,
                               const automaintain::NoteMap& frontMatter) override;
  // The embedding store's content hash of the note.
  std::string embeddingHash(const std::string& body, const automaintain::NoteMap& frontMatter) override;
  bool embeddingUpToDate(const std::string& path, const std::string& hash) override;
  Result<> upsertEmbeddings(const std::string& path, const std::string& hash, const Json& chunks) override;

 private:
  static Error notHere();
  Host& host_;
  std::function<std::filesystem::path()> vaultPath_;
};

}  // namespace zz::app
