/*
 * Exercises the token store through its public calls against a file in a temporary folder. The
 * fixture cases move the store's clock by hand, so code expiry and the refresh of lastUsedAt are
 * checked without waiting. They judge the store by its answers and by the file itself: its text,
 * its inode number and its modes. Noticing a changed file rests on the file system's own
 * timestamps, which that clock does not touch, so the cases about it sleep in real time. The last
 * case runs one store from several threads and looks for a partly written list.
 */
#include "internal/clipper/token_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"

namespace {

using namespace zz::clipper;
using namespace std::chrono_literals;
using zz::SysTime;
using zz::base::testing::ScopedEnv;
using zz::base::testing::TempDir;
namespace fs = std::filesystem;

const SysTime kT0 = SysTime{} + std::chrono::seconds(1767225600);  // 2026-01-01T00:00:00Z

// The members are built in this order: file needs dir, and store needs file. The "cfg" folder does
// not exist at the start, so the first save has to create it. The clock reads the fixture's own
// now, so a test moves time by assigning to it.
struct TokenStoreTest : ::testing::Test {
  TempDir dir;
  fs::path file = dir / "cfg" / "clipper-tokens.json";
  SysTime now = kT0;
  TokenStore store{file};
  TokenStoreTest() {
    store.SetClock([this] { return now; });
  }
  std::string read() const { return zz::base::readWholeFile(file).value(); }
  // A save is expected to put a new file in place of the old one, so a changed inode number shows
  // that a write took place and an equal one that none did.
  ino_t inode() const {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_ino;
  }
  // Plays another program that leaves a file for the store. The stream is a temporary, closed at
  // the end of its statement, so the text has reached the file before the next store call.
  void write(const std::string& s) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << s;
  }
  // Runs the whole pairing and returns the raw token. It issues a new code, so a code that a test
  // still holds is dead afterwards.
  std::string pair(std::string_view label = "Chrome") {
    const auto code = store.GeneratePairingCode().value().code;
    return store.ExchangePairingCode(code, label).value();
  }
};

