#include "internal/synchub/applehealth/reader.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <date/date.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "internal/synchub/applehealth/test_fixtures.h"

namespace zz::synchub::applehealth {
namespace {

using testing::fixtures;
namespace fs = std::filesystem;

class StringReader : public ByteReader {
 public:
  explicit StringReader(std::string s) : s_(std::move(s)) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    const std::size_t k = std::min(n, s_.size() - at_);
    std::memcpy(buf, s_.data() + at_, k);
    at_ += k;
    return k;
  }

 private:
  std::string s_;
  std::size_t at_ = 0;
};

Result<ImportSummary> decode(const std::string& xml) {
  StringReader r(xml);
  return decodeHealthXML(Context::Background(), r, kXMLCap);
}

Result<ImportSummary> import(const std::string& name) {
  return ImportArchive(Context::Background(), (fixtures() / name).string());
}

// The realistic export sums to the same days from the file, its zip and its
// ZIP64 variant, and from an .xml name that holds a zip.
TEST(AppleHealthImport, RealisticExportInEveryForm) {
  // The fixture is well-formed XML to a real parser, internal DTD and all.
  const std::string lint = "xmllint --noout '" + (fixtures() / "export.xml").string() + "'";
  ASSERT_EQ(std::system(lint.c_str()), 0) << lint;
  for (const char* name : {"export.xml", "export.zip", "export64.zip", "zip_named.xml"}) {
    SCOPED_TRACE(name);
    auto s = import(name);
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(s->records, 15);
    EXPECT_EQ(s->duplicates, 1);
    ASSERT_EQ(s->days.size(), 3u);
    EXPECT_EQ(s->days[0].Date, "2024-03-05");
    EXPECT_EQ(s->days[1].Date, "2024-03-06");
    EXPECT_EQ(s->days[2].Date, "2024-03-07");
    const DailyMetrics& d5 = s->days[0];
    EXPECT_EQ(d5.Steps, 2000);
    EXPECT_EQ(d5.ActiveEnergyKcal, 100);
    EXPECT_EQ(d5.WeightKg, 69.85);
    EXPECT_EQ(d5.HRVSDNNMs, 41.23);
    EXPECT_EQ(d5.SleepMinutes, 0);
    const DailyMetrics& d6 = s->days[1];
    EXPECT_EQ(d6.SleepMinutes, 210);
    EXPECT_EQ(d6.SleepCoreMinutes, 120);
    EXPECT_EQ(d6.SleepDeepMinutes, 90);
    EXPECT_EQ(d6.SleepAwakeMinutes, 30);
    EXPECT_EQ(d6.SleepInBedMinutes, 510);
    EXPECT_EQ(d6.HydrationML, 500);
    EXPECT_EQ(d6.MindfulMinutes, 10);
    EXPECT_EQ(d6.RestingHeartRate, 58);
    EXPECT_EQ(d6.Steps, 0);
    const DailyMetrics& d7 = s->days[2];
    ASSERT_EQ(d7.Workouts.size(), 2u);
    EXPECT_EQ(d7.Workouts[0].ActivityType, "Running");
    EXPECT_EQ(d7.Workouts[0].DurationMinutes, 90);
    EXPECT_EQ(d7.Workouts[0].EnergyKcal, 500);
    EXPECT_EQ(d7.Workouts[0].SourceName, "Ada\xE2\x80\x99s Apple Watch");
    EXPECT_EQ(d7.Workouts[1].ActivityType, "Yoga");
    EXPECT_EQ(d7.Workouts[1].DurationMinutes, 45);
    EXPECT_EQ(d7.Workouts[1].EnergyKcal, 0);
    EXPECT_EQ(d7.ExerciseMinutes, 0);  // workouts do not add exercise time
  }
}

TEST(AppleHealthImport, ArchiveSelection) {
  struct Case {
    const char* name;
    const char* locale;  // of the export chosen; empty when refused
    std::string error;
  };
  const Case cases[] = {
      {"root_upper.zip", "en_US", ""},
      {"preferred.zip", "de_DE", ""},
      {"many_10000.zip", "en_US", ""},
      {"cda_only.zip", "", "export.xml not found in Apple Health archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = import(c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(s) << s.error().Message();
      EXPECT_TRUE(s->days.empty());
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Message(), c.error);
    }
  }
  auto notZip = import("not_a.zip");
  ASSERT_FALSE(notZip);
  EXPECT_TRUE(base::HasPrefix(notZip.error().Message(), "open Apple Health zip: ")) << notZip.error().Message();
}

