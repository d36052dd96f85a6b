#pragma once
// Test support: a scripted model and an in-memory embedding store for the
// tests of auto-maintenance, alone and inside the application.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/automaintain/auto_maintain.h"
#include "internal/embeddings/indexing.h"

namespace zz::automaintain::testing {

// A scripted model and an in-memory embedding store.
struct FakeAI : Model, Embeddings {
  std::mutex mu;                     // guards every member below; leaf lock
  std::vector<std::string> replies;  // one per call; the last repeats
  Result<std::string> failure = std::string();
  std::vector<std::vector<ChatMessage>> calls;
  std::map<std::string, std::string> store;  // path → hash
  int upserts = 0;
  int hashTests = 0;  // embeddingUpToDate calls: the passes that read a note
  bool embedFails = false;
  std::function<void()> duringModel;
  std::function<void()> duringEmbed;

  Result<std::string> completeWithFinish(const Context&, const std::vector<ChatMessage>& m, int maxTokens,
                                         double temperature) override {
    std::function<void()> hook;
    std::string reply;
    {
      std::lock_guard lk(mu);
      EXPECT_EQ(maxTokens, 300);
      EXPECT_DOUBLE_EQ(temperature, 0.2);
      calls.push_back(m);
      if (!failure) return failure;
      reply = replies.empty() ? "" : replies[std::min(calls.size(), replies.size()) - 1];
      hook = duringModel;
    }
    if (hook) hook();
    return reply;
  }
  Result<EmbeddedNote> embedNoteChunks(const Context&, const std::string& body, const NoteMap&) override {
    if (duringEmbed) duringEmbed();
    if (embedFails) return Error("provider said no");
    return EmbeddedNote{"fake", {embeddings::ChunkEmbedding{0, "", body.substr(0, 8), 1, 1, {1.0f}}}};
  }
  bool embeddingUpToDate(const std::string& path, const std::string& hash) override {
    std::lock_guard lk(mu);
    ++hashTests;
    auto it = store.find(path);
    return it != store.end() && it->second == hash;
  }
  Result<> upsertEmbeddings(const std::string& path, const std::string& hash, EmbeddedNote) override {
    std::lock_guard lk(mu);
    store[path] = hash;
    ++upserts;
    return {};
  }
  int modelCalls() {
    std::lock_guard lk(mu);
    return static_cast<int>(calls.size());
  }
  int upsertCount() {
    std::lock_guard lk(mu);
    return upserts;
  }
  int hashTestCount() {
    std::lock_guard lk(mu);
    return hashTests;
  }
};

}  // namespace zz::automaintain::testing