TEST_F(TokenStoreTest, CodeExpiresTwoMinutesAfterIssue) {
  auto c = store.GeneratePairingCode().value();
  EXPECT_EQ(c.expiresAt, kT0 + 120s);
  // The limit is exclusive: a code is good at 119.999 s and refused at exactly 120 s. The exchange
  // below uses this code up, so the second half needs a new one.
  now = kT0 + 119999ms;
  ASSERT_TRUE(store.ActivePairingCode());
  EXPECT_TRUE(store.ExchangePairingCode(c.code, "x"));

  c = store.GeneratePairingCode().value();
  now += 120s;
  auto r = store.ExchangePairingCode(c.code, "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrInvalidPairingCode));
  EXPECT_EQ(r.error().Message(), "invalid or expired pairing code");
  // Back at 60 s after the issue the code would be in date again, so a store that only compared
  // times would accept it here.
  now -= 60s;  // the refusal dropped it: no going back
  EXPECT_FALSE(store.ActivePairingCode());
  EXPECT_FALSE(store.ExchangePairingCode(c.code, "x"));
}

TEST_F(TokenStoreTest, FiveWrongAnswersEndTheCodeWhileTheFifthMayStillBeRight) {
  const auto code = store.GeneratePairingCode().value().code;
  // The code is random, so the wrong answer is picked to differ from it in every run.
  const std::string wrong = code == "000000" ? "000001" : "000000";
  // Four wrong answers leave one of the five attempts, and the right code on that fifth attempt
  // must still pair.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(store.ExchangePairingCode(wrong, "x"));
  EXPECT_TRUE(store.ExchangePairingCode(code, "x"));
  EXPECT_FALSE(store.ExchangePairingCode(code, "x")) << "a code pairs once";

  const auto code2 = store.GeneratePairingCode().value().code;
  const std::string wrong2 = code2 == "000000" ? "000001" : "000000";
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(store.ExchangePairingCode(wrong2, "x"));
  EXPECT_FALSE(store.ActivePairingCode());
  EXPECT_FALSE(store.ExchangePairingCode(code2, "x"));
}

TEST_F(TokenStoreTest, ANewCodeEndsTheOldAndBlanksAroundAreTrimmed) {
  auto first = store.GeneratePairingCode().value().code;
  auto second = store.GeneratePairingCode().value().code;
  while (second == first) second = store.GeneratePairingCode().value().code;
  // This refused answer counts against the second code, the only live one, and uses one of its
  // five attempts, so the exchange below still succeeds.
  EXPECT_FALSE(store.ExchangePairingCode(first, "x"));
  EXPECT_EQ(store.ActivePairingCode()->code, second);
  EXPECT_TRUE(store.ExchangePairingCode(" " + second + " ", "x"));

  // The length check catches a lost leading zero: the number 42 has to come out as "000042". With
  // evenly spread codes about one in ten starts with a zero, so 200 draws are all but certain to
  // include some.
  for (int i = 0; i < 200; ++i) {
    const auto c = store.GeneratePairingCode().value().code;
    ASSERT_EQ(c.size(), 6u);
    ASSERT_EQ(c.find_first_not_of("0123456789"), std::string::npos) << c;
  }
}

// A tab between words turns into a blank, while other controls and the zero-width space vanish. In
// the cut case 63 letters and a four-byte character make 67 bytes; a plain cut at 64 would keep
// one byte of that character, so all of it goes and 63 bytes remain.
TEST(BrowserLabel, IsCleanedAndCutAtACharacterBoundary) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\x01\x02\x7f", "unknown"},
      {"  \t \n", "unknown"},
      {"", "unknown"},
      {"Chrome\tLinux", "Chrome Linux"},
      {"  Firefox  ", "Firefox"},
      {std::string(100, 'a'), std::string(64, 'a')},
      {std::string(63, 'a') + emoji, std::string(63, 'a')},
      {"Br\xE2\x80\x8Bowser", "Browser"},  // zero-width space (Cf) removed
  };
  for (const auto& c : cases) EXPECT_EQ(CleanBrowserLabel(c.in), c.want) << c.in;
}

TEST_F(TokenStoreTest, PairingStoresOnlyTheHashAndTheCleanedLabel) {
  const std::string raw = pair("\x01");
  ASSERT_EQ(raw.size(), 64u);
  EXPECT_EQ(raw.find_first_not_of("0123456789abcdef"), std::string::npos);
  const auto list = store.ListTokens().value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ID.size(), 16u);
  EXPECT_EQ(list[0].TokenHash, HashToken(raw));
  EXPECT_EQ(list[0].Browser, "unknown");
  EXPECT_EQ(list[0].CreatedAt, "2026-01-01T00:00:00Z");
  EXPECT_EQ(list[0].LastUsedAt, list[0].CreatedAt);
  // The raw token must appear nowhere in the file. The finds below then fix the order of the keys
  // in the text.
  EXPECT_EQ(read().find(raw), std::string::npos);
  const std::string text = read();
  EXPECT_LT(text.find("\"id\""), text.find("\"tokenHash\""));
  EXPECT_LT(text.find("\"browser\""), text.find("\"createdAt\""));
  EXPECT_LT(text.find("\"createdAt\""), text.find("\"lastUsedAt\""));
}

TEST_F(TokenStoreTest, OnlyTheExactTokenValidates) {
  const std::string raw = pair();
  EXPECT_TRUE(store.ValidateToken(raw));
  EXPECT_TRUE(store.ValidateToken("  " + raw + "\n"));
  std::string upper = raw;
  // std::toupper is undefined for negative values, hence the step through unsigned char. A token
  // made only of digits has no upper-case form, so the refusal is checked only when the two
  // differ.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (upper != raw) {
    EXPECT_FALSE(store.ValidateToken(upper));
  }
  EXPECT_FALSE(store.ValidateToken(""));

  // A file that would accept tokens of the wrong length proves they are
  // refused before it is read.
  const std::string t63(63, 'a'), t65(65, 'a');
  write(R"({"tokens":[{"id":"a","tokenHash":")" + HashToken(t63) + R"(","lastUsedAt":"2026-01-01T00:00:00Z"},)" +
        R"({"id":"b","tokenHash":")" + HashToken(t65) + R"(","lastUsedAt":"2026-01-01T00:00:00Z"}]})");
  EXPECT_FALSE(store.ValidateToken(t63));
  EXPECT_FALSE(store.ValidateToken(t65));
}

