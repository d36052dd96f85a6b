/*
 * Pins the registry's file format and the comparison rules of its types. Parsing is fed small
 * hand-built texts: the bad ones must fail with one sentinel error, and a few odd but valid ones
 * must pass. Saving is checked on real files in a temporary folder: the bytes, the folder and file
 * modes, and what is left behind after a failed save. One golden text ties parser and writer
 * together, since it must come back unchanged. The remaining tests cover fingerprint equality, a
 * document's overall state and the lookups by kind and side.
 */
#include "internal/interchange/registry.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/interchange/testing/fakes.h"

namespace zz::interchange {
namespace {

namespace fs = std::filesystem;

// Builds a version 1 registry holding the single document doc_1. The arguments go in verbatim,
// without JSON escaping, so a path with one backslash has to arrive here as two. A non-empty extra
// must bring its own leading comma, because it lands straight after the empty hub object.
std::string docJSON(std::string_view kind, std::string_view path, std::string_view extra = "") {
  return fmt::format(R"({{"version":1,"documents":{{"doc_1":{{"kind":"{}","path":"{}","hub":{{}}{}}}}}}})", kind, path,
                     extra);
}

// Refusals range from broken JSON to paths that leave the vault. In a/../../b.docx the first part
// goes down one level and the two dot-dots go up two, so it ends one level above the start
// although it begins with a plain folder name.
TEST(ParseRegistry, RefusesWhatIsNotAValidRegistry) {
  const std::string sentinel = std::string(ErrRegistryUnreadable.text) + ": ";
  struct Case {
    std::string name, data, wantText;  // wantText: the message after the sentinel, "" to only check the sentinel
  };
  // A missing version is reported as version 0, so it fails by the same rule and wording as a
  // wrong number. Errors inside a document name its id, and those of a mirror name the side as
  // well.
  const std::vector<Case> cases = {
      {"empty file", "", ""},
      {"not an object", "[1]", ""},
      {"unknown top key", R"({"version":1,"documents":{},"extra":1})", ""},
      {"unknown key in a mirror",
       docJSON("document", "a.docx", R"(,"mirrors":{"google":{"state":"inSync","bogus":true}})"), ""},
      {"version 2", R"({"version":2,"documents":{}})", "version 2, this build reads 1"},
      {"no version", R"({"documents":{}})", "version 0, this build reads 1"},
      {"null document", R"({"version":1,"documents":{"doc_x":null}})", "document \"doc_x\" is malformed"},
      {"kind in capitals", docJSON("Document", "a.docx"), "document \"doc_1\" is malformed"},
      {"backslash", docJSON("document", "a\\\\b.docx"), "document \"doc_1\" is malformed"},
      {"leading slash", docJSON("document", "/a.docx"), "document \"doc_1\" is malformed"},
      {"dot-dot first", docJSON("document", "../a.docx"), "document \"doc_1\" is malformed"},
      {"dot-dot inside", docJSON("document", "a/../../b.docx"), "document \"doc_1\" is malformed"},
      {"drive path", docJSON("document", "C:/a.docx"), "document \"doc_1\" is malformed"},
      {"share path", docJSON("document", "//host/a.docx"), "document \"doc_1\" is malformed"},
      {"empty path", docJSON("document", ""), "document \"doc_1\" is malformed"},
      {"null mirror", docJSON("document", "a.docx", R"(,"mirrors":{"google":null})"),
       "document \"doc_1\" has a malformed google mirror"},
      {"unsafe mirror path", docJSON("spreadsheet", "a.xlsx", R"(,"mirrors":{"apple":{"relativePath":"../x"}})"),
       "document \"doc_1\" has a malformed apple mirror"},
      {"empty conflict path", docJSON("deck", "a.pptx", R"(,"conflicts":[{"side":"google","path":""}])"),
       "document \"doc_1\" has a malformed conflict copy path"},
      {"a time that is not one", docJSON("deck", "a.pptx", R"(,"hub":{"mtime":"yesterday"})"), ""},
      {"wrong type", R"({"version":"1","documents":{}})", ""},
  };
  for (const auto& c : cases) {
    auto r = ParseRegistry(c.data);
    // Has to be an ASSERT: an accepted registry carries no error, and the lines below read
    // r.error().
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().Is(ErrRegistryUnreadable)) << c.name;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: the sentinel text comes first and the detail follows it.
    EXPECT_EQ(r.error().Message().rfind(sentinel, 0), 0u) << c.name << ": " << r.error().Message();
    if (!c.wantText.empty()) {
      EXPECT_EQ(r.error().Message(), sentinel + c.wantText) << c.name;
    }
  }
}

// Shows where the path rules stop. Single-dot parts are allowed, and C:x.docx passes while
// C:/a.docx is refused above. The path is kept as written, so ./a/./b.docx is not shortened to
// a/b.docx. An empty relativePath is fine in a mirror, though an empty path is malformed for the
// document itself.
TEST(ParseRegistry, AcceptsPlainAndDottedPathsNullDocumentsAndTrailingData) {
  for (std::string path : {"Reports/Q3/plan.docx", "./a/./b.docx", "C:x.docx"}) {
    auto r = ParseRegistry(docJSON("document", path, R"(,"mirrors":{"google":{"relativePath":""}})"));
    ASSERT_TRUE(r) << path << ": " << r.error().Message();
    EXPECT_EQ(r->Documents.at("doc_1").Path, path);
  }
  // The parser takes the first JSON value and ignores what follows it. A null documents map means
  // no documents, unlike a null entry inside the map, which is refused.
  auto nullDocs = ParseRegistry(R"({"version":1,"documents":null} trailing garbage)");
  ASSERT_TRUE(nullDocs) << nullDocs.error().Message();
  EXPECT_TRUE(nullDocs->Documents.empty());
}

TEST(Registry, AbsentFileIsEmptyAndSavesWithEveryRecord) {
  base::testing::TempDir tmp;
  const fs::path file = tmp / ".zedizedu/interchange/registry.json";
  auto reg = LoadRegistry(file);
  ASSERT_TRUE(reg) << reg.error().Message();
  EXPECT_EQ(reg->Version, 1);
  EXPECT_TRUE(reg->Documents.empty());
  // Neither of the two folders above the file exists yet, so this save has to create both levels.
  ASSERT_TRUE(SaveRegistry(file, *reg));
  EXPECT_EQ(testing::readFile(file),
            "{\n  \"version\": 1,\n  \"documents\": {},\n  \"google\": {},\n  \"apple\": {},\n  \"proton\": {}\n}");
  struct stat st {};
  // Masking with 0777 drops the file type bits from st_mode and leaves the permissions alone.
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A file of zero bytes is not an absent one: it must fail to load rather than pass for an empty
  // registry, which a later save would then write over it.
  testing::writeFile(file, "");
  EXPECT_FALSE(LoadRegistry(file));
}

// Every field set once: the layout, the field order, escaping, times with
// nanoseconds and offsets, and the reserved records.
constexpr const char* kGolden = R"({
  "version": 1,
  "documents": {
    "doc_a": {
      "kind": "spreadsheet",
      "path": "Plans/Budget \u003cQ3\u003e \u0026 more.xlsx",
      "hub": {
        "size": 1234,
        "mtime": "2026-12-19T14:03:07.123456789+01:00",
        "hash": "sha256:00"
      },
      "mirrors": {
        "apple": {
          "lastSeen": {
            "mtime": "0001-01-01T00:00:00Z"
          },
          "observed": {
            "mtime": "0001-01-01T00:00:00Z"
          },
          "lastChange": "0001-01-01T00:00:00Z",
          "state": "unavailable",
          "reason": "apple is not available on this platform",
          "checkedOutUntil": "0001-01-01T00:00:00Z",
          "transport": "icloud"
        },
        "google": {
          "fileId": "f1",
          "parentId": "p1",
          "relativePath": "x/y.xlsx",
          "lastSeen": {
            "mtime": "0001-01-01T00:00:00Z",
            "headRevisionId": "r1",
            "modifiedTime": "2026-12-19T13:00:00.000Z"
          },
          "base": "sha256:00",
          "observed": {
            "mtime": "0001-01-01T00:00:00Z",
            "missing": true
          },
          "lastChange": "2026-12-19T14:03:07-05:30",
          "force": "pullAnyway",
          "state": "held",
          "reason": "pushing would remove charts on Google",
          "checkedOutUntil": "2026-12-19T14:13:07Z",
          "pushOnly": true,
          "viewOnly": true,
          "inventory": [
            "charts"
          ]
        }
      },
      "conflicts": [
        {
          "side": "google",
          "path": "Plans/Budget (conflict, Google, 2026-12-19 14.03.07).xlsx",
          "at": "2026-12-19T14:03:07.5+01:00"
        }
      ],
      "inventory": [
        "charts",
        "pivotTables"
      ],
      "encrypted": true,
      "winner": "hub"
    }
  },
  "google": {
    "changesPageToken": "tok"
  },
  "apple": {
    "rootRef": "r",
    "transport": "t"
  },
  "proton": {
    "transport": "p"
  }
})";

