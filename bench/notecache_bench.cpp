// The Google Docs note cache and the digest's vault part. A refresh of
// 1,000 new Docs against the fake Google server answering each export after
// 20 ms (exports overlap), and an unchanged refresh of 1,000 listed Docs
// (no export at all); both list the Docs through the Docs client, ten pages
// of 100, as the application does. Load and Save of 1,000 Docs of 20 KiB;
// the notes part of a digest over the 10,000-note synthetic vault with 5 %
// follow-ups.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fstream>

#include "bench/gen_vault.h"
#include "internal/digest/digest.h"
#include "internal/googledocs/service.h"
#include "internal/googledrive/service.h"
#include "internal/googlehttp/test_support.h"
#include "internal/notecache/notecache.h"
#include "tests/fake_google/fake_google.h"

namespace {

namespace fs = std::filesystem;
using zz::Json;

// The benchmarks share one temporary folder, and each works in its own subfolder of it. Their
// inputs come from fixtures built once, on the first get(), which the benchmarks call before their
// timed loops. The refresh pair talks to a fake Google server through real Docs and Drive clients,
// the load and save pair shares one large cache file, and the digest reads a generated vault. A
// global object removes the folder when the program ends.
fs::path tempRoot() {
  static fs::path root = [] {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/zz-notecache-bench-XXXXXX";
    return fs::path(::mkdtemp(tmpl));
  }();
  return root;
}

// The listing of the Docs client and the exports of the Drive client, both
// against the fake.
struct FakeDrive : zz::notecache::DocLister, zz::notecache::DocContentFetcher {
  std::shared_ptr<zz::googledrive::Service> svc;
  std::shared_ptr<zz::googledocs::Service> docs;
  zz::Result<std::vector<zz::notecache::ListedDoc>> ListDocs(const zz::Context& ctx,
                                                             const std::string& folderId) override {
    std::vector<zz::notecache::ListedDoc> out;
    // A failed listing returns from here through TRY. Otherwise each Doc is cut down to the three
    // fields the cache's listing type holds.
    for (auto& d : TRY(docs->ListDocs(ctx, folderId))) out.push_back({d.ID, d.Title, d.ModifiedTime});
    return out;
  }
  zz::Result<std::string> ExportFileAsPlainText(const zz::Context& ctx, const std::string& id) override {
    return svc->ExportFileAsPlainText(ctx, id);
  }
};

// The server must be started and seeded before the clients are used, and its BaseURL goes into
// both services. google is declared before drive, so it is destroyed after it and outlives the
// clients that point at it.
struct RefreshFixture {
  zz::fake_google::FakeGoogle google;
  FakeDrive drive;
  static RefreshFixture& get() {
    static RefreshFixture f;
    return f;
  }
  RefreshFixture() {
    (void)google.Start();
    Json files = Json::array();
    for (int i = 0; i < 1000; ++i) {
      std::string id = "doc" + std::to_string(i);
      // The modification time is the same for each Doc and is never changed later, which is what
      // makes a second refresh an unchanged one. The body is 2 KiB of one letter chosen by index:
      // for Doc 27, 27 % 26 is 1, so it is all 'b'.
      files.push_back({{"id", id},
                       {"name", "Doc " + std::to_string(i)},
                       {"mimeType", "application/vnd.google-apps.document"},
                       {"modifiedTime", "2026-01-01T00:00:00.000Z"},
                       {"exports", {{"text/plain", std::string(2048, 'a' + i % 26)}}}});
    }
    (void)google.Seed({{"files", files}});
    auto auth = std::make_shared<zz::googlehttp::testing::BearerProvider>(google.GrantToken());
    drive.svc = std::make_shared<zz::googledrive::Service>(auth, google.BaseURL() + "/drive/v3",
                                                           google.BaseURL() + "/upload/drive/v3");
    drive.docs =
        std::make_shared<zz::googledocs::Service>(auth, google.BaseURL() + "/v1", google.BaseURL() + "/drive/v3");
  }
  // Requests whose path ends so, in the fake's log.
  std::size_t requests(std::string_view suffix) {
    std::size_t n = 0;
    // Each comparison adds 0 or 1. Matching on the end keeps the kinds apart: a path ending in
    // /drive/v3/files is a listing, while an export's path ends in /export.
    for (const auto& r : google.Requests()) n += r["path"].get<std::string>().ends_with(suffix);
    return n;
  }
};

void BM_RefreshNew1000(benchmark::State& state) {
  auto& f = RefreshFixture::get();
  for (auto _ : state) {
    state.PauseTiming();
    // Without this the second pass would find the first pass's cache file and have nothing new to
    // export.
    fs::remove_all(tempRoot() / "refresh");
    zz::notecache::NoteCache cache(tempRoot() / "refresh" / "docscache.json");
    // Scripted again for each pass, with a count equal to the number of seeded Docs and the 20 ms
    // delay. One after another, 1000 exports would wait 20 s, so a much shorter time shows that
    // they overlap.
    f.google.Script({"GET", "/drive/v3/files/*", 1000, 0, "", {}, 20, ""});
    state.ResumeTiming();
    // The same object is passed twice, once as the lister and once as the content fetcher.
    auto r = cache.Refresh(zz::Context::Background(), f.drive, f.drive);
    if (!r) state.SkipWithError(r.error().Message().c_str());
    if (cache.size() != 1000) state.SkipWithError("Docs missing");
  }
}
// Wall-clock time is reported because a refresh mostly waits for the server, which CPU time would
// not show.
BENCHMARK(BM_RefreshNew1000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_RefreshUnchanged1000(benchmark::State& state) {
  auto& f = RefreshFixture::get();
  zz::notecache::NoteCache cache(tempRoot() / "unchanged" / "docscache.json");
  (void)cache.Refresh(zz::Context::Background(), f.drive, f.drive);
  // The counts are taken after the untimed first refresh, which exports everything, so later
  // differences belong to the loop alone.
  const std::size_t exports = f.requests("/export"), listings = f.requests("/drive/v3/files");
  for (auto _ : state) {
    auto r = cache.Refresh(zz::Context::Background(), f.drive, f.drive);
    if (!r) state.SkipWithError(r.error().Message().c_str());
  }
  if (f.requests("/export") != exports) state.SkipWithError("an unchanged refresh exported");
  if (cache.size() != 1000) state.SkipWithError("Docs missing");
  // Listing requests per refresh: 1000 Docs in pages of 100 should give 10, that is 50 requests
  // over the 5 iterations.
  state.counters["list_pages"] =
      static_cast<double>(f.requests("/drive/v3/files") - listings) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RefreshUnchanged1000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

struct FileFixture {
  fs::path file = tempRoot() / "large" / "docscache.json";
  std::size_t bytes = 0;
  static FileFixture& get() {
    static FileFixture f;
    return f;
  }
  FileFixture() {
    std::map<std::string, zz::notecache::CachedDoc> docs;
    std::string text;
    // The loop stops at the first word that reaches 20 KiB, so the text runs slightly over. Words
    // repeat after 500, and every twelfth one, starting with the first, ends a sentence and a
    // line.
    for (int w = 0; text.size() < 20 * 1024; ++w) text += zz::bench::syntheticWord(w % 500) + (w % 12 ? " " : ".\n");
    for (int i = 0; i < 1000; ++i) {
      std::string id = "1AbCdEfGhIjKlMnOpQrStUvWxYz" + std::to_string(i);
      // All Docs carry the same text and differ in id and title, so the file holds about 20 MB of
      // text before encoding.
      docs[id] = {id, "Doc " + std::to_string(i), text, "2026-01-01T00:00:00.000Z"};
    }
    fs::create_directories(file.parent_path());
    // The unnamed stream is closed at the end of this statement, so the data is on file before its
    // size is read on the next line.
    std::ofstream(file) << zz::notecache::encodeCache(docs);
    bytes = fs::file_size(file);
  }
};

void BM_Load1000x20KiB(benchmark::State& state) {
  auto& f = FileFixture::get();
  zz::notecache::NoteCache cache(f.file);
  for (auto _ : state) {
    auto r = cache.Load();
    if (!r) state.SkipWithError(r.error().Message().c_str());
  }
  // The same cache object is loaded on each pass, so this also shows that repeated loads do not
  // pile up entries.
  if (cache.size() != 1000) state.SkipWithError("Docs missing");
  state.counters["file_MB"] = static_cast<double>(f.bytes) / 1e6;
}
BENCHMARK(BM_Load1000x20KiB)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_Save1000x20KiB(benchmark::State& state) {
  auto& f = FileFixture::get();
  // Built on the fixture's own file and loaded before the loop, so the time covers saving only.
  zz::notecache::NoteCache cache(f.file);
  (void)cache.Load();
  for (auto _ : state) {
    auto r = cache.Save();
    if (!r) state.SkipWithError(r.error().Message().c_str());
  }
}
BENCHMARK(BM_Save1000x20KiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

struct VaultFixture {
  fs::path vault = tempRoot() / "vault";
  static VaultFixture& get() {
    static VaultFixture f;
    return f;
  }
  VaultFixture() {
    auto v = zz::bench::writeSyntheticVault(vault, {});
    // Every twentieth note gets a follow-up date.
    for (std::size_t i = 0; i < v.notePaths.size(); i += 20) {
      const fs::path p = v.notePaths[i];
      std::ifstream in(p);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      // Closed before the same path is opened again with truncation.
      in.close();
      // The opening "---\n" is 4 characters long, so inserting at 4 makes follow_up the first key:
      // "---\ntitle: x" becomes "---\nfollow_up: 2024-05-01\ntitle: x". A note without front
      // matter gets a whole block of its own.
      if (text.rfind("---\n", 0) == 0) text.insert(4, "follow_up: 2024-05-01\n");
      else text = "---\nfollow_up: 2024-05-01\n---\n" + text;
      std::ofstream(p, std::ios::trunc) << text;
    }
  }
};

void BM_DigestNotes10k(benchmark::State& state) {
  auto& f = VaultFixture::get();
  zz::digest::DigestSources src;
  src.vaultPath = f.vault;
  src.notesOn = true;
  src.skip = [](const fs::path&, std::string_view bytes) { return bytes.starts_with("-----BEGIN PGP MESSAGE-----"); };
  // This is 08:00 UTC on 2 May, 32 hours after since. The follow-up date written into the notes is
  // the day before, so it has already passed.
  const auto now = *zz::base::ParseRFC3339Zoned("2024-05-02T10:00:00+02:00");
  const auto since = *zz::base::ParseRFC3339("2024-05-01T00:00:00Z");
  std::size_t followUps = 0, changed = 0;
  (void)zz::digest::buildDigest(zz::Context::Background(), now, since, src);  // warm
  for (auto _ : state) {
    auto d = zz::digest::buildDigest(zz::Context::Background(), now, since, src);
    followUps = d.FollowUps->size();
    changed = d.ChangedNotes->size();
  }
  state.counters["follow_ups"] = static_cast<double>(followUps);
  state.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_DigestNotes10k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Calling tempRoot() here completes its static path before this object is constructed, so the path
// is destroyed later and the destructor can still use it. Fixtures are built during the run, after
// this object, so they are gone before the folder is removed. The error_code overload keeps a
// failed removal from throwing out of a destructor.
struct Cleanup {
  Cleanup() { tempRoot(); }
  ~Cleanup() {
    std::error_code ec;
    fs::remove_all(tempRoot(), ec);
  }
} gCleanup;

}  // namespace

BENCHMARK_MAIN();