// A stored hash matches in either letter case and only whole: the first
// record that matches wins, one differing only at its end or holding a
// non-hex digit matches nothing. The same whether the file was just written
// (read afresh) or has settled (answered from the records read).
TEST_F(TokenStoreTest, StoredHashesMatchWholeInEitherLetterCase) {
  // These tokens are not hex digits, yet one of them must validate: a raw token needs the right
  // length and a matching hash, and its letters do not matter.
  const std::string x(64, 'x'), y(64, 'y');
  std::string nearX = HashToken(x), upperX = HashToken(x), badY = HashToken(y);
  // Only the last hex digit changes, so the first 31 bytes agree with the real digest. This record
  // stands first in the file, so a comparison of the leading bytes alone would answer "near".
  nearX.back() = nearX.back() == '0' ? '1' : '0';
  for (auto& ch : upperX) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  badY[10] = 'g';
  auto rec = [](const std::string& id, const std::string& hash) {
    return R"({"id":")" + id + R"(","tokenHash":")" + hash + R"(","lastUsedAt":"2026-01-01T00:00:00Z"})";
  };
  write(R"({"tokens":[)" + rec("near", nearX) + "," + rec("upper", upperX) + "," + rec("exact", HashToken(x)) + "," +
        rec("bad", badY) + "]}");
  // Each record's lastUsedAt equals the fixture's clock, so no pass is due to refresh it. The file
  // stays as written, and the later passes meet a settled file.
  for (const char* when : {"just written", "settled", "settled, again"}) {
    if (std::string_view(when) == "settled") std::this_thread::sleep_for(250ms);
    auto got = store.ValidateToken(x);
    ASSERT_TRUE(got) << when;
    EXPECT_EQ(got->ID, "upper") << when;
    EXPECT_FALSE(store.ValidateToken(y)) << when;
  }
}

// The minute runs from the last written time, not from the last request. After pairing at 0:00 the
// checks come at 0:30 (no write), 1:00 (write), 1:59 (no write) and 2:00 (write), so exactly 60 s
// is already enough.
TEST_F(TokenStoreTest, LastUsedIsWrittenAtMostOnceAMinute) {
  const std::string raw = pair();
  const ino_t paired = inode();
  now += 30s;
  ASSERT_TRUE(store.ValidateToken(raw));
  EXPECT_EQ(inode(), paired) << "30 s after pairing: no write";
  now += 30s;
  auto rec = store.ValidateToken(raw);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->LastUsedAt, "2026-01-01T00:01:00Z");
  const ino_t refreshed = inode();
  EXPECT_NE(refreshed, paired);
  now += 59s;
  ASSERT_TRUE(store.ValidateToken(raw));
  EXPECT_EQ(inode(), refreshed);
  now += 1s;
  ASSERT_TRUE(store.ValidateToken(raw));
  EXPECT_NE(inode(), refreshed);
  EXPECT_NE(read().find("2026-01-01T00:02:00Z"), std::string::npos);
}

TEST_F(TokenStoreTest, ABadLastUsedIsRewrittenAndABareArrayIsRead) {
  const std::string raw(64, 'c');
  // The time "yesterday" cannot be read and counts as due, so this one request rewrites the file.
  // The rewrite turns the bare array into the object form and drops the unknown "extra" key, but
  // keeps the createdAt text "x" although it is no time either.
  write(R"([{"id":"0011223344556677","tokenHash":")" + HashToken(raw) +
        R"(","browser":"Old","createdAt":"x","lastUsedAt":"yesterday","extra":1}])");
  auto rec = store.ValidateToken(raw);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->Browser, "Old");
  EXPECT_EQ(rec->LastUsedAt, "2026-01-01T00:00:00Z");
  EXPECT_EQ(read(), R"({
  "tokens": [
    {
      "id": "0011223344556677",
      "tokenHash": ")" + HashToken(raw) + R"(",
      "browser": "Old",
      "createdAt": "x",
      "lastUsedAt": "2026-01-01T00:00:00Z"
    }
  ]
}
)");
}

