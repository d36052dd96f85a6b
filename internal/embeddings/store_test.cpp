/*
 * Checks a store that keeps notes' text chunks and embedding vectors in memory and, on Save or
 * Flush, in a JSON index with a binary vector file beside it. The fixture gives a test its own
 * temporary vault and reads the written pair back with the vector file's name masked, so that two
 * saves can be compared. Round trips go through Upsert, Save and a second store's Load; further
 * tests cover older file forms, bad input, failed writes, removal and lookup. Search is held
 * against a plain reference walk, and the last test queries while another thread writes.
 */
#include "internal/embeddings/store.h"

#include <sys/stat.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "internal/embeddings/kernel.h"
#include "internal/vault/test_support.h"
#include "internal/vault/note_walker.h"

namespace zz::embeddings {
namespace {

using base::testing::TempDir;
using ::testing::ElementsAre;
using vault::vaulttest::put;
using vault::vaulttest::slurp;

ChunkEmbedding chunkOf(int index, std::vector<float> v, std::string content = "text") {
  return ChunkEmbedding{index, "", std::move(content), 1, 1, std::move(v)};
}

// Permission bits alone; the mask drops the file type. The struct starts zeroed, so a path that
// cannot be read yields 0 and fails a comparison with 0600 or 0700.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class StoreTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // Initialised from tmp, so it must stay declared after it. The metadata folder below it is not
  // made here; a test creates it by saving or by putting a file there.
  fs::path vault = tmp.path() / "v";
  void SetUp() override { fs::create_directories(vault); }
  fs::path file() const { return vault / zz::vault::kMetaDirName / "embeddings.json"; }
  // embeddings.json with its vector file's name written as V, and the
  // bytes of that file; every other vector file in the folder is an error.
  struct Stored {
    std::string index, vectors;
    bool operator==(const Stored&) const = default;
  };
  Stored stored() const {
    std::string j = slurp(file());
    const std::string key = "\"vectors\":\"";
    // Start of the file name, just past the key and its opening quote; the name runs to the next
    // quote. The index must hold this key spelled without spaces, which is how the store writes
    // it.
    const std::size_t at = j.find(key) + key.size();
    const std::string name = j.substr(at, j.find('"', at) - at);
    for (const auto& e : fs::directory_iterator(file().parent_path())) {
      if (e.path().extension() == ".f32") {
        EXPECT_EQ(e.path().filename(), name) << "a vector file left behind";
      }
    }
    // The name was copied out of j before, so replacing it here does not disturb the path built
    // from it for the second member.
    return {j.replace(at, name.size(), "V"), slurp(file().parent_path() / name)};
  }
  // The floats' bytes in memory order, four per value. The length is passed because the bytes
  // contain zeros, at which a plain C string would end.
  static std::string bytesOf(std::vector<float> v) { return {reinterpret_cast<const char*>(v.data()), v.size() * 4}; }
};

TEST_F(StoreTest, RecordsRoundTripThroughTheFileExactly) {
  // Values whose shortest decimal form is easy to get wrong: the smallest
  // subnormal, the extremes, negative zero, a value a double detour rounds.
  std::vector<float> values = {0.1f,     -0.0f,      1e-45f,        FLT_MIN,
                               FLT_MAX,  -FLT_MAX,   1.0f / 3.0f,   16777216.0f,
                               2.5e-10f, 123456.79f, 7.038531e-26f, std::nextafter(1.0f, 2.0f)};
  EmbeddingStore s(vault);
  // The chunks go in with index 3 before index 1, and the checks below expect that order back:
  // records keep the order given and are not sorted by index.
  s.Upsert((vault / "a.md").string(), std::string(64, 'a'), "model-1",
           {ChunkEmbedding{3, "Student: x > Goals", "quote \" back \\ tab\t nul\x01 \xC3\xA9 bad\xFF", 2, 9, values},
            chunkOf(1, {1, 2})});
  // A record with no hash, model or chunks is still a record, which is why Count is 2 after the
  // reload.
  s.Upsert(vault / "b.md", "", "", {});
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(modeOf(vault / zz::vault::kMetaDirName), 0700u);

  EmbeddingStore back(vault);
  ASSERT_TRUE(back.Load());
  EXPECT_FALSE(back.Dirty());
  auto a = back.Get((vault / "a.md").string());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Model, "model-1");
  ASSERT_EQ(a->Chunks.size(), 2u);
  const ChunkEmbedding& c = a->Chunks[0];
  EXPECT_EQ(c.Heading, "Student: x > Goals");
  // The lone byte FF is not valid UTF-8, so it comes back as the replacement character EF BF BD.
  // The control character, quote, backslash and tab survive through JSON escaping.
  EXPECT_EQ(c.Content, "quote \" back \\ tab\t nul\x01 \xC3\xA9 bad\xEF\xBF\xBD");
  EXPECT_EQ(c.StartLine, 2);
  EXPECT_EQ(c.EndLine, 9);
  ASSERT_EQ(c.Vector.size(), values.size());
  // Compared as bytes because == would accept 0.0 in place of -0.0.
  EXPECT_EQ(std::memcmp(c.Vector.data(), values.data(), values.size() * sizeof(float)), 0);
  EXPECT_EQ(back.Count(), 2);

