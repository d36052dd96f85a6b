// STAND-IN(embeddings)
#include "internal/app/standins/embeddings.h"

#include "internal/app/standins/standin.h"
#include "internal/automation/next_run.h"
#include "internal/automation/scheduler.h"
#include "internal/embeddings/indexing.h"

namespace zz::app {

// One source for the error, so embedding and storing a note fail with the same text as the bound
// operations.
Error EmbeddingsStandIn::notHere() { return unavailable("embeddings"); }

void EmbeddingsStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      // AI features: embeddings
      {unavailable("embeddings"),
       {{"AIEmbeddingsStatus", 0}, {"AIReindexEmbeddings", 0}, {"AISemanticSearch", 2}, {"AIRelatedNotes", 2}}},
  };
  bindStandIns(app, rows);
}

void EmbeddingsStandIn::Start(const Context&) {
  auto sched = host_.scheduler();
  if (!sched) return;
  // Due each day at 02:00 local time; the job captures `this`, so the feature must outlive it.
  sched->Register({"nightly-reindex-embeddings", automation::dailyAt(2, 0, automation::localZone()),
                   [this](const Context& c) { return runNightlyReindex(c); }});
}

Result<> EmbeddingsStandIn::runNightlyReindex(const Context& ctx) {
  // Checked at each run, not at registration, because the vault may change in between; with none
  // open the run succeeds with nothing done.
  if (vaultPath_().empty()) return {};
  return reindexEmbeddings(ctx, false);
}

Result<Json> EmbeddingsStandIn::embedNoteChunks(const Context&, const std::string&, const automaintain::NoteMap&) {
  return notHere();
}

// Computes the real hash. The namespace is needed: the bare name would find this method and
// recurse without end.
std::string EmbeddingsStandIn::embeddingHash(const std::string& body, const automaintain::NoteMap& frontMatter) {
  return embeddings::embeddingHash(body, frontMatter);
}

// No note ever counts as current, so a caller that relies on this goes on to embed and meets the
// notHere() error.
bool EmbeddingsStandIn::embeddingUpToDate(const std::string&, const std::string&) { return false; }

Result<> EmbeddingsStandIn::upsertEmbeddings(const std::string&, const std::string&, const Json&) { return notHere(); }

}  // namespace zz::app