TEST_F(TokenStoreTest, Revocation) {
  const std::string a = pair("A"), b = pair("B");
  const auto before = read();
  auto r = store.RevokeToken("ffffffffffffffff");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrTokenNotFound));
  EXPECT_EQ(read(), before);
  EXPECT_FALSE(store.RevokeToken("  "));
  EXPECT_FALSE(store.RevokeByRawToken(""));

  const auto list = store.ListTokens().value();
  std::string upperID = list[0].ID;
  for (auto& ch : upperID) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // IDs are compared by letter case. One made only of digits looks the same in upper case, which
  // happens to about one random 16-digit ID in 1800, and revoking it here would succeed.
  if (upperID != list[0].ID) {
    EXPECT_FALSE(store.RevokeToken(upperID));
  }
  EXPECT_TRUE(store.RevokeToken(" " + list[0].ID + " "));
  EXPECT_FALSE(store.ValidateToken(a));
  EXPECT_TRUE(store.ValidateToken(b));
  EXPECT_TRUE(store.RevokeByRawToken(b));
  EXPECT_FALSE(store.ValidateToken(b));
  EXPECT_TRUE(store.ListTokens().value().empty());
}

// Once the file has settled the store answers from the records it read;
// another program's write, even in place and of the same size, is seen at
// the next request.
TEST_F(TokenStoreTest, AnotherWritersChangeIsSeenAtTheNextRequest) {
  const std::string a = pair("A");
  std::this_thread::sleep_for(250ms);
  ASSERT_TRUE(store.ValidateToken(a));
  ASSERT_TRUE(store.ValidateToken(a));
  std::string text = read();
  const std::string hash = HashToken(a);
  const auto at = text.find(hash);
  ASSERT_NE(at, std::string::npos);
  // Swapping one hex digit for another keeps the text the same length and still a valid list, so
  // only the hash stops matching.
  text[at] = text[at] == '0' ? '1' : '0';
  {
    // Opening for both reading and writing does not truncate, so the inode and the size stay as
    // they were and only the file's times give the change away. The block closes the stream before
    // the store looks again.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  EXPECT_FALSE(store.ValidateToken(a));
  // A store that lost its file has no tokens.
  std::this_thread::sleep_for(250ms);
  EXPECT_FALSE(store.ValidateToken(a));
  fs::remove(file);
  EXPECT_FALSE(store.ValidateToken(a));
}

TEST_F(TokenStoreTest, RevokeAllLeavesTheEmptyFormOrNoFile) {
  store.GeneratePairingCode().value();
  ASSERT_TRUE(store.RevokeAll());
  // With no file there is nothing to empty, and RevokeAll must not create one. It still ends the
  // live pairing code.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(store.ActivePairingCode());

  pair();
  ASSERT_TRUE(store.RevokeAll());
  EXPECT_EQ(read(), "{\n  \"tokens\": []\n}\n");

  // A file that cannot be decoded is replaced, and refuses until then.
  write("{not json");
  // A file that cannot be decoded is an error here, unlike a file that does not exist, which reads
  // as an empty list.
  EXPECT_FALSE(store.ListTokens());
  EXPECT_FALSE(store.ValidateToken(std::string(64, 'a')));
  auto code = store.GeneratePairingCode().value().code;
  EXPECT_FALSE(store.ExchangePairingCode(code, "x"));
  EXPECT_FALSE(store.ActivePairingCode()) << "a matched code is used up even when the save fails";
  // RevokeAll has to succeed without decoding the old content, since it is the way out of a broken
  // file.
  ASSERT_TRUE(store.RevokeAll());
  EXPECT_TRUE(store.ListTokens().value().empty());
}

TEST(TokenStoreFile, DefaultLocationAndModes) {
  // The store resolves its default path at every load and save, so both variables must stay set
  // for as long as the store is used.
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv xdg("XDG_CONFIG_HOME", (dir / ".config").string());
  TokenStore store;
  EXPECT_TRUE(store.ListTokens().value().empty());
  const auto code = store.GeneratePairingCode().value().code;
  ASSERT_TRUE(store.ExchangePairingCode(code, "x"));
  const fs::path file = dir / ".config" / "zariva-zedizedu" / "clipper-tokens.json";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask removes the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    EXPECT_EQ(e.path().filename().string().rfind(".tmp", 0), std::string::npos) << "no temporary file left";
  }
}

}  // namespace

