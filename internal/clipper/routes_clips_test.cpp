/*
 * Checks the clip endpoints against a real server object over a temporary vault, with stubs for
 * the application's callbacks. The ClipRoutes fixture pairs a token, then its helpers build
 * requests and hand them to Server::Handle, so authorization and routing run as well; only the
 * caps test goes through sockets. Tests steer the stubs through the fixture's flags and judge the
 * outcome by the status, the note found through the ledger and the recorded callbacks. The Base64
 * decoder is tested directly, without a server.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fstream>

#include "base/context.h"
#include "base/digest.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "internal/clipper/folders.h"
#include "internal/clipper/routes.h"
#include "internal/ingest/format.h"
#include "internal/vaultcrypto/test_support.h"
#include "platform/http_client.h"

namespace {

using namespace zz::clipper;
using zz::base::testing::TempDir;
using zz::platform::Headers;
namespace fs = std::filesystem;

const std::string kFirefox = "moz-extension://0123abcd-0123-4567-89ab-0123456789ab";
// The stub writer below starts a note with this line, and so does real OpenPGP armor, so one
// comparison covers both ways of encrypting.
constexpr std::string_view kArmor = "-----BEGIN PGP MESSAGE-----";

std::string b64(std::string_view bytes) { return zz::base::Base64Encode(bytes); }

std::vector<fs::path> notesUnder(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().extension() == ".md") out.push_back(e.path());
  }
  return out;
}

// The callbacks capture this, and server is declared after what they use, so it is destroyed
// before the flags, the recorded list and the folders.
struct ClipRoutes : ::testing::Test {
  TempDir vault, config;
  std::shared_ptr<TokenStore> store = std::make_shared<TokenStore>(config / "clipper-tokens.json");
  // Atomic because in the socket test the callbacks can run on the server's threads while the test
  // body runs.
  std::atomic<bool> vaultOpen{true}, unlocked{true};
  std::atomic<int> ticks{0};
  std::vector<std::pair<std::string, bool>> clipped;  // note and auto-summary flag
  std::unique_ptr<Server> server;
  std::string token;

  ClipRoutes() {
    ServerConfig cfg;
    cfg.TokenStore = store;
    cfg.VaultPath = [this] { return vaultOpen ? vault.path().string() : std::string(); };
    cfg.VaultUnlocked = [this] { return unlocked.load(); };
    cfg.AutoSummaryEnabled = [] { return true; };
    // Each reading a minute on, so the rate limit never stands in the way.
    cfg.NowFunc = [this] { return zz::SysTime{} + std::chrono::seconds(1767225600) + std::chrono::minutes(++ticks); };
    // Writes as many x's as the plain text has bytes, so the page's own text does not reach the
    // disk.
    cfg.WriteEncryptedNote = [](const fs::path& p, std::string_view plain) -> zz::Result<> {
      return zz::base::atomicWriteFile(p, std::string(kArmor) + "\nstand-in for " + std::string(plain.size(), 'x'),
                                       0600);
    };
    cfg.OnNoteClipped = [this](const zz::ingest::IngestResult& r, bool autoSummary) {
      clipped.emplace_back(r.NoteRelPath, autoSummary);
    };
    server = std::make_unique<Server>(std::move(cfg));
    const auto code = store->GeneratePairingCode().value().code;
    token = store->ExchangePairingCode(code, "Firefox").value();
  }

  // The order matters: KeysIDsAndLookups removes Content-Type, the last, and Authorization, the
  // third, by position.
  Headers headers(int port) {
    return {{"Host", "127.0.0.1:" + std::to_string(port)},
            {"Origin", kFirefox},
            {"Authorization", "Bearer " + token},
            {"Content-Type", "application/json"}};
  }
  // Through the server's whole API, without sockets.
  LoopbackReply call(const std::string& method, const std::string& path, std::string body = {}) {
    LoopbackRequest req;
    req.method = method;
    req.path = path;
    req.remoteAddr = "127.0.0.1";
    req.headers = headers(Server::kFirstPort);
    req.body = std::move(body);
    return server->Handle(req, Server::kFirstPort);
  }
  LoopbackReply clip(const nlohmann::json& body) { return call("POST", "/v1/clips", body.dump()); }
  nlohmann::json page(std::string url = "https://example.com/a") {
    return {{"title", "A page"}, {"url", url}, {"html", "<p>Hello <b>world</b></p>"}};
  }
  // A missing ledger entry gives an empty text after the failure is recorded, so the caller's
  // checks go on instead of dereferencing nothing. EXPECT is used because ASSERT needs a function
  // returning void.
  std::string noteText(const LoopbackReply& r) {
    EXPECT_EQ(r.status, 201) << r.body;
    const std::string id = nlohmann::json::parse(r.body)["id"];
    auto entry = zz::ingest::LookupClip(vault.path().string(), id);
    EXPECT_TRUE(entry);
    return entry ? zz::base::readWholeFile(vault / entry->noteRelPath).value() : "";
  }
};

TEST_F(ClipRoutes, BodyAndListCapsOverSockets) {
  auto port = server->StartOnPortRange(0, 0);
  ASSERT_TRUE(port) << port.error().Message();
  auto client = zz::platform::NewHttpClient();
  auto post = [&](std::string body) {
    zz::platform::HttpRequest req;
    req.method = "POST";
    req.url = "http://127.0.0.1:" + std::to_string(*port) + "/v1/clips";
    req.headers = headers(*port);
    req.headers.emplace_back("Expect", "");
    req.body = std::move(body);
    auto r = client->Do(zz::Context::Background(), req);
    EXPECT_TRUE(r) << r.error().Message();
    if (r) {
      // A refusal must be bare: a body is accepted only with a status below 300.
      EXPECT_TRUE(r->body.empty() || r->status < 300) << r->status << " " << r->body;
    }
    return r ? r->status : 0;
  };
  // A body of exactly 32 MiB is read and clipped; one byte more is not.
  constexpr std::size_t kCap = std::size_t{32} << 20;
  const std::string head = R"({"title":"big","html":"","pad":")";
  // The 2 is the closing quote and brace, so head, padding and ending make exactly 33,554,432
  // bytes. The body sent after it has one more "a".
  const std::string full = head + std::string(kCap - head.size() - 2, 'a') + "\"}";
  ASSERT_EQ(full.size(), kCap);
  EXPECT_EQ(post(full), 201);
  EXPECT_EQ(post(head + std::string(kCap - head.size() - 1, 'a') + "\"}"), 413);

  nlohmann::json p = page();
  // The 7 is the length of "<p>" and "</p>" together, which brings the HTML to exactly 5 MiB.
  p["html"] = "<p>" + std::string((std::size_t{5} << 20) - 7, 'x') + "</p>";
  ASSERT_EQ(p["html"].get<std::string>().size(), std::size_t{5} << 20);
  EXPECT_EQ(post(p.dump()), 201);
  // One space more is over the HTML cap while the body is still far below 32 MiB, so the 413 comes
  // from the HTML check.
  p["html"] = p["html"].get<std::string>() + " ";
  EXPECT_EQ(post(p.dump()), 413);

  nlohmann::json images = page("https://example.com/images");
  for (int i = 0; i < 40; ++i) {
    images["images"].push_back({{"cid", "i" + std::to_string(i)}, {"mimeType", "image/png"}, {"bytesBase64", b64("png" + std::to_string(i))}});
  }
  EXPECT_EQ(post(images.dump()), 201);
  images["images"].push_back({{"cid", "i40"}, {"bytesBase64", b64("x")}});
  EXPECT_EQ(post(images.dump()), 413);
  ASSERT_TRUE(server->Stop());
}

TEST(ClipPayload, Base64PayloadsDecodeLeniently) {
  constexpr std::size_t kCap = 1 << 20;
  struct Case {
    std::string text, want;
  };
  const Case ok[] = {
      {"data:image/png;base64," + b64("abc"), "abc"},
      {"DATA:image/png;base64," + b64("abcd"), "abcd"},
      {" Zm9vYg ", "foob"},           // unpadded
      {"Zm9v\r\nYmFy\n", "foobar"},   // wrapped
      {"", ""},
  };
  for (const auto& c : ok) {
    auto got = decodeBase64Payload(c.text, kCap);
    ASSERT_TRUE(got) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // An upper-case marker is not cut off, "*" is outside the alphabet, and the fifth character of
  // "Zm9vY" carries only 6 bits, too few for a byte. These are malformed, not too large, which
  // payloadStatus turns into 400 rather than 413.
  for (const std::string& bad : {"data:image/png;BASE64," + b64("abc"), std::string("Zm9v*"), std::string("Zm9vY")}) {
    auto got = decodeBase64Payload(bad, kCap);
    ASSERT_FALSE(got) << bad;
    EXPECT_FALSE(got.error().Is(zz::ingest::ErrAttachmentTooLarge)) << bad;
  }
  // Far over the cap: refused by its length; these characters would fail
  // to decode, so the answer shows that no decoding was tried.
  auto huge = decodeBase64Payload(std::string(std::size_t{30} << 20, '*'), std::size_t{8} << 20);
  ASSERT_FALSE(huge);
  EXPECT_TRUE(huge.error().Is(zz::ingest::ErrAttachmentTooLarge));
  // Within the length allowance but over the cap once decoded.
  auto over = decodeBase64Payload(b64(std::string(kCap + 1, 'x')), kCap);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().Is(zz::ingest::ErrAttachmentTooLarge));
}

TEST_F(ClipRoutes, RefusalsAreBareAndWriteNothing) {
  // Starts from a page that clips without trouble and changes one member, so the expected status
  // has a single cause.
  auto bad = [&](nlohmann::json change) {
    nlohmann::json p = page();
    p.merge_patch(change);
    return p;
  };
  // Folder ids are matched with their case, unlike clip ids, so this spelling answers 403.
  std::string upper = ZedizeduOpaqueID("Clippings");
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The 5 is the signature's length. At 12 MiB the file passes the route's 16 MiB cap, so the 413
  // has to come from ingestion through ingestErrorStatus.
  const std::string pdf12 = "%PDF-" + std::string((std::size_t{12} << 20) - 5, 'p');
  const struct {
    const char* name;
    std::string body;
    int status;
  } cases[] = {
      {"malformed JSON", "{", 400},
      {"wrong member type", bad({{"title", 5}}).dump(), 400},
      {"upper-case BASE64 marker", bad({{"images", {{{"bytesBase64", "data:image/png;BASE64,eA=="}}}}}).dump(), 400},
      {"outside the alphabet", bad({{"screenshotBytesBase64", "eA*="}}).dump(), 400},
      {"a 4-byte PDF", bad({{"pdfBytesBase64", b64("%PDF")}}).dump(), 400},
      {"no PDF signature", bad({{"pdfBytesBase64", b64("GIF89a")}}).dump(), 400},
      {"a 12 MiB PDF, refused by ingestion", bad({{"pdfBytesBase64", b64(pdf12)}}).dump(), 413},
      {"a 9 MiB image", bad({{"images", {{{"bytesBase64", b64(std::string(9 << 20, 'i'))}}}}}).dump(), 413},
      {"unknown folder", bad({{"zedizeduId", ZedizeduOpaqueID("Nowhere")}}).dump(), 403},
      {"upper-case folder id", bad({{"zedizeduId", upper}}).dump(), 403},
  };
  for (const auto& c : cases) {
    auto r = call("POST", "/v1/clips", c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_TRUE(r.body.empty()) << c.name;
  }
  // Checked once after the whole table: no refused request left a note, a ledger file or a
  // callback behind.
  EXPECT_TRUE(notesUnder(vault.path()).empty());
  EXPECT_FALSE(fs::exists(vault / ".zedizedu/ingest-ledger.json"));
  EXPECT_TRUE(clipped.empty());

  vaultOpen = false;
  EXPECT_EQ(clip(page()).status, 423);
}

TEST_F(ClipRoutes, KeysIDsAndLookups) {
  // There is no HTML, so the key is built from the kind, the title and the empty paths. The spaces
  // around the canonical address are trimmed before it enters the key.
  nlohmann::json empty = {{"title", "T"}, {"url", "https://example.com/e"}, {"canonicalUrl", " https://example.com/c "}};
  auto first = clip(empty);
  ASSERT_EQ(first.status, 201) << first.body;
  const std::string id = nlohmann::json::parse(first.body)["id"];
  EXPECT_EQ(id, zz::ingest::LedgerKey("article:T::", "https://example.com/c"));
  EXPECT_EQ(first.body, R"({"id":")" + id + R"(","status":"saved"})");
  auto again = clip(empty);
  EXPECT_EQ(again.body, first.body);
  // The repeat gives the same id but still calls OnNoteClipped, hence two entries.
  ASSERT_EQ(clipped.size(), 2u);
  EXPECT_EQ(clipped[0], std::make_pair(std::string("Clippings/T.md"), true));

  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(call("GET", "/v1/clips/" + upper).status, 200);
  EXPECT_EQ(call("GET", "/v1/clips/").status, 404);
  EXPECT_EQ(call("GET", "/v1/clips/" + std::string(64, 'a')).status, 404);
  // Saved in this run: known without the vault.
  vaultOpen = false;
  EXPECT_EQ(call("GET", "/v1/clips/" + id).status, 200);
  // A fresh server knows it from the ledger while the note exists.
  vaultOpen = true;
  // Shares the token store, so the old token still works, but starts with no saved ids, so the
  // lookup has to use the ledger.
  ServerConfig cfg;
  cfg.TokenStore = store;
  cfg.VaultPath = [this] { return vault.path().string(); };
  Server fresh(std::move(cfg));
  LoopbackRequest req;
  req.method = "GET";
  req.path = "/v1/clips/" + id;
  req.remoteAddr = "127.0.0.1";
  req.headers = headers(Server::kFirstPort);
  EXPECT_EQ(fresh.Handle(req, Server::kFirstPort).status, 200);
  fs::remove(vault / "Clippings/T.md");
  // The earlier 200 did not put the id into the fresh server's memory, so the note's removal shows
  // at once.
  EXPECT_EQ(fresh.Handle(req, Server::kFirstPort).status, 404);
  req.headers.pop_back();
  req.headers.erase(req.headers.begin() + 2);  // no Authorization
  EXPECT_EQ(fresh.Handle(req, Server::kFirstPort).status, 401);
}

TEST_F(ClipRoutes, AStrayHalfOfASurrogatePairReadsAsAReplacementCharacter) {
  // As a browser's JSON.stringify writes a page's stray halves; a pair and
  // an escaped backslash before "u" stay as they are.
  const std::string body =
      R"({"title":"Odd","url":"https://example.com/odd","html":"<p>a\ud800b \udc00 \ud83d\ude00 \\ud800</p>"})";
  const std::string text = noteText(call("POST", "/v1/clips", body));
  // The stray halves become U+FFFD, bytes EF BF BD, and the pair stays U+1F600. The literal is
  // split so that "b" is not read as another hex digit. The Markdown escapes the backslash itself,
  // hence two before "ud800".
  for (const std::string& piece : {std::string("a\xEF\xBF\xBD" "b \xEF\xBF\xBD \xF0\x9F\x98\x80"),
                                   std::string(R"(\\ud800)")}) {
    EXPECT_NE(text.find(piece), std::string::npos) << text;
  }
}

TEST_F(ClipRoutes, AttachmentsLandBesideTheNoteAndItsReferences) {
  nlohmann::json p = page();
  p["html"] = R"(<p>x<img src="cid:one" alt="one"></p>)";
  // The first cid is trimmed to match cid:one in the HTML. The second is empty: its file is
  // written, but nothing can refer to it.
  p["images"] = {{{"cid", " one "}, {"mimeType", "image/png"}, {"bytesBase64", "data:image/png;base64," + b64("PNG1")}},
                 {{"cid", ""}, {"mimeType", "image/jpeg"}, {"bytesBase64", b64("JPG")}}};
  p["screenshotBytesBase64"] = b64("SHOT");
  p["pdfBytesBase64"] = b64("%PDF-1.4 tiny");
  p["remark"] = "worth keeping";
  const std::string text = noteText(clip(p));
  // Computed from the same cid, type, extension and bytes as the route uses, so the link and the
  // file on disk must both have this path.
  const std::string one = zz::ingest::AttachmentRelPath("one", "image/png", "", "PNG1");
  EXPECT_NE(text.find("](" + one + ")"), std::string::npos) << text;
  EXPECT_NE(text.find("> worth keeping"), std::string::npos) << text;
  EXPECT_EQ(zz::base::readWholeFile(vault / "Clippings" / one).value(), "PNG1");
  EXPECT_TRUE(fs::exists(vault / "Clippings" / zz::ingest::AttachmentRelPath("", "image/jpeg", "", "JPG")));
  EXPECT_TRUE(fs::exists(vault / "Clippings" / zz::ingest::AttachmentRelPath("pdf", "application/pdf", ".pdf",
                                                                            "%PDF-1.4 tiny")));
}

TEST_F(ClipRoutes, EncryptedFoldersNeedAKeyOrTheUnlockedVault) {
  fs::create_directories(vault / "Private");
  std::ofstream(vault / "Private/.encrypted");
  nlohmann::json p = page();
  p["zedizeduId"] = ZedizeduOpaqueID("Private");
  // Unlocked: the application's hook encrypts.
  EXPECT_EQ(noteText(clip(p)).substr(0, kArmor.size()), kArmor);
  ASSERT_EQ(clipped.size(), 1u);

  // Neither way is left now: the hook needs the unlocked vault, and there is no public key yet.
  unlocked = false;
  p["url"] = "https://example.com/locked";
  auto refused = clip(p);
  EXPECT_EQ(refused.status, 423);
  EXPECT_TRUE(refused.body.empty());
  // Locked, with the vault's public key: ingestion encrypts to it.
  const auto& key = zz::vaultcrypto::testing::sharedKey();
  fs::create_directories(vault / ".keys");
  std::ofstream(vault / ".keys/public.key") << key.armoredPublic;
  EXPECT_EQ(noteText(clip(p)).substr(0, kArmor.size()), kArmor);
}

TEST_F(ClipRoutes, HostilePagesLeaveNothingActiveInTheNote) {
  const auto rows = nlohmann::json::parse(
      zz::base::readWholeFile(fs::path(ZZ_CLIPPER_TESTDATA) / "hostile.json").value());
  // Matches script tags, inline event handlers such as onclick= and javascript: addresses, in any
  // case.
  const RE2 active(R"((?i)<script|\bon[a-z]+\s*=|javascript:)");
  int n = 0;
  for (const auto& row : rows) {
    const std::string html = row.contains("base64") ? zz::base::Base64Decode(row["base64"].get<std::string>()).value()
                                                    : row["html"].get<std::string>();
    nlohmann::json p = page("https://example.com/hostile/" + std::to_string(n++));
    p["title"] = "hostile " + std::to_string(n);
    p["html"] = html;
    // Rows decoded from Base64 may hold invalid UTF-8, on which a plain dump throws; the replace
    // handler writes U+FFFD instead.
    auto r = call("POST", "/v1/clips", p.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    const std::string text = noteText(r);
    EXPECT_FALSE(RE2::PartialMatch(text, active)) << row["name"] << ":\n" << text;
  }
  // 5 MiB of unclosed <div> is bounded before the parser and still clips.
  nlohmann::json deep = page("https://example.com/deep");
  // The loop ends at 1,048,575 tags, or 5,242,875 bytes, just under the HTML cap, so the page
  // reaches the sanitizer instead of answering 413.
  std::string divs;
  while (divs.size() < (std::size_t{5} << 20) - 5) divs += "<div>";
  deep["html"] = divs;
  EXPECT_EQ(clip(deep).status, 201);
}

}  // namespace