  // An unchanged store writes the same bytes, also after a reload, and
  // leaves only the vector file its index names.
  const Stored first = stored();
  ASSERT_TRUE(back.Save());
  EXPECT_EQ(stored(), first);
  EXPECT_EQ(first.index.find("\"heading\":\"\""), std::string::npos);  // an empty heading is left out
  // Twelve values and the two of the second chunk: 14 floats, 56 bytes, with no header or padding.
  EXPECT_EQ(first.vectors.size(), (values.size() + 2) * sizeof(float));
}

// Large enough to be written in several segments and read on several
// threads.
TEST_F(StoreTest, LargeStoreRoundTripsExactly) {
  // A fixed seed gives the same data on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  std::normal_distribution<float> d;
  EmbeddingStore s(vault);
  std::vector<EmbeddingRecord> want;
  for (int n = 0; n < 2200; ++n) {
    std::vector<float> v(768);
    // Every third note is scaled down to around 1e-30, so that tiny magnitudes are mixed with
    // ordinary ones.
    for (float& x : v) x = d(rng) * (n % 3 == 0 ? 1e-30f : 1.0f);
    EmbeddingRecord r{
        "/v/n" + std::to_string(n) + ".md", std::string(64, 'f'), "m", {chunkOf(n % 4, v, "é \"" + std::to_string(n))}};
    // Must come before the move below, which leaves r without its contents.
    s.Upsert(r.Path, r.Hash, r.Model, r.Chunks);
    want.push_back(std::move(r));
  }
  ASSERT_TRUE(s.Save());
  EmbeddingStore back(vault);
  ASSERT_TRUE(back.Load());
  EXPECT_EQ(back.Count(), 2200);
  // ASSERT stops at the first difference instead of printing thousands of long vectors.
  for (const auto& r : want) ASSERT_EQ(back.Get(r.Path), r) << r.Path;
  const Stored first = stored();
  EXPECT_EQ(first.vectors.size(), 2200u * 768 * sizeof(float));
  ASSERT_TRUE(back.Save());
  EXPECT_EQ(stored(), first);
}

TEST_F(StoreTest, NonFiniteValuesAreWrittenAsZero) {
  EmbeddingStore s(vault);
  // JSON has no spelling for NaN or infinity. Both become 0 in place, so the vector keeps its
  // length and 0.5 stays third.
  s.Upsert("/n.md", "h", "m", {chunkOf(0, {NAN, INFINITY, 0.5f})});
  ASSERT_TRUE(s.Save());
  EmbeddingStore back(vault);
  ASSERT_TRUE(back.Load()) << slurp(file());
  EXPECT_THAT(back.Get("/n.md")->Chunks[0].Vector, ElementsAre(0.0f, 0.0f, 0.5f));
}