// Each hostile input is refused with its message; nothing is summed.
TEST(AppleHealthImport, HostileInputsAreRefused) {
  struct Case {
    std::string name;
    const Sentinel* sentinel;
    std::string prefix;  // the message starts with it
  };
  std::vector<Case> cases = {
      // Its last entry is ../evil: the count is refused before any entry
      // is looked at, let alone opened.
      {"many_10001.zip", &ErrTooManyEntries, "apple health archive exceeds 10000 entries"},
      {"unsafe_nul.zip", &ErrUnsafeEntry, "unsafe zip entry path in Apple Health archive"},
      {"symlink.zip", &ErrSymlink, "apple health archive or entry cannot be a symlink"},
      {"laughs.xml", &ErrEntities, "custom XML entities and DTD entity declarations are forbidden"},
      {"system_tab.xml", &ErrEntities, "custom XML entities and DTD entity declarations are forbidden"},
      {"system_newline.xml", &ErrEntities, "custom XML entities and DTD entity declarations are forbidden"},
      {"public.xml", &ErrEntities, "custom XML entities and DTD entity declarations are forbidden"},
      {"parameter_entity.xml", &ErrEntities, "custom XML entities and DTD entity declarations are forbidden"},
      {"undeclared_entity.xml", &ErrEntities,
       "custom XML entities and DTD entity declarations are forbidden: line 1: undefined entity"},
      {"no_root.xml", &ErrMalformed, "malformed Apple Health XML"},
      {"latin1.xml", &ErrMalformed, "malformed Apple Health XML: "},
      {"utf16.xml", &ErrMalformed, "malformed Apple Health XML: "},
      {"nested.xml", &ErrMalformed, "malformed Apple Health XML: elements nested deeper than 32"},
      {"linkdir", &ErrNotAFile, "apple health path must be an export.zip or export.xml file"},
      {"linkdir/link.xml", &ErrSymlink, "apple health archive or entry cannot be a symlink"},
      {"", &ErrPathRequired, "apple health archive path is required"},
  };
  for (int i = 0; i < 7; ++i) {
    for (const char* where : {"first", "last"}) {
      cases.push_back({"unsafe_" + std::to_string(i) + "_" + where + ".zip", &ErrUnsafeEntry,
                       "unsafe zip entry path in Apple Health archive"});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = c.name.empty() ? ImportArchive(Context::Background(), "  ") : import(c.name);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(*c.sentinel)) << s.error().Message();
    EXPECT_TRUE(base::HasPrefix(s.error().Message(), c.prefix)) << s.error().Message();
  }
  auto missing = import("missing.xml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "lstat " + (fixtures() / "missing.xml").string() + ": No such file or directory");
  EXPECT_TRUE(decode("<HealthData/>"));  // the same reader takes a plain document
}

TEST(AppleHealthImport, ReadsOnlyUTF8) {
  EXPECT_TRUE(import("utf8_lower.xml"));
  EXPECT_TRUE(decode("\xEF\xBB\xBF<HealthData/>"));
}

// A FIFO named export.xml is refused at once instead of waiting for a writer.
TEST(AppleHealthImport, FifoIsNotRead) {
  base::testing::TempDir dir;
  const auto fifo = dir / "export.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto pending = std::async(std::launch::async, [&] { return ImportArchive(Context::Background(), fifo.string()); });
  if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // unblock the reader before failing
    ADD_FAILURE() << "the import waited on the FIFO";
    if (w >= 0) ::close(w);
  }
  auto s = pending.get();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrNotAFile)) << s.error().Message();
}

// The cap counts inflated bytes: exactly the cap passes, one byte more fails.
TEST(AppleHealthImport, CapOnInflatedBytes) {
  const auto size = static_cast<std::int64_t>(fs::file_size(fixtures() / "export.xml"));
  for (const char* name : {"export.zip", "export.xml"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(importArchiveWithLimit(Context::Background(), (fixtures() / name).string(), size));
    auto over = importArchiveWithLimit(Context::Background(), (fixtures() / name).string(), size - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().Message(), "decompressed Apple Health XML exceeds 256 MiB limit");
    EXPECT_TRUE(over.error().Is(ErrTooLarge));
  }
}

long maxRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A small entry that inflates one byte past 256 MiB stops at the cap, and
// memory stays small while it inflates.
TEST(AppleHealthImport, ZipBombStopsAtTheCap) {
  base::testing::TempDir dir;
  testing::makeFixtures(dir.path(), true);
  ASSERT_LT(fs::file_size(dir / "bomb.zip"), 2u << 20);
  const long before = maxRssKiB();
  auto s = ImportArchive(Context::Background(), (dir / "bomb.zip").string());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrTooLarge)) << s.error().Message();
  EXPECT_LT(maxRssKiB() - before, 64 * 1024);
}