TEST(Registry, GoldenFileRoundTripsByteForByte) {
  auto reg = ParseRegistry(kGolden);
  ASSERT_TRUE(reg) << reg.error().Message();
  const Document& d = reg->Documents.at("doc_a");
  EXPECT_EQ(d.Hub.MTime.value->offsetSeconds, 3600);
  // The sign covers the minutes too: -05:30 is -(18000 + 1800) = -19800 seconds, not -18000 + 1800
  // = -16200.
  EXPECT_EQ(d.mirror("google")->LastChange.value->offsetSeconds, -(5 * 3600 + 30 * 60));
  // The written year 1 time reads back as no value at all, so code must ask IsZero before it
  // touches value.
  EXPECT_TRUE(d.mirror("google")->LastSeen.MTime.IsZero());
  auto bytes = reg->Bytes();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, kGolden);

  base::testing::TempDir tmp;
  const fs::path file = tmp / "sub/registry.json";
  ASSERT_TRUE(SaveRegistry(file, *reg));
  EXPECT_EQ(testing::readFile(file), kGolden);
  auto again = LoadRegistry(file);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Google.ChangesPageToken, "tok");
  EXPECT_EQ(again->Apple.RootRef, "r");
  EXPECT_EQ(again->Proton.Transport, "p");
}