namespace {

// Many request tasks and the settings page on one store: every read of the
// file, from the store or from outside, sees a whole list.
TEST(TokenStoreConcurrency, ValidatorsRevokersAndPairingNeverTearTheFile) {
  TempDir dir;
  const fs::path file = dir / "clipper-tokens.json";
  TokenStore store(file);
  // At 100 ms a reading, the 60 s between refreshes pass in 600 readings and a code's 120 s in
  // 1200.
  std::atomic<long long> tick{0};
  // 100 ms per reading: lastUsedAt is rewritten now and then, a code stays
  // live between its issue and its exchange.
  store.SetClock([&] { return kT0 + std::chrono::milliseconds(100 * tick.fetch_add(1)); });
  std::mutex tokensMu;  // guards tokens
  std::vector<std::string> tokens;
  for (int i = 0; i < 4; ++i) {
    tokens.push_back(store.ExchangePairingCode(store.GeneratePairingCode().value().code, "seed").value());
  }
  std::atomic<bool> stop{false};
  // Returns a copy, so the lock is released before the store is called and the threads meet inside
  // the store, not here. Revoked tokens stay in the list and go on being tried.
  auto pick = [&](std::size_t salt) {
    std::lock_guard lock(tokensMu);
    return tokens.empty() ? std::string(64, '0') : tokens[salt % tokens.size()];
  };
  std::vector<std::thread> threads;
  // The answer of ValidateToken is ignored, as another thread may have revoked the token at any
  // moment. Listing must always succeed, whatever the others do.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (std::size_t n = i; !stop; ++n) {
        (void)store.ValidateToken(pick(n));
        if (auto list = store.ListTokens(); !list) ADD_FAILURE() << list.error().Message();
      }
    });
  }
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      for (std::size_t n = i; !stop; ++n) {
        // Odd rounds revoke by raw token, even ones by an ID from a list that may be out of date
        // by then, so a token not found is no failure. An empty list is skipped because the
        // remainder needs a size above zero.
        if (n % 2) {
          (void)store.RevokeByRawToken(pick(n));
        } else if (auto list = store.ListTokens(); list && !list->empty()) {
          (void)store.RevokeToken((*list)[n % list->size()].ID);
        }
        // This read bypasses the store's lock, so it sees whole text only if a save replaces the
        // file in one step.
        auto bytes = zz::base::readWholeFile(file);
        if (bytes && !zz::base::ParseJson(*bytes)) ADD_FAILURE() << "torn file: " << *bytes;
      }
    });
  }
  // Only one thread pairs. A new code ends the one before, so a second pairing thread would make
  // these exchanges fail for no fault of the file.
  threads.emplace_back([&] {
    while (!stop) {
      auto code = store.GeneratePairingCode();
      if (!code) continue;
      auto raw = store.ExchangePairingCode(code->code, "racer");
      if (!raw) {
        ADD_FAILURE() << raw.error().Message();
        continue;
      }
      std::lock_guard lock(tokensMu);
      tokens.push_back(*raw);
    }
  });
  std::this_thread::sleep_for(2s);
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_TRUE(zz::base::ParseJson(zz::base::readWholeFile(file).value()));
}

}  // namespace