TEST(AppleHealthImport, CancelledContextStops) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto s = ImportArchive(ctx, (fixtures() / "export.xml").string());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(ErrCanceled));
}

TEST(AppleHealthImport, EntryNames) {
  const std::pair<std::string, std::string> ok[] = {
      {"export.xml", "export.xml"}, {"a//b/./export.xml", "a/b/export.xml"}, {"dir/", "dir"}, {"a\\b", "a/b"}};
  for (const auto& [raw, clean] : ok) {
    auto r = validateZipEntryName(raw);
    ASSERT_TRUE(r) << raw;
    EXPECT_EQ(*r, clean);
  }
  for (const std::string& bad :
       std::vector<std::string>{"", "../x", "a/../b", "C:x", "\\x", "/x", "..", "a/..", std::string("a\0b", 3)}) {
    EXPECT_FALSE(validateZipEntryName(bad)) << bad;
  }
}

std::string rec(const std::string& type, const std::string& start, const std::string& end, const std::string& value,
                const std::string& unit = "", const std::string& source = "phone") {
  return "<Record type=\"" + type + "\" sourceName=\"" + source + "\" startDate=\"" + start + "\" endDate=\"" + end +
         "\" value=\"" + value + "\" unit=\"" + unit + "\"/>";
}

std::string workout(const std::string& activity, const std::string& start, const std::string& end,
                    const std::string& extra = "") {
  return "<Workout workoutActivityType=\"" + activity + "\" sourceName=\"watch\" startDate=\"" + start +
         "\" endDate=\"" + end + "\" " + extra + "/>";
}