TEST_F(StoreTest, LegacyRecordLoadsAsOnePendingChunkAndIsWrittenWithoutItsVector) {
  // The older form has one vector for the whole note and no chunk list. The second record has a
  // null vector and an empty chunk list, and so must not gain a chunk.
  put(file(),
      R"([{"path":"/v/a.md","hash":"abc","vector":[ 1 , 2.5 ]},{"path":"/v/b.md","hash":"def","vector":null,"chunks":[]}])");
  EmbeddingStore s(vault);
  ASSERT_TRUE(s.Load());
  auto a = s.Get("/v/a.md");
  ASSERT_TRUE(a);
  // The stored hash abc is dropped on loading, so the record cannot pass for an up-to-date one,
  // while its vector is kept.
  EXPECT_EQ(a->Hash, "");
  EXPECT_EQ(a->Chunks, std::vector<ChunkEmbedding>{(ChunkEmbedding{0, "", "", 0, 0, {1, 2.5}})});
  EXPECT_TRUE(s.hasLegacyRecord("/v/a.md"));
  // Counts a.md; b.md has nothing to migrate.
  EXPECT_EQ(s.PendingMigration(""), 1);
  ASSERT_TRUE(s.Save());
  // The index holds the length as dims and the sum as floats, both 2 here, and the values lie in
  // the vector file as 8 bytes. Empty model and heading keys are left out.
  EXPECT_EQ(stored(),
            (Stored{R"({"version":2,"vectors":"V","floats":2,"records":[)"
                    R"({"path":"/v/a.md","hash":"","chunks":[{"index":0,"content":"","startLine":0,"endLine":0,"dims":2}]},)"
                    R"({"path":"/v/b.md","hash":"def","chunks":[]}]})",
                    bytesOf({1, 2.5})}));
}

// A store with its vectors written out as numbers is read, and written in
// the current form by the next Flush, once.
TEST_F(StoreTest, AStoreOfNumbersIsRewrittenOnceWithItsVectorsApart) {
  put(file(),
      R"([{"path":"/v/a.md","hash":"h","model":"m","chunks":[{"index":0,"heading":"H","content":"one",)"
      R"("startLine":1,"endLine":2,"vector":[0.5,-1]},{"index":1,"content":"two","startLine":3,"endLine":3,"vector":[2,0.25]}]}])");
  EmbeddingStore s(vault);
  ASSERT_TRUE(s.Load());
  const auto want = s.Get("/v/a.md");
  ASSERT_TRUE(want);
  EXPECT_EQ(want->Chunks[1].Vector, (std::vector<float>{2, 0.25}));
  // Loading the older form marks the store as changed by itself; without that the Flush below
  // would have nothing to write.
  EXPECT_TRUE(s.Dirty());
  // The dereferenced value tells whether a write took place: true the first time, false once the
  // store is clean.
  ASSERT_TRUE(*s.Flush());
  EXPECT_FALSE(*s.Flush());
  // Vectors follow one another in chunk order, so the two chunks of two values make one run of
  // four floats.
  EXPECT_EQ(stored().vectors, bytesOf({0.5, -1, 2, 0.25}));
  EmbeddingStore back(vault);
  ASSERT_TRUE(back.Load());
  EXPECT_FALSE(back.Dirty());
  EXPECT_EQ(back.Get("/v/a.md"), want);
}