// Makes the final rename fail by putting a folder where the registry file belongs, then looks for
// leftovers of the temporary file.
TEST(Registry, FailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  base::testing::TempDir tmp;
  const fs::path file = tmp / "registry.json";
  Registry reg;
  ASSERT_TRUE(SaveRegistry(file, reg));
  const std::string before = testing::readFile(file);
  // The target is a folder now: the rename fails.
  fs::remove(file);
  fs::create_directories(file / "x");
  reg.Google.ChangesPageToken = "t";
  EXPECT_FALSE(SaveRegistry(file, reg));
  fs::remove_all(file);
  testing::writeFile(file, before);
  ASSERT_TRUE(SaveRegistry(file, reg));
  // The scan comes after one failed and one successful save into the same folder, so a temporary
  // file left by either would show up here.
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    EXPECT_FALSE(base::isAtomicTempName(e.path().filename().string())) << e.path();
  }
}

// Covers Equal, which is looser than the defaulted operator==. Two missing fingerprints match
// whatever else they hold, and a local time matches by instant, while operator== also compares the
// zone offset.
TEST(Fingerprint, EqualityRules) {
  const SysTime t0 = SysTime(std::chrono::seconds(1'700'000'000));
  Fingerprint missingA = Fingerprint::MissingOne();
  Fingerprint missingB = Fingerprint::MissingOne();
  missingB.Hash = "sha256:1";
  missingB.Size = 9;
  Fingerprint hashed;
  hashed.Hash = "sha256:1";
  Fingerprint sized;
  sized.Size = 10;
  sized.MTime = Time::Of(t0, 0);
  Fingerprint sizedElsewhere = sized;
  // Time::Of takes the instant and the offset separately, so 7200 changes only how the time is
  // written and t0 stays the same moment.
  sizedElsewhere.MTime = Time::Of(t0, 7200);
  Fingerprint remote1;
  remote1.HeadRevisionID = "r";
  remote1.ModifiedTime = "2026-01-01T00:00:00Z";
  Fingerprint remote2 = remote1;
  remote2.ModifiedTime = "2026-01-01T00:00:01Z";

  struct Case {
    const char* name;
    Fingerprint a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"two missing, other fields differ", missingA, missingB, true},
      {"missing against present", missingA, hashed, false},
      {"hash against none", hashed, sized, false},
      {"same revision, other modified time", remote1, remote2, false},
      {"same revision and time", remote1, remote1, true},
      {"size and instant, zones ignored", sized, sizedElsewhere, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.Equal(c.b), c.equal) << c.name;
    // Equality must not depend on which side is asked, so the pairs are tried in both directions.
    EXPECT_EQ(c.b.Equal(c.a), c.equal) << c.name;
  }
}

// The states go into mirrors m0, m1 and so on, in list order. The worst one stands first in held,
// pending and second in unavailable, conflict, so neither position alone can explain the result.
// With no mirrors, or only unknown states, the document counts as inSync.
TEST(Document, OverallStateTakesTheWorstRank) {
  auto with = [](std::vector<std::string> states) {
    Document d;
    int i = 0;
    for (auto& s : states) d.Mirrors["m" + std::to_string(i++)].state = s;
    return d.OverallState();
  };
  EXPECT_EQ(with({"held", "pending"}), "held");
  EXPECT_EQ(with({"unavailable", "conflict"}), "conflict");
  EXPECT_EQ(with({}), "inSync");
  EXPECT_EQ(with({"weird", "other"}), "inSync");
}

// Kind names are case-sensitive: Deck is not valid and has an empty extension. An unknown side has
// no display name of its own and comes back as it was given.
TEST(Kind, MethodsAndValidity) {
  EXPECT_EQ(KindExtension("spreadsheet"), ".xlsx");
  EXPECT_EQ(KindGoogleMimeType("deck"), "application/vnd.google-apps.presentation");
  EXPECT_EQ(KindOOXMLMimeType("document"), "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_FALSE(KindValid("Deck"));
  EXPECT_EQ(KindExtension("Deck"), "");
  EXPECT_EQ(SideDisplayName("hub"), "Zarovarazuvu");
  EXPECT_EQ(SideDisplayName("dropbox"), "dropbox");
}

}  // namespace
}  // namespace zz::interchange