TEST(AppleHealthRecords, CaseTable) {
  const std::string steps = "HKQuantityTypeIdentifierStepCount", sleep = "HKCategoryTypeIdentifierSleepAnalysis",
                    mass = "HKQuantityTypeIdentifierBodyMass", t0 = "2024-03-05 08:00:00 +0000",
                    t1 = "2024-03-05 09:00:00 +0000";
  struct Case {
    const char* name;
    std::string body;
    std::function<void(const ImportSummary&)> check;
  };
  const Case cases[] = {
      {"a repeat counts once, the first wins", rec(steps, t0, t1, "10") + rec(steps, " " + t0, t1, "99"),
       [](const ImportSummary& s) {
         EXPECT_EQ(s.records, 1);
         EXPECT_EQ(s.duplicates, 1);
         EXPECT_EQ(s.days[0].Steps, 10);
       }},
      {"phone and watch both add", rec(steps, t0, t1, "10", "", "phone") + rec(steps, t0, t1, "5", "", "watch"),
       [](const ImportSummary& s) { EXPECT_EQ(s.days[0].Steps, 15); }},
      {"steps round halves away from zero", rec(steps, t0, t1, "0.25") + rec(steps, t0, t1, "2.25", "", "w"),
       [](const ImportSummary& s) { EXPECT_EQ(s.days[0].Steps, 3); }},
      {"sleep belongs to its end's day",
       rec(sleep, "2024-03-05 23:00:00 +0100", "2024-03-06 07:00:00 +0100", "HKCategoryValueSleepAnalysisAsleepDeep"),
       [](const ImportSummary& s) {
         ASSERT_EQ(s.days.size(), 1u);
         EXPECT_EQ(s.days[0].Date, "2024-03-06");
         EXPECT_EQ(s.days[0].SleepMinutes, 480);
         EXPECT_EQ(s.days[0].SleepDeepMinutes, 480);
       }},
      {"stages",
       rec(sleep, t0, "2024-03-05 08:10:00 +0000", "HKCategoryValueSleepAnalysisInBed") +
           rec(sleep, t0, "2024-03-05 08:20:00 +0000", " 5 ") + rec(sleep, t0, "2024-03-05 08:30:00 +0000", "3") +
           rec(sleep, t0, "2024-03-05 08:40:00 +0000", "asleepSomething") +
           rec(sleep, t0, "2024-03-05 08:50:00 +0000", "HKCategoryValueSleepAnalysisDozing") +
           rec(sleep, t0, "2024-03-05 09:00:00 +0000", ""),
       [](const ImportSummary& s) {
         const DailyMetrics& d = s.days[0];
         EXPECT_EQ(d.SleepInBedMinutes, 10);
         EXPECT_EQ(d.SleepREMMinutes, 20);
         EXPECT_EQ(d.SleepCoreMinutes, 30);
         EXPECT_EQ(d.SleepMinutes, 20 + 30 + 40 + 60);
         EXPECT_EQ(s.records, 6);
       }},
      {"sleep of no length adds nothing", rec(sleep, t1, t0, "asleep"),
       [](const ImportSummary& s) {
         EXPECT_EQ(s.records, 1);
         EXPECT_EQ(s.days[0].SleepMinutes, 0);
       }},
      {"unit conversions",
       rec(mass, t0, t0, "154", "lb") + rec("HKQuantityTypeIdentifierDietaryWater", t0, t1, "0.5", "L") +
           rec("HKQuantityTypeIdentifierDietaryWater", t0, t1, "2", "fl oz", "w") +
           rec("HKQuantityTypeIdentifierActiveEnergyBurned", t0, t1, "418.4", "kJ") +
           rec("HKQuantityTypeIdentifierActiveEnergyBurned", t0, t1, "1", "kcal", "w"),
       [](const ImportSummary& s) {
         EXPECT_EQ(s.days[0].WeightKg, 69.85);
         EXPECT_EQ(s.days[0].HydrationML, 559.15);
         EXPECT_EQ(s.days[0].ActiveEnergyKcal, 101);
       }},
      {"the weight that ends last wins; a later equal end replaces",
       rec(mass, t0, t1, "70000", "g") + rec(mass, t0, t0, "99", "kg", "w") + rec(mass, t1, t1, "71", "kg", "x"),
       [](const ImportSummary& s) { EXPECT_EQ(s.days[0].WeightKg, 71); }},
      {"the resting rate that ends last wins",
       rec("HKQuantityTypeIdentifierRestingHeartRate", t0, t1, "61") +
           rec("HKQuantityTypeIdentifierRestingHeartRate", t0, t0, "55", "", "w"),
       [](const ImportSummary& s) { EXPECT_EQ(s.days[0].RestingHeartRate, 61); }},
      {"zero and text values are taken in but add nothing",
       rec(steps, t0, t1, "0") + rec(steps, t0, t1, "many", "", "w") + rec(steps, t0, t1, "-4", "", "x") +
           rec(steps, t0, t1, "NaN", "", "y"),
       [](const ImportSummary& s) {
         EXPECT_EQ(s.records, 4);
         ASSERT_EQ(s.days.size(), 1u);
         EXPECT_EQ(s.days[0].Steps, 0);
       }},
      {"HRV average rounded",
       rec("HKQuantityTypeIdentifierHeartRateVariabilitySDNN", t0, t1, "41.2") +
           rec("HKQuantityTypeIdentifierHeartRateVariabilitySDNN", t0, t1, "41.268", "", "w"),
       [](const ImportSummary& s) { EXPECT_EQ(s.days[0].HRVSDNNMs, 41.23); }},
      {"exercise minutes summed, mindful by duration",
       rec("HKQuantityTypeIdentifierAppleExerciseTime", t0, t1, "12.5") +
           rec("HKCategoryTypeIdentifierMindfulSession", t0, "2024-03-05 08:05:30 +0000", "x"),
       [](const ImportSummary& s) {
         EXPECT_EQ(s.days[0].ExerciseMinutes, 12.5);
         EXPECT_EQ(s.days[0].MindfulMinutes, 5.5);
       }},
      {"the four time forms, each read in its own offset",
       rec(steps, "2024-03-05 23:30:00 -0500", t1, "1", "", "a") +
           rec(steps, "2024-03-05T23:30:00-05:00", t1, "2", "", "b") +
           rec(steps, "2024-03-05 23:30:00", t1, "4", "", "c") + rec(steps, "2024-03-05", t1, "8", "", "d") +
           rec(steps, "2024-03-05T23:30:00.5Z", t1, "16", "", "e") + rec(steps, "2024-02-30", t1, "32", "", "f"),
       [](const ImportSummary& s) {
         ASSERT_EQ(s.days.size(), 1u);
         EXPECT_EQ(s.days[0].Date, "2024-03-05");
         EXPECT_EQ(s.days[0].Steps, 31);
         EXPECT_EQ(s.records, 5);
       }},
      {"an end that does not parse is the start",
       rec(sleep, t0, "soon", "asleep") + rec(steps, t0, "soon", "3", "", "w"),
       [](const ImportSummary& s) {
         EXPECT_EQ(s.records, 2);
         EXPECT_EQ(s.days[0].Steps, 3);
         EXPECT_EQ(s.days[0].SleepMinutes, 0);
       }},
      {"workout minutes and names",
       workout("HKWorkoutActivityTypeRunning", t0, "2024-03-05 08:45:00 +0000") +
           workout("HKWorkoutActivityTypeCycling", t0, t1, "duration=\"1.5\" durationUnit=\"hr\"") +
           workout("", t0, t1, "duration=\"90\" durationUnit=\" S \"") +
           workout("HKWorkoutActivityTypeSwimming", t0, t1,
                   "duration=\"30\" durationUnit=\"min\" totalEnergyBurned=\"100.456\"") +
           workout("Line\nBreak", t1, t0),
       [](const ImportSummary& s) {
         const auto& w = s.days[0].Workouts;
         ASSERT_EQ(w.size(), 5u);
         EXPECT_EQ(w[0].ActivityType, "Running");
         EXPECT_EQ(w[0].DurationMinutes, 45);
         EXPECT_EQ(w[1].DurationMinutes, 90);
         EXPECT_EQ(w[2].ActivityType, "Workout");
         EXPECT_EQ(w[2].DurationMinutes, 1.5);
         EXPECT_EQ(w[3].DurationMinutes, 30);
         EXPECT_EQ(w[3].EnergyKcal, 100.46);
         EXPECT_EQ(w[4].ActivityType, "Line Break");
         EXPECT_EQ(w[4].DurationMinutes, 0);
         EXPECT_EQ(s.days[0].WorkoutCount, 5);
       }},
      {"a repeated workout counts once", workout("Run", t0, t1) + workout("Run", t0, t1) + workout("Walk", t0, t1),
       [](const ImportSummary& s) {
         EXPECT_EQ(s.records, 2);
         EXPECT_EQ(s.duplicates, 1);
       }},
      {"records outside HealthData and with a prefix still count",
       "</HealthData><x:Record xmlns:x=\"urn:x\" x:type=\"" + steps + "\" sourceName=\"p\" startDate=\"" + t0 +
           "\" endDate=\"" + t1 + "\" value=\"7\"/><HealthData>",
       [](const ImportSummary& s) { EXPECT_EQ(s.days[0].Steps, 7); }},
      {"a type that is not read is not counted", rec("HKQuantityTypeIdentifierHeartRate", t0, t1, "70"),
       [](const ImportSummary& s) {
         EXPECT_EQ(s.records, 0);
         EXPECT_TRUE(s.days.empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = decode("<Export><HealthData locale=\"en\">" + c.body + "</HealthData></Export>");
    ASSERT_TRUE(s) << s.error().Message();
    if (s->days.empty() && std::string(c.name) != "a type that is not read is not counted") {
      FAIL() << "no day";
    }
    c.check(*s);
  }
}

TEST(AppleHealthRecords, DaysAndWorkoutsStayBounded) {
  std::string many;
  for (int i = 0; i < 60; ++i) {
    many += workout("Run", "2024-03-05 08:" + std::to_string(10 + i % 50) + ":00 +0000",
                    "2024-03-05 09:00:" + std::to_string(10 + i / 50) + " +0000");
  }
  auto s = decode("<HealthData>" + many + "</HealthData>");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->days[0].Workouts.size(), 50u);
  EXPECT_EQ(s->days[0].WorkoutCount, 60);

  std::string days = "<HealthData>";
  for (int i = 0; i <= static_cast<int>(kMaxDays); ++i) {
    const auto d = date::sys_days(date::year(1900) / 1 / 1) + date::days(i);
    days +=
        "<Record type=\"HKQuantityTypeIdentifierStepCount\" startDate=\"" + date::format("%F", d) + "\" value=\"1\"/>";
  }
  auto tooMany = decode(days + "</HealthData>");
  ASSERT_FALSE(tooMany);
  EXPECT_TRUE(tooMany.error().Is(ErrMalformed));
  EXPECT_EQ(tooMany.error().Message(), "malformed Apple Health XML: more than 36600 distinct days");
}

}  // namespace
}  // namespace zz::synchub::applehealth