TEST_F(StoreTest, LoadFailuresLeaveTheRecordsAsTheyWere) {
  EmbeddingStore s(vault);
  ASSERT_TRUE(s.Load());  // no file: empty, no error
  EXPECT_EQ(s.Count(), 0);
  put(file(), "[]");
  ASSERT_TRUE(s.Load());
  EXPECT_EQ(s.Count(), 0);

  // One record is in memory before the bad files are read. Count staying at 1 shows that a failed
  // load neither empties the store nor adds /x.md beside it.
  s.Upsert("/keep.md", "h", "m", {chunkOf(0, {1})});
  struct Case {
    std::string text;
    std::string error;
  };
  // Covers broken JSON, wrong value types and an index that disagrees with its vector file. 1e99
  // is a proper JSON number but exceeds the float range of about 3.4e38, and a vector name that
  // leads out of the folder is refused.
  std::vector<Case> cases = {
      {"[{\"path\":\"/x.md\",\"hash\":", "malformed embeddings file"},
      {"{\"path\":\"/x.md\"}", "malformed embeddings file"},
      {"[{\"path\":7}]", "path is not a string"},
      {"[{\"path\":\"/x.md\",\"chunks\":[{\"vector\":[1,\"2\"]}]}]", "where a float32 number belongs"},
      {"[{\"path\":\"/x.md\",\"chunks\":[{\"vector\":[1e99]}]}]", "where a float32 number belongs"},
      {"[{\"path\":\"/x.md\",\"chunks\":[{\"index\":1.5}]}]", "index is not an integer"},
      {"[] []", "malformed embeddings file"},
      {R"({"version":3,"records":[]})", "the store is of an unknown version"},
      {R"({"version":2,"vectors":"../embeddings-0.f32","records":[]})", "vectors names no vector file"},
      {R"({"version":2,"records":[{"path":"/x.md","chunks":[{"dims":2}]}]})", "the store names no vector file"},
      {R"({"version":2,"vectors":"embeddings-ab.f32","records":[{"path":"/x.md","chunks":[{"dims":3}]}]})",
       "the vector file holds 8 bytes where the records name 12"},
      {R"({"version":2,"vectors":"embeddings-cd.f32","records":[{"path":"/x.md","chunks":[{"dims":1}]}]})",
       "No such file or directory"},
  };
  // Two floats, 8 bytes, for the case whose dims of 3 calls for 12. embeddings-cd.f32 is not
  // created, which gives the missing-file error.
  put(file().parent_path() / "embeddings-ab.f32", bytesOf({1, 2}));
  for (const Case& c : cases) {
    put(file(), c.text);
    auto r = s.Load();
    ASSERT_FALSE(r) << c.text;
    EXPECT_THAT(r.error().Message(), ::testing::HasSubstr(c.error)) << c.text;
    // The message has to name the index file, also when the fault lies in the vector file.
    EXPECT_THAT(r.error().Message(), ::testing::HasSubstr(file().string()));
    EXPECT_EQ(s.Count(), 1) << c.text;
  }
}

TEST_F(StoreTest, ChangesAreWrittenByFlushAndRetriedAfterAFailure) {
  EmbeddingStore s(vault);
  EXPECT_FALSE(s.Dirty());
  s.Upsert("/a.md", "h", "m", {chunkOf(0, {1})});
  EXPECT_TRUE(s.Dirty());
  EXPECT_FALSE(fs::exists(file()));  // nothing written until the owner flushes

  // The file's place is taken by a folder: the write fails, the change stays.
  fs::create_directories(file());
  auto failed = s.Flush();
  // Tests the result for an error, not the bool inside it; a clean store gives success holding
  // false.
  ASSERT_FALSE(failed);
  EXPECT_TRUE(s.Dirty());
  EXPECT_EQ(s.Count(), 1);
  // Clears the empty folder from the file's place so that the second Flush can succeed with the
  // change still held.
  fs::remove(file());

  auto wrote = s.Flush();
  ASSERT_TRUE(wrote);
  EXPECT_TRUE(*wrote);
  EXPECT_FALSE(s.Dirty());
  EXPECT_FALSE(*s.Flush());  // clean: nothing to write

  // Removing an unknown path changes nothing, so it must not cause a write.
  EXPECT_FALSE(s.Remove("/missing.md"));
  EXPECT_FALSE(s.Dirty());
  EXPECT_TRUE(s.Remove("/a.md"));
  EXPECT_TRUE(s.Dirty());
  ASSERT_TRUE(s.Flush());
  // An emptied store is still written in full: no records, zero floats, and a named vector file of
  // no bytes.
  EXPECT_EQ(stored(), (Stored{R"({"version":2,"vectors":"V","floats":0,"records":[]})", ""}));

  // A store built without a vault takes records in memory. Flush reports an error, while Load
  // succeeds with nothing to read.
  EmbeddingStore placeholder;
  placeholder.Upsert("/a.md", "h", "m", {});
  EXPECT_FALSE(placeholder.Flush());
  EXPECT_TRUE(placeholder.Load());
}

TEST_F(StoreTest, RemovalsAndEvictions) {
  EmbeddingStore s(vault);
  put(vault / "here.md", "x");
  // The folder's own path, two paths below it, and two neighbours that share the letters /v/a but
  // are not inside it.
  for (std::string p : {"/v/a", "/v/a/x.md", "/v/a/b/y.md", "/v/ab.md", "/v/a.md"}) s.Upsert(p, "h", "m", {});
  // Matching goes by whole path components, so /v/ab.md and /v/a.md stay. The trailing slash makes
  // no difference to /v/a itself, which goes too.
  EXPECT_TRUE(s.RemoveSubtree("/v/a/"));
  EXPECT_FALSE(s.Get("/v/a"));
  EXPECT_FALSE(s.Get("/v/a/x.md"));
  EXPECT_FALSE(s.Get("/v/a/b/y.md"));
  EXPECT_TRUE(s.Get("/v/ab.md"));
  EXPECT_TRUE(s.Get("/v/a.md"));
  EXPECT_FALSE(s.RemoveSubtree("/v/a"));

  s.Upsert((vault / "here.md").string(), "h", "m", {});
  // Not a path on disk, so EvictMissing must leave it although no such file exists.
  s.Upsert("gdoc://id/Title", "h", "m", {});
  EXPECT_EQ(s.EvictMissing(), 2);  // /v/ab.md and /v/a.md
  EXPECT_EQ(s.Count(), 2);
  // The predicate picks the paths to drop. It matches the gdoc record, leaving here.md.
  EXPECT_EQ(s.EvictEncrypted([](const std::string& p) { return p.starts_with("gdoc://"); }), 1);
  EXPECT_EQ(s.Count(), 1);
  EXPECT_EQ(s.EvictEncrypted([](const std::string&) { return false; }), 0);
}

TEST_F(StoreTest, ChunkIsFoundByItsStoredIndex) {
  EmbeddingStore s(vault);
  // Stored with index 2 first, so a lookup by position would return the wrong content or find
  // something for index 1.
  s.Upsert("/n.md", "h", "m", {chunkOf(2, {1}, "two"), chunkOf(0, {1}, "zero")});
  EXPECT_EQ(s.Chunk("/n.md", 0)->Content, "zero");
  EXPECT_EQ(s.Chunk("/n.md", 2)->Content, "two");
  EXPECT_FALSE(s.Chunk("/n.md", 1));
  EXPECT_FALSE(s.Chunk("/other.md", 0));
}

// The specified walk over every chunk: score, drop 0 and less, sort, take
// under the cap up to the limit.
std::vector<std::pair<std::string, int>> reference(const std::vector<EmbeddingRecord>& recs,
                                                   const std::vector<float>& q, int limit, int cap) {
  std::vector<std::tuple<double, std::string, int>> all;
  for (const auto& r : recs) {
    for (const auto& c : r.Chunks) {
      double s = cosineSimilarity(q, c.Vector);
      if (s > 0) all.emplace_back(s, r.Path, c.Index);
    }
  }
  // Orders by score alone, so equal scores would have no fixed order; the random vectors make ties
  // improbable.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
  std::map<std::string, int> taken;
  std::vector<std::pair<std::string, int>> out;
  for (const auto& [s, p, i] : all) {
    if (limit > 0 && static_cast<int>(out.size()) >= limit) break;
    // Skips rather than stops: with a cap of 2, a note's third chunk gives its place to the next
    // best chunk of another note. A limit or cap of 0 means none.
    if (cap > 0 && taken[p] >= cap) continue;
    ++taken[p];
    out.emplace_back(p, i);
  }
  return out;
}

TEST_F(StoreTest, NearestChunksHonourCapLimitAndThreads) {
  std::mt19937 rng(3);
  std::normal_distribution<float> d;
  std::vector<EmbeddingRecord> recs;
  EmbeddingStore s(vault);
  for (int n = 0; n < 60; ++n) {
    EmbeddingRecord r{"/v/n" + std::to_string(n) + ".md", "h", "m", {}};
    // Notes get one to five chunks, so a cap of 1, 2 or 3 bites on some notes and not on others.
    for (int k = 0; k < 1 + n % 5; ++k) {
      std::vector<float> v(16);
      for (float& x : v) x = d(rng);
      r.Chunks.push_back(chunkOf(k, v));
    }
    s.Upsert(r.Path, r.Hash, r.Model, r.Chunks);
    recs.push_back(r);
  }
  std::vector<float> q(16);
  for (float& x : q) x = d(rng);
  auto keys = [](const std::vector<SemanticSearchResult>& rs) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& r : rs) out.emplace_back(r.Path, r.ChunkIndex);
    return out;
  };
  // The split over threads must not change the result or its order, so both counts are held to the
  // same reference.
  for (int threads : {1, 4}) {
    s.SetQueryThreads(threads);
    for (auto [limit, cap] : std::vector<std::pair<int, int>>{{6, 2}, {10, 1}, {0, 0}, {0, 3}, {5, 0}}) {
      auto got = s.TopChunks(q, "m", limit, "", cap);
      EXPECT_EQ(keys(got), reference(recs, q, limit, cap)) << threads << " threads, limit " << limit << " cap " << cap;
      std::map<std::string, int> perNote;
      // No note has more than 5 chunks, so 99 stands for no cap.
      for (const auto& r : got) EXPECT_LE(++perNote[r.Path], cap > 0 ? cap : 99);
    }
  }
  // The last argument excludes that note from its own neighbours.
  auto top = s.TopN(q, "m", 3, recs[0].Path);
  ASSERT_EQ(top.size(), 3u);
  for (const auto& r : top) EXPECT_NE(r.Path, recs[0].Path);
  EXPECT_EQ(top[0].Name, fs::path(top[0].Path).filename().string());
  EXPECT_GT(top[0].Score, top[1].Score);

  // Only chunks the filter keeps; nothing for another length or a zero query.
  auto kept =
      s.TopChunksFiltered(q, "m", 0, "", 0, [](const std::string&, const ChunkView& c) { return c.Index == 0; });
  for (const auto& r : kept) EXPECT_EQ(r.ChunkIndex, 0);
  EXPECT_FALSE(kept.empty());
  EXPECT_TRUE(s.TopChunks(std::vector<float>(15, 1.0f), "m", 0, "", 0).empty());
  EXPECT_TRUE(s.TopChunks(std::vector<float>(16, 0.0f), "m", 0, "", 0).empty());
}

TEST_F(StoreTest, RecordsOfAnotherModelArePendingAndNeverMatch) {
  EmbeddingStore s(vault);
  // Points exactly along the query, so it would rank first if records of another model were not
  // passed over.
  s.Upsert("/old.md", "h1", "model-a", {chunkOf(0, {1, 0})});
  s.Upsert("/new.md", "h2", "model-b", {chunkOf(0, {1, 0.1f})});
  s.Upsert("/unknown.md", "h3", "", {chunkOf(0, {1, 0.2f})});
  // Counts /old.md and /unknown.md, since an empty model is not model-b either.
  EXPECT_EQ(s.PendingMigration("model-b"), 2);
  EXPECT_TRUE(s.upToDate("/new.md", "h2", "model-b"));
  // The hash matches; the differing model alone makes the record out of date.
  EXPECT_FALSE(s.upToDate("/old.md", "h1", "model-b"));
  std::vector<std::string> paths;
  for (const auto& r : s.TopChunks({1, 0}, "model-b", 0, "", 0)) paths.push_back(r.Path);
  // A record of no known model still answers until it is re-embedded.
  EXPECT_THAT(paths, ::testing::UnorderedElementsAre("/new.md", "/unknown.md"));
}

TEST(StoreFunctions, SnippetCosineAndName) {
  std::string para200;
  // Two bytes per character, so 200 characters are 400 bytes. The cut at 180 must count characters
  // and not bytes.
  for (int i = 0; i < 200; ++i) para200 += "\xC3\xA9";
  struct Case {
    std::string content;
    std::string want;
  };
  // Runs of whitespace shrink to one space, and heading lines are dropped until the first text.
  // After that a line starting with # is kept, and a note of headings alone gives an empty
  // snippet.
  std::vector<Case> cases = {
      {"## Goals\n\nRead   more   books", "Read more books"},
      {para200, std::string(base::TruncateRunes(para200, 180)) + "\xE2\x80\xA6"},
      {"# Only\n\n## Headings\n  \n", ""},
      {"first\n\n# kept once text began\nlast", "first # kept once text began last"},
  };
  for (const Case& c : cases) EXPECT_EQ(chunkSnippet(c.content), c.want) << c.content;

  EXPECT_DOUBLE_EQ(cosineSimilarity({1, 0}, {2, 0}), 1.0);
  // The dot product is -1 + 1 + 6 = 6; the squared lengths are 14 and 1 + 0.25 + 4 = 5.25.
  EXPECT_NEAR(cosineSimilarity({1, 2, 3}, {-1, 0.5f, 2}), 6.0 / (std::sqrt(14.0) * std::sqrt(5.25)), 1e-12);
  // Empty, unequal or all-zero vectors score 0 instead of dividing by zero.
  EXPECT_EQ(cosineSimilarity({}, {}), 0);
  EXPECT_EQ(cosineSimilarity({1, 2}, {1, 2, 3}), 0);
  EXPECT_EQ(cosineSimilarity({0, 0}, {1, 2}), 0);
  // Long enough for the vector loop and its tail.
  std::vector<float> a(37), b(37);
  double dot = 0, na = 0, nb = 0;
  for (int i = 0; i < 37; ++i) {
    a[i] = static_cast<float>(i % 5) - 1.5f;
    b[i] = static_cast<float>(i % 3) + 0.25f;
    dot += double(a[i]) * b[i];
    na += double(a[i]) * a[i];
    nb += double(b[i]) * b[i];
  }
  EXPECT_NEAR(cosineSimilarity(a, b), dot / (std::sqrt(na) * std::sqrt(nb)), 1e-12);

  // The keys the UI reads, none left out when empty.
  EXPECT_EQ(
      base::DumpJson(Json(SemanticSearchResult{"/v/a.md", "a.md", 0.5, 2, "", "", 3, 4})),
      R"({"path":"/v/a.md","name":"a.md","score":0.5,"chunkIndex":2,"heading":"","snippet":"","startLine":3,"endLine":4})");

  EXPECT_EQ(noteName("/v/folder/Note.md"), "Note.md");
  // The title is what follows the id's slash, and may contain slashes itself; cutting at the last
  // one would leave just the year.
  EXPECT_EQ(noteName("gdoc://1AbC/Plans / 2024"), "Plans / 2024");
  EXPECT_EQ(contentHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Kernel, EveryImplementationAgrees) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> d(-2, 2);
  // Lengths on both sides of 16 and 32, where a vector loop hands over to its tail, besides the
  // empty input and long ones.
  for (std::size_t n : {0u, 1u, 7u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 768u, 1000u}) {
    std::vector<double> q(n);
    std::vector<float> b(n);
    double want = 0;
    for (std::size_t i = 0; i < n; ++i) {
      q[i] = d(rng);
      b[i] = d(rng);
      // Both factors started as floats, so the product is exact in double. Implementations can
      // differ through the order of additions, which the tolerance allows for.
      want += q[i] * b[i];
    }
    for (DotImpl impl : {DotImpl::kPortable, DotImpl::kAvx2, DotImpl::kAvx512}) {
      // Running instructions the processor lacks would end the process, so such an implementation
      // is skipped.
      if (!dotSupported(impl)) continue;
      EXPECT_NEAR(dotUsing(impl, q.data(), b.data(), n), want, 1e-9) << n << " values, implementation " << int(impl);
    }
  }
}

TEST_F(StoreTest, QueriesRunBesideChanges) {
  EmbeddingStore s(vault);
  s.SetQueryThreads(3);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      // Fifty paths are reused, so most calls replace or re-create a record. The vectors run from
      // {1, 0} to {1, 6}, which all score above 0 against {1, 1}.
      s.Upsert("/n" + std::to_string(i % 50) + ".md", "h", "m", {chunkOf(0, {1, float(i % 7)})});
      if (i % 5 == 0) s.RemoveSubtree("/n" + std::to_string(i % 50) + ".md");
      if (i % 11 == 0) (void)s.Flush();
    }
  });
  for (int i = 0; i < 300; ++i) {
    // EXPECT does not return from the test. An early return would destroy the running thread
    // object and end the process.
    for (const auto& r : s.TopChunks({1, 1}, "m", 5, "", 1)) EXPECT_GT(r.Score, 0);
  }
  // Must be set before the join, or the writer would loop on and the join would wait forever.
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace zz::embeddings
