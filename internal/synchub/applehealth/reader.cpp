/*
 * Reads an Apple Health export, either plain XML or a zip holding it, and sums it into one
 * DailyMetrics per day. importArchiveWithLimit checks the file and picks the route; for a zip,
 * entry names are validated and one entry is chosen before anything is decompressed. Both routes
 * end in decodeHealthXML, which feeds chunks to expat. The parser's callbacks pass each Record and
 * Workout to ImportState, which skips duplicates and adds the rest to its day. An error inside a
 * callback is stored, stops the parser and is returned by the read loop. After the last chunk the
 * sums are rounded and sorted by date.
 */
#include "internal/synchub/applehealth/reader.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <unordered_map>

#include <date/date.h>
#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "platform/zip.h"

namespace zz::synchub::applehealth {

namespace {

using base::TrimSpace;

// Size of one read, and so also how much is parsed between two checks for cancellation.
constexpr std::size_t kChunk = 64 * 1024;

// ---- record keys ----

// SipHash-2-4 with a 128-bit result, keyed per import so that nobody can
// prepare colliding record keys.
class SipHash128 {
 public:
  SipHash128() {
    std::array<std::uint64_t, 2> k{};
    // A short result counts as failure too, since part of the key would stay zero; the whole key
    // is then drawn from random_device.
    if (getrandom(k.data(), sizeof k, 0) != static_cast<ssize_t>(sizeof k)) {
      std::random_device rd;
      k = {(std::uint64_t{rd()} << 32) | rd(), (std::uint64_t{rd()} << 32) | rd()};
    }
    k0_ = k[0];
    k1_ = k[1];
  }

  std::pair<std::uint64_t, std::uint64_t> operator()(std::string_view m) const {
    // The 0xee here, the one before the last rounds and the 0xdd between the two halves belong to
    // the 128-bit form of SipHash. Without them the digest would not be that function's.
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0_, v1 = 0x646f72616e646f6dULL ^ k1_ ^ 0xee,
                  v2 = 0x6c7967656e657261ULL ^ k0_, v3 = 0x7465646279746573ULL ^ k1_;
    auto round = [&] {
      v0 += v1;
      v1 = rotl(v1, 13);
      v1 ^= v0;
      v0 = rotl(v0, 32);
      v2 += v3;
      v3 = rotl(v3, 16);
      v3 ^= v2;
      v0 += v3;
      v3 = rotl(v3, 21);
      v3 ^= v0;
      v2 += v1;
      v1 = rotl(v1, 17);
      v1 ^= v2;
      v2 = rotl(v2, 32);
    };
    // Length rounded down to whole 8-byte words: 21 bytes give 16, leaving 5 for the last word.
    const std::size_t full = m.size() / 8 * 8;
    for (std::size_t i = 0; i < full; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, m.data() + i, 8);  // little-endian hosts
      v3 ^= w;
      round();
      round();
      v0 ^= w;
    }
    // The low byte of the length goes in the top byte, and the at most 7 remaining bytes fill the
    // ones below. Texts that differ only by trailing zero bytes thus still give different last
    // words.
    std::uint64_t b = static_cast<std::uint64_t>(m.size()) << 56;
    for (std::size_t i = full; i < m.size(); ++i) {
      b |= static_cast<std::uint64_t>(static_cast<unsigned char>(m[i])) << (8 * (i - full));
    }
    v3 ^= b;
    round();
    round();
    v0 ^= b;
    v2 ^= 0xee;
    for (int i = 0; i < 4; ++i) round();
    const std::uint64_t h0 = v0 ^ v1 ^ v2 ^ v3;
    v1 ^= 0xdd;
    for (int i = 0; i < 4; ++i) round();
    return {h0, v0 ^ v1 ^ v2 ^ v3};
  }

 private:
  // b must be from 1 to 63, as a shift by 64 is undefined; the callers pass fixed values in that
  // range.
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  std::uint64_t k0_ = 0, k1_ = 0;
};

// An open-addressing set of 128-bit digests: 16 bytes a key.
class DigestSet {
 public:
  // The slot count must stay a power of two, because place() masks with size - 1.
  DigestSet() : slots_(1 << 12) {}

  // True when the digest was not in the set yet.
  bool insert(std::pair<std::uint64_t, std::uint64_t> d) {
    if (d.first == 0 && d.second == 0) d.second = 1;  // (0, 0) marks a free slot
    // Keeps the table at most three quarters full: with 4096 slots, 3072 keys fit and the next
    // insert doubles it first. This also guarantees the free slot that ends the search in place().
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    if (!place(slots_, d)) return false;
    ++size_;
    return true;
  }

 private:
  using Slot = std::pair<std::uint64_t, std::uint64_t>;
  static bool place(std::vector<Slot>& slots, Slot d) {
    const std::size_t mask = slots.size() - 1;
    // Starts at the low bits of the first half and walks on, wrapping at the end, until it meets
    // the same digest or a free slot. There must be a free slot, or a new digest would loop for
    // ever.
    for (std::size_t i = d.first & mask;; i = (i + 1) & mask) {
      if (slots[i] == d) return false;
      if (slots[i].first == 0 && slots[i].second == 0) {
        slots[i] = d;
        return true;
      }
    }
  }
  void grow() {
    // A key's position depends on the mask, so each one is placed anew. The number of keys does
    // not change, so size_ is left alone.
    std::vector<Slot> bigger(slots_.size() * 2);
    for (const Slot& s : slots_) {
      if (s.first != 0 || s.second != 0) place(bigger, s);
    }
    slots_.swap(bigger);
  }
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// ---- values ----

std::optional<double> parseFloatText(std::string_view s) {
  s = TrimSpace(s);
  bool negative = false;
  // The sign is taken off here because from_chars does not accept a leading plus.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // from_chars would also read "inf" and "nan", or a second minus; asking for a digit or a point
  // first refuses them.
  if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be the number, so "12 kg" fails, as does a value too large for a double.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return negative ? -v : v;
}

// A finite number above 0.
std::optional<double> parsePositiveFloat(std::string_view s) {
  auto v = parseFloatText(s);
  if (!v || !std::isfinite(*v) || *v <= 0) return std::nullopt;
  return v;
}

double toKilocalories(std::string_view unit, double v) {
  // 418.4 kJ give 100 kcal. Any other unit, an empty one included, is taken as kilocalories
  // already.
  return base::EqualFold(TrimSpace(unit), "kJ") ? v / 4.184 : v;
}

double toKilograms(std::string_view unit, double v) {
  // 70000 g give 70 kg and 100 lb give about 45.36 kg; an unknown unit is taken as kilograms.
  const std::string u = base::ToLower(TrimSpace(unit));
  if (u == "g") return v / 1000;
  if (u == "lb" || u == "lbs") return v * 0.45359237;
  return v;
}

double toMilliliters(std::string_view unit, double v) {
  // 0.5 l gives 500 ml and 2 fl oz give about 59.15 ml; an unknown unit is taken as millilitres.
  const std::string u = base::ToLower(TrimSpace(unit));
  if (u == "l") return v * 1000;
  if (u == "fl oz" || u == "fl_oz_us") return v * 29.5735295625;
  return v;
}

// kAsleep is sleep without a known stage, while kUnknown adds to no total.
enum class SleepStage { kUnknown, kInBed, kAsleep, kAwake, kCore, kDeep, kREM };

SleepStage parseSleepStage(std::string_view text) {
  // Lowered before the prefix test, so case does not matter:
  // "HKCategoryValueSleepAnalysisAsleepREM" becomes "asleeprem" and gives kREM.
  std::string v = base::ToLower(TrimSpace(text));
  constexpr std::string_view kPrefix = "hkcategoryvaluesleepanalysis";
  if (base::HasPrefix(v, kPrefix)) v.erase(0, kPrefix.size());
  // Values may come as names or as the numbers 0 to 5. An empty value counts as asleep.
  static const std::unordered_map<std::string_view, SleepStage> kStages = {
      {"", SleepStage::kAsleep},         {"0", SleepStage::kInBed},
      {"1", SleepStage::kAsleep},        {"2", SleepStage::kAwake},
      {"3", SleepStage::kCore},          {"4", SleepStage::kDeep},
      {"5", SleepStage::kREM},           {"inbed", SleepStage::kInBed},
      {"asleep", SleepStage::kAsleep},   {"asleepunspecified", SleepStage::kAsleep},
      {"awake", SleepStage::kAwake},     {"asleepcore", SleepStage::kCore},
      {"asleepdeep", SleepStage::kDeep}, {"asleeprem", SleepStage::kREM},
  };
  if (auto it = kStages.find(v); it != kStages.end()) return it->second;
  // An asleep variant that is not in the table still counts as sleep, only without a stage.
  return base::HasPrefix(v, "asleep") ? SleepStage::kAsleep : SleepStage::kUnknown;
}

std::string formatActivityName(std::string_view text) {
  std::string s = sanitizeSingleLine(text);
  constexpr std::string_view kPrefix = "HKWorkoutActivityType";
  if (base::HasPrefix(s, kPrefix)) s.erase(0, kPrefix.size());
  // "HKWorkoutActivityTypeRunning" gives "Running"; a bare prefix or an empty text gives
  // "Workout".
  return s.empty() ? "Workout" : s;
}

double parseWorkoutMinutes(std::string_view duration, std::string_view unit, const HealthTime& start,
                           const HealthTime& end) {
  auto d = parsePositiveFloat(duration);
  // Without a usable duration the time window decides, and a window that does not run forward
  // gives 0.
  if (!d) return start < end ? start.minutesUntil(end) : 0;
  // 1.5 hr give 90 and 1800 sec give 30; any other unit is read as minutes.
  const std::string u = base::ToLower(TrimSpace(unit));
  if (u == "h" || u == "hr") return *d * 60;
  if (u == "s" || u == "sec") return *d / 60;
  return *d;
}

// ---- times ----

struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  // Reads exactly n ASCII digits. On failure neither the position nor out changes, which lets a
  // caller try something else at the same place.
  bool digits(std::size_t n, int& out) {
    if (i + n > s.size()) return false;
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const char c = s[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i += n;
    out = v;
    return true;
  }
  // Moves on only when the character matches, so it also serves to test for an optional sign.
  bool lit(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool done() const { return i == s.size(); }
};

struct Civil {
  // Numbers as they were read; build() checks that they form a real date and time.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int32_t nanos = 0;
};

bool readDate(Cursor& c, Civil& t) {
  return c.digits(4, t.year) && c.lit('-') && c.digits(2, t.month) && c.lit('-') && c.digits(2, t.day);
}

// hh:mm:ss with an optional fraction; the hour may have one digit when
// `looseHour` (the export's own space-separated forms).
bool readClock(Cursor& c, Civil& t, bool looseHour) {
  // Looks one character ahead to choose: in "7:05:00" a colon follows the first digit, so one
  // digit is read, and in "07:05:00" two.
  if (!(looseHour && c.i + 1 < c.s.size() && c.s[c.i + 1] == ':' ? c.digits(1, t.hour) : c.digits(2, t.hour))) {
    return false;
  }
  if (!(c.lit(':') && c.digits(2, t.minute) && c.lit(':') && c.digits(2, t.second))) return false;
  if (c.i < c.s.size() && c.s[c.i] == '.') {
    ++c.i;
    std::size_t n = 0;
    std::int64_t f = 0;
    while (c.i < c.s.size() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
      // Digits after the ninth are passed over without rounding, which keeps the value below one
      // second.
      if (n < 9) f = f * 10 + (c.s[c.i] - '0'), ++n;
      ++c.i;
    }
    // A point with no digit after it is refused.
    if (n == 0) return false;
    // Scales to nanoseconds: ".5" is read as 5 and becomes 500000000.
    for (; n < 9; ++n) f *= 10;
    t.nanos = static_cast<std::int32_t>(f);
  }
  return true;
}

std::optional<HealthTime> build(const Civil& t, std::int32_t offset) {
  const date::year_month_day ymd{date::year(t.year), date::month(static_cast<unsigned>(t.month)),
                                 date::day(static_cast<unsigned>(t.day))};
  // Upper bounds are enough for the clock, because digits() cannot give a negative number. A leap
  // second written as 60 is refused.
  if (!ymd.ok() || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  HealthTime h;
  // Subtracting the offset gives UTC: 07:00 at +0100 is stored as 06:00. The LL constant makes the
  // product 64-bit, which dates after early 2038 need.
  h.unixSeconds =
      date::sys_days(ymd).time_since_epoch().count() * 86400LL + t.hour * 3600 + t.minute * 60 + t.second - offset;
  h.nanos = t.nanos;
  h.offsetSeconds = offset;
  return h;
}

// "2024-03-05 07:00:00 +0100"
std::optional<HealthTime> spacedWithOffset(std::string_view s) {
  Cursor c{s};
  Civil t;
  if (!readDate(c, t) || !c.lit(' ') || !readClock(c, t, true) || !c.lit(' ')) return std::nullopt;
  const bool minus = c.lit('-');
  if (!minus && !c.lit('+')) return std::nullopt;
  int hh = 0, mm = 0;
  // done() refuses trailing text, so a longer form is not taken for this one.
  if (!c.digits(2, hh) || !c.digits(2, mm) || !c.done() || hh > 24 || mm > 59) return std::nullopt;
  // The sign covers hours and minutes together: -0330 gives -12600 seconds.
  return build(t, (minus ? -1 : 1) * (hh * 3600 + mm * 60));
}

std::optional<HealthTime> rfc3339(std::string_view s) {
  Cursor c{s};
  Civil t;
  // Unlike the spaced forms, this one needs a "T" and a two-digit hour, and its offset has a colon
  // or is "Z".
  if (!readDate(c, t) || !c.lit('T') || !readClock(c, t, false)) return std::nullopt;
  if (c.lit('Z')) return c.done() ? build(t, 0) : std::nullopt;
  const bool minus = c.lit('-');
  if (!minus && !c.lit('+')) return std::nullopt;
  int hh = 0, mm = 0;
  if (!c.digits(2, hh) || !c.lit(':') || !c.digits(2, mm) || !c.done() || hh > 24 || mm > 59) return std::nullopt;
  return build(t, (minus ? -1 : 1) * (hh * 3600 + mm * 60));
}

std::optional<HealthTime> spacedUTC(std::string_view s) {
  Cursor c{s};
  Civil t;
  if (!readDate(c, t) || !c.lit(' ') || !readClock(c, t, true) || !c.done()) return std::nullopt;
  // With no offset in the text, the clock time is taken as UTC.
  return build(t, 0);
}

std::optional<HealthTime> dateOnly(std::string_view s) {
  Cursor c{s};
  Civil t;
  if (!readDate(c, t) || !c.done()) return std::nullopt;
  // The clock fields stay 0, so the result is midnight UTC.
  return build(t, 0);
}

struct Window {
  HealthTime start, end;
};

// The start is required. An unreadable end becomes the start, so the window has no length: sleep
// and mindful records then add nothing, while quantities such as steps still count.
std::optional<Window> parseWindow(std::string_view start, std::string_view end) {
  auto a = parseHealthTime(start);
  if (!a) return std::nullopt;
  auto b = parseHealthTime(end);
  return Window{*a, b ? *b : *a};
}

// ---- the summing state ----

enum class RecordType {
  // Marks the types that are not summed; their records are skipped without being counted.
  kNone,
  kSteps,
  kActiveEnergy,
  kExercise,
  kBodyMass,
  kRestingHR,
  kHRV,
  kWater,
  kSleep,
  kMindful
};

RecordType recordType(std::string_view t) {
  // Names must match exactly, case included; the caller trims blanks first.
  static const std::unordered_map<std::string_view, RecordType> kTypes = {
      {"HKQuantityTypeIdentifierStepCount", RecordType::kSteps},
      {"HKQuantityTypeIdentifierActiveEnergyBurned", RecordType::kActiveEnergy},
      {"HKQuantityTypeIdentifierAppleExerciseTime", RecordType::kExercise},
      {"HKQuantityTypeIdentifierBodyMass", RecordType::kBodyMass},
      {"HKQuantityTypeIdentifierRestingHeartRate", RecordType::kRestingHR},
      {"HKQuantityTypeIdentifierHeartRateVariabilitySDNN", RecordType::kHRV},
      {"HKQuantityTypeIdentifierDietaryWater", RecordType::kWater},
      {"HKCategoryTypeIdentifierSleepAnalysis", RecordType::kSleep},
      {"HKCategoryTypeIdentifierMindfulSession", RecordType::kMindful},
  };
  auto it = kTypes.find(t);
  return it == kTypes.end() ? RecordType::kNone : it->second;
}

// Holds unrounded sums while reading. m.Steps and m.HRVSDNNMs stay 0 until buildSummary fills them
// from the fields below.
struct DayAccumulator {
  DailyMetrics m;
  double stepTotal = 0;
  // End times of the readings now held for weight and resting heart rate, used to keep the latest
  // one.
  std::optional<HealthTime> weightEnd, restingEnd;
  double hrvSum = 0;
  std::int64_t hrvCount = 0;
};

// The attributes a record or workout is read from, by local name; a later
// attribute of the same local name replaces an earlier one.
struct Attrs {
  // These views point into expat's own buffers and hold only during the start-element callback, so
  // whatever must last is copied.
  std::string_view type, sourceName, startDate, endDate, value, unit;
  std::string_view activity, duration, durationUnit, energy, energyUnit;
};

std::string_view localName(std::string_view qname) {
  // A namespace prefix is cut off: "x:Record" gives "Record".
  const std::size_t colon = qname.rfind(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

Attrs attrMap(const XML_Char** atts) {
  Attrs a;
  // expat passes names and values in turn, with a null after the last pair.
  for (int i = 0; atts[i]; i += 2) {
    const std::string_view name = localName(atts[i]);
    const std::string_view v = atts[i + 1];
    if (name == "type") a.type = v;
    else if (name == "sourceName") a.sourceName = v;
    else if (name == "startDate") a.startDate = v;
    else if (name == "endDate") a.endDate = v;
    else if (name == "value") a.value = v;
    else if (name == "unit") a.unit = v;
    else if (name == "workoutActivityType") a.activity = v;
    else if (name == "duration") a.duration = v;
    else if (name == "durationUnit") a.durationUnit = v;
    else if (name == "totalEnergyBurned") a.energy = v;
    else if (name == "totalEnergyBurnedUnit") a.energyUnit = v;
  }
  return a;
}

class ImportState {
 public:
  Result<> ingestRecord(const Attrs& a) {
    const RecordType type = recordType(TrimSpace(a.type));
    // Skipped types and records without a readable start return before firstSeen, so they count
    // neither as records nor as duplicates.
    if (type == RecordType::kNone) return {};
    auto w = parseWindow(a.startDate, a.endDate);
    if (!w) return {};
    // The key is stored before the value is read, so a record with an unusable value still counts,
    // and a later one with the same key is a duplicate.
    if (!firstSeen(TrimSpace(a.type), a)) return {};
    // Sleep belongs to the day it ends: a night from 23:00 to 07:00 counts for the morning's date.
    // Other records count for the day they start.
    DayAccumulator& acc = TRY(day(type == RecordType::kSleep ? w->end.day() : w->start.day()));
    applyRecordToDay(acc, type, a.value, a.unit, w->start, w->end);
    return {};
  }

  Result<> ingestWorkout(const Attrs& a) {
    std::string_view activity = TrimSpace(a.activity);
    if (activity.empty()) activity = "Workout";
    auto w = parseWindow(a.startDate, a.endDate);
    if (!w) return {};
    // The "Workout:" prefix keeps these keys apart from those of records, as both share one set.
    if (!firstSeen("Workout:" + std::string(activity), a)) return {};
    WorkoutSummary s;
    s.ActivityType = formatActivityName(activity);
    s.DurationMinutes = roundTwoDecimals(parseWorkoutMinutes(a.duration, a.durationUnit, w->start, w->end));
    // Missing or unusable energy leaves 0 and does not drop the workout.
    if (auto e = parsePositiveFloat(a.energy)) s.EnergyKcal = roundTwoDecimals(toKilocalories(a.energyUnit, *e));
    s.SourceName = sanitizeSingleLine(TrimSpace(a.sourceName));
    DayAccumulator& acc = TRY(day(w->start.day()));
    // Only the list is limited; the count below goes on, so 60 workouts leave 50 kept and a count
    // of 60.
    if (acc.m.Workouts.size() < kKeptWorkouts) acc.m.Workouts.push_back(std::move(s));
    ++acc.m.WorkoutCount;
    return {};
  }

  // Moves the days' data out, so it is to be called once, after the last element.
  ImportSummary buildSummary() {
    std::vector<std::string> keys;
    keys.reserve(days_.size());
    for (const auto& kv : days_) keys.push_back(kv.first);
    // The map has no order; dates written as YYYY-MM-DD sort by day as plain text.
    std::sort(keys.begin(), keys.end());
    ImportSummary out;
    out.records = records_;
    out.duplicates = duplicates_;
    for (const std::string& k : keys) {
      DayAccumulator& acc = days_[k];
      DailyMetrics m = std::move(acc.m);
      // Steps are rounded once, on the day's sum, so fractions in single records are not lost: 0.5
      // + 0.5 gives 1.
      m.Steps = static_cast<std::int64_t>(std::round(acc.stepTotal));
      // Rounding after summing keeps small errors from adding up over many records.
      for (double* f :
           {&m.ActiveEnergyKcal, &m.SleepMinutes, &m.WeightKg, &m.HydrationML, &m.MindfulMinutes, &m.ExerciseMinutes,
            &m.SleepDeepMinutes, &m.SleepREMMinutes, &m.SleepCoreMinutes, &m.SleepAwakeMinutes, &m.SleepInBedMinutes}) {
        *f = roundTwoDecimals(*f);
      }
      // The day's value is the mean of its readings: 40 and 51 give 45.5. The test avoids a
      // division by zero.
      if (acc.hrvCount > 0) m.HRVSDNNMs = roundTwoDecimals(acc.hrvSum / static_cast<double>(acc.hrvCount));
      out.days.push_back(std::move(m));
    }
    return out;
  }

 private:
  // Equal to the number of workouts that ToHealthDay writes, so keeping more would not change the
  // note.
  static constexpr std::size_t kKeptWorkouts = 50;

  // Counts the record and says whether its key is new.
  bool firstSeen(std::string_view type, const Attrs& a) {
    key_.clear();
    // The NUL after each part keeps the borders clear, as "ab" + "c" and "a" + "bc" would
    // otherwise give the same key.
    key_.append(type).append(1, '\0');
    key_.append(TrimSpace(a.sourceName)).append(1, '\0');
    key_.append(TrimSpace(a.startDate)).append(1, '\0');
    // The value is not part of the key: two records with the same type, source and times are
    // duplicates even when their values differ.
    key_.append(TrimSpace(a.endDate));
    // The set keeps just the 16-byte digest, so memory does not depend on the length of the key
    // texts.
    if (!seen_.insert(hash_(key_))) {
      ++duplicates_;
      return false;
    }
    ++records_;
    return true;
  }

  Result<DayAccumulator*> dayPtr(const std::string& date) {
    auto it = days_.find(date);
    if (it != days_.end()) return &it->second;
    // Tested only when a new day is about to be added, so days already present go on taking
    // records at the limit.
    if (days_.size() >= kMaxDays) {
      return Errorf(ErrMalformed, "more than {} distinct days", kMaxDays);
    }
    DayAccumulator& acc = days_[date];
    acc.m.Date = date;
    // Pointers to elements of an unordered_map stay good when it grows, so the result survives
    // later inserts.
    return &acc;
  }
  Result<std::reference_wrapper<DayAccumulator>> day(const std::string& date) {
    DayAccumulator* p = TRY(dayPtr(date));
    return std::ref(*p);
  }

  static void applyRecordToDay(DayAccumulator& acc, RecordType type, std::string_view value, std::string_view unit,
                               const HealthTime& start, const HealthTime& end) {
    if (type == RecordType::kSleep || type == RecordType::kMindful) {
      // A window that is empty or runs backwards adds no time.
      if (!(start < end)) return;
      const double minutes = start.minutesUntil(end);
      if (type == RecordType::kMindful) {
        acc.m.MindfulMinutes += minutes;
        return;
      }
      switch (parseSleepStage(value)) {
        case SleepStage::kInBed: acc.m.SleepInBedMinutes += minutes; break;
        case SleepStage::kAsleep: acc.m.SleepMinutes += minutes; break;
        case SleepStage::kAwake: acc.m.SleepAwakeMinutes += minutes; break;
        // A staged piece adds to the sleep total and to its own stage: 200 core, 60 deep and 70
        // REM minutes give 330 asleep. In-bed and awake time stay outside the total.
        case SleepStage::kCore: acc.m.SleepMinutes += minutes, acc.m.SleepCoreMinutes += minutes; break;
        case SleepStage::kDeep: acc.m.SleepMinutes += minutes, acc.m.SleepDeepMinutes += minutes; break;
        case SleepStage::kREM: acc.m.SleepMinutes += minutes, acc.m.SleepREMMinutes += minutes; break;
        case SleepStage::kUnknown: break;
      }
      return;
    }
    auto v = parsePositiveFloat(value);
    // Zero, negative and unreadable values are ignored.
    if (!v) return;
    switch (type) {
      case RecordType::kSteps: acc.stepTotal += *v; break;
      case RecordType::kActiveEnergy: acc.m.ActiveEnergyKcal += toKilocalories(unit, *v); break;
      case RecordType::kExercise: acc.m.ExerciseMinutes += *v; break;
      case RecordType::kBodyMass:
        // The reading with the latest end wins, whatever the order in the file; of two with the
        // same end, the later one in the file wins.
        if (!acc.weightEnd || !(end < *acc.weightEnd)) {
          acc.weightEnd = end;
          acc.m.WeightKg = toKilograms(unit, *v);
        }
        break;
      case RecordType::kRestingHR:
        // Same rule as for weight: latest end first, then file order.
        if (!acc.restingEnd || !(end < *acc.restingEnd)) {
          acc.restingEnd = end;
          acc.m.RestingHeartRate = *v;
        }
        break;
      case RecordType::kHRV: acc.hrvSum += *v, ++acc.hrvCount; break;
      case RecordType::kWater: acc.m.HydrationML += toMilliliters(unit, *v); break;
      default: break;
    }
  }

  SipHash128 hash_;
  DigestSet seen_;
  // Kept between calls so its memory is reused for each key.
  std::string key_;
  std::unordered_map<std::string, DayAccumulator> days_;
  std::int64_t records_ = 0;
  std::int64_t duplicates_ = 0;
};

// ---- the XML decoder ----

struct ParserDeleter {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

class Decoder {
 public:
  // An encoding named here overrides the one in the document, which is why onXmlDecl refuses a
  // document that declares another.
  Decoder() : parser_(XML_ParserCreate("UTF-8")) {}

  // Meant for one run per Decoder, as the parser, the sums and the depth are not reset.
  Result<ImportSummary> run(const Context& ctx, ByteReader& in, std::int64_t cap) {
    XML_Parser p = parser_.get();
    if (!p) return Error("cannot create the XML parser");
    // expat hands this pointer back to the static callbacks, which is how they reach the object.
    XML_SetUserData(p, this);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetXmlDeclHandler(p, &Decoder::onXmlDecl);
    XML_SetStartDoctypeDeclHandler(p, &Decoder::onDoctype);
    XML_SetEntityDeclHandler(p, &Decoder::onEntityDecl);
    XML_SetElementHandler(p, &Decoder::onStart, &Decoder::onEnd);
    std::int64_t total = 0;
    bool first = true;
    while (true) {
      TRY(ctx.Check());
      void* buf = XML_GetBuffer(p, static_cast<int>(kChunk));
      if (!buf) return classify(p);
      // Reads straight into expat's own buffer, which saves a copy.
      std::size_t n = TRY(in.Read(static_cast<char*>(buf), kChunk));
      // Checked before the chunk is parsed. Exactly cap bytes are accepted and one more gives
      // ErrTooLarge.
      total += static_cast<std::int64_t>(n);
      // Counted as read, so an entry that inflates without end stops here.
      if (total > cap) return ErrTooLarge;
      if (first && n > 0) {
        TRY(refuseOtherEncodings(static_cast<const unsigned char*>(buf), n));
        first = false;
      }
      // An empty read marks the end of input, and this last call lets expat report elements left
      // open.
      if (XML_ParseBuffer(p, static_cast<int>(n), n == 0) != XML_STATUS_OK) return classify(p);
      if (n == 0) break;
    }
    // Well-formed XML without a HealthData element is not an export, even if it holds records.
    if (!seenRoot_) return ErrMalformed;
    return state_.buildSummary();
  }

 private:
  // Only UTF-8 is read; a UTF-16 or UTF-32 byte-order mark is refused.
  static Result<> refuseOtherEncodings(const unsigned char* b, std::size_t n) {
    // This also catches the little-endian UTF-32 mark, which starts with the same two bytes FF FE.
    if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
      return malformed("the document is not UTF-8");
    }
    if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) return malformed("the document is not UTF-8");
    return {};
  }

  static Error malformed(std::string_view detail) { return Error::Because(ErrMalformed, detail); }
  static Error entities(std::string_view detail) { return Error::Because(ErrEntities, detail); }

  Error classify(XML_Parser p) {
    // A stored failure comes first, because after a stop expat itself reports only that parsing
    // was aborted.
    if (failure_) return *failure_;
    const std::string text =
        fmt::format("line {}: {}", XML_GetCurrentLineNumber(p), XML_ErrorString(XML_GetErrorCode(p)));
    // Sorts expat's own complaints by their text, so an undefined entity gives ErrEntities like a
    // declared one.
    if (base::AsciiLower(text).find("entity") != std::string::npos) return entities(text);
    return malformed(text);
  }

  void fail(Error e) {
    // Keeps the first error. expat may still deliver a few callbacks after a stop, and they must
    // not replace the cause.
    if (!failure_) failure_ = std::move(e);
    XML_StopParser(parser_.get(), XML_FALSE);
  }

  static void onXmlDecl(void* self, const XML_Char*, const XML_Char* encoding, int) {
    // A declaration without an encoding passes, as XML then defaults to UTF-8.
    if (encoding && !base::EqualFold(encoding, "UTF-8")) {
      static_cast<Decoder*>(self)->fail(malformed(fmt::format("the document declares encoding {}", Quote(encoding))));
    }
  }

  static void onDoctype(void* self, const XML_Char*, const XML_Char* sysid, const XML_Char* pubid, int) {
    // A doctype with its rules inside the document is accepted; one that points to an outside file
    // is refused.
    if (sysid || pubid) static_cast<Decoder*>(self)->fail(ErrEntities);
  }

  static void onEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                           const XML_Char*, const XML_Char*) {
    // Entities could expand to far more text than the size cap sees, since it counts input bytes,
    // so the first declaration ends the import.
    static_cast<Decoder*>(self)->fail(ErrEntities);
  }

  static void onStart(void* selfp, const XML_Char* name, const XML_Char** atts) {
    auto* self = static_cast<Decoder*>(selfp);
    // Counted before the test, so an element at depth kMaxDepth is still accepted.
    if (++self->depth_ > kMaxDepth) {
      self->fail(malformed(fmt::format("elements nested deeper than {}", kMaxDepth)));
      return;
    }
    const std::string_view local = localName(name);
    Result<> r;
    if (local == "HealthData") {
      // Noted at any depth; it does not decide whether records are taken.
      self->seenRoot_ = true;
    } else if (local == "Record") {
      r = self->state_.ingestRecord(attrMap(atts));
    } else if (local == "Workout") {
      r = self->state_.ingestWorkout(attrMap(atts));
    }
    // An error cannot be returned through expat's C callback, so it is stored and parsing stops.
    if (!r) self->fail(r.error());
  }

  static void onEnd(void* self, const XML_Char*) { --static_cast<Decoder*>(self)->depth_; }

  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser_;
  ImportState state_;
  std::optional<Error> failure_;
  int depth_ = 0;
  bool seenRoot_ = false;
};

// ---- files and archives ----

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    // The object owns the descriptor and cannot be copied, so the descriptor is not closed twice.
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

class FdReader : public ByteReader {
 public:
  // Borrows the descriptor without closing it, so the owner must outlive the reader.
  FdReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    while (true) {
      const ssize_t got = ::read(fd_, buf, n);
      // At the end of the file this returns 0, which ends the decoder's loop.
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return base::pathError("read", path_, errno);
    }
  }

 private:
  int fd_;
  std::string path_;
};

class ZipEntryReader : public ByteReader {
 public:
  explicit ZipEntryReader(platform::zip::EntryStream s) : s_(std::move(s)) {}
  // Hands out decompressed bytes, so the decoder's cap limits the unpacked size, not the size in
  // the archive.
  Result<std::size_t> Read(char* buf, std::size_t n) override { return s_.Read(buf, n); }

 private:
  platform::zip::EntryStream s_;
};

bool preadAll(int fd, void* buf, std::size_t n, std::uint64_t off) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    // pread leaves the file position alone, so these reads do not disturb others on the same
    // descriptor.
    const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(off));
    if (got < 0 && errno == EINTR) continue;
    // Reaching the end of the file before n bytes is a failure, not a short success.
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    off += static_cast<std::uint64_t>(got);
  }
  return true;
}

std::uint64_t le(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  // Reads n little-endian bytes, at most 8, from the highest down: 50 4B 05 06 gives 0x06054b50.
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The raw name bytes of every central-directory entry, in order. libzip
// hands names out as C texts with NULs turned into blanks, so the check for
// a NUL inside a name reads the directory itself.
Result<std::vector<std::string>> centralDirectoryNames(int fd, std::uint64_t fileSize, std::size_t expect) {
  const auto bad = [] { return Error("cannot read the zip's central directory"); };
  // The end record takes 22 bytes and may be followed by a comment of up to 65535, so it must lie
  // within this tail.
  const std::uint64_t tail = std::min<std::uint64_t>(fileSize, 65535 + 22);
  std::vector<unsigned char> end(tail);
  if (!preadAll(fd, end.data(), end.size(), fileSize - tail)) return bad();
  std::int64_t eocd = -1;
  // Searches backwards for the last signature. Starting 22 bytes before the end keeps the whole
  // record inside the buffer, and a file shorter than that skips the loop.
  for (std::int64_t i = static_cast<std::int64_t>(tail) - 22; i >= 0; --i) {
    if (le(&end[static_cast<std::size_t>(i)], 4) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) return bad();
  const unsigned char* e = &end[static_cast<std::size_t>(eocd)];
  std::uint64_t count = le(e + 10, 2), size = le(e + 12, 4), offset = le(e + 16, 4);
  const std::uint64_t eocdPos = fileSize - tail + static_cast<std::uint64_t>(eocd);
  // Fields filled with ones mean that the real numbers are in the zip64 record. Its 20-byte
  // locator stands right before the end record and holds that record's offset at byte 8.
  if ((count == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) && eocdPos >= 20) {
    unsigned char loc[20];
    if (!preadAll(fd, loc, 20, eocdPos - 20) || le(loc, 4) != 0x07064b50) return bad();
    unsigned char rec[56];
    if (!preadAll(fd, rec, 56, le(loc + 8, 8)) || le(rec, 4) != 0x06064b50) return bad();
    count = le(rec + 32, 8);
    size = le(rec + 40, 8);
    offset = le(rec + 48, 8);
  }
  // The size is compared with what remains after offset, as offset + size could overflow. The
  // count must equal libzip's, so that index i means the same entry in both.
  if (count != expect || offset > fileSize || size > fileSize - offset) return bad();
  std::vector<unsigned char> dir(static_cast<std::size_t>(size));
  if (!preadAll(fd, dir.data(), dir.size(), offset)) return bad();
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Each entry starts with 46 fixed bytes, which must lie inside the directory before its
    // lengths are read.
    if (at + 46 > dir.size() || le(&dir[at], 4) != 0x02014b50) return bad();
    const std::size_t nameLen = le(&dir[at + 28], 2), extra = le(&dir[at + 30], 2), comment = le(&dir[at + 32], 2);
    if (at + 46 + nameLen > dir.size()) return bad();
    // Built from pointer and length, so a NUL inside the name is kept for validateZipEntryName to
    // find.
    names.emplace_back(reinterpret_cast<const char*>(&dir[at + 46]), nameLen);
    at += 46 + nameLen + extra + comment;
  }
  return names;
}

// Lexical cleaning with forward slashes: repeated slashes, "." and "x/.."
// pairs go.
std::string cleanPath(std::string_view p) {
  const bool rooted = !p.empty() && p.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= p.size()) {
    std::size_t slash = p.find('/', pos);
    if (slash == std::string_view::npos) slash = p.size();
    const std::string_view seg = p.substr(pos, slash - pos);
    if (seg == "..") {
      // Goes up one level when there is one: "a/b/../c" gives "a/c". At the top, a relative path
      // keeps the ".." and a rooted one drops it.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    pos = slash + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// Every entry is judged, chosen or not; the first refusal ends the import.
Result<std::size_t> selectSafeExportXML(const platform::zip::Reader& z, const std::vector<std::string>& names) {
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto entry = z.Stat(i);
    if (entry && entry->isSymlink) return ErrSymlink;
    const std::string clean = TRY(validateZipEntryName(names[i]));
    if (!names[i].empty() && names[i].back() == '/') continue;  // a folder
    const std::string lower = base::AsciiLower(clean);
    // The two standard paths win over any other and the last of them is taken. Another folder's
    // export.xml counts only while nothing is chosen: "x/export.xml" followed by "export.xml"
    // gives the second.
    if (lower == "export.xml" || lower == "apple_health_export/export.xml") {
      chosen = i;
    } else if (!chosen && base::HasSuffix(lower, "/export.xml")) {
      chosen = i;
    }
  }
  if (!chosen) return ErrNoExportXML;
  return *chosen;
}

Result<ImportSummary> importFromZip(const Context& ctx, int fd, std::string_view path, std::int64_t cap) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::pathError("stat", path, errno);
  auto z = platform::zip::Reader::OpenFile(fd);
  if (!z) {
    std::string detail = z.error().Message();
    // Lowers the first letter because the message continues the wrapping text.
    if (!detail.empty()) detail[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(detail[0])));
    return Error(detail).Wrap("open Apple Health zip");
  }
  // The count comes from the central directory, before any entry is read.
  const std::size_t n = z->Count();
  if (n > kMaxEntries) return ErrTooManyEntries;
  auto names = centralDirectoryNames(fd, static_cast<std::uint64_t>(st.st_size), n);
  if (!names) return names.error().Wrap("open Apple Health zip");
  // The index refers to the names list and to libzip's entries alike, so both must be in the same
  // order.
  const std::size_t index = TRY(selectSafeExportXML(*z, *names));
  ZipEntryReader reader(TRY(z->Stream(index)));
  return decodeHealthXML(ctx, reader, cap);
}

}  // namespace

std::string HealthTime::day() const {
  // Adds the offset back to get the day on the clock where the record was made: 23:30 UTC at +0100
  // falls on the next date.
  const auto local = date::sys_seconds(std::chrono::seconds(unixSeconds + offsetSeconds));
  return date::format("%F", date::floor<date::days>(local));
}

double HealthTime::minutesUntil(const HealthTime& later) const {
  // Whole seconds are subtracted as integers first, so the large epoch values do not cost
  // precision in the fraction.
  const double secs = static_cast<double>(later.unixSeconds - unixSeconds) + (later.nanos - nanos) / 1e9;
  return secs / 60;
}

std::optional<HealthTime> parseHealthTime(std::string_view text) {
  const std::string_view s = TrimSpace(text);
  // Each form must match the whole text, so a time with an offset cannot be taken for one without
  // it.
  if (auto t = spacedWithOffset(s)) return t;
  if (auto t = rfc3339(s)) return t;
  if (auto t = spacedUTC(s)) return t;
  return dateOnly(s);
}

Result<std::string> validateZipEntryName(std::string_view raw) {
  if (raw.empty() || raw.find('\0') != std::string_view::npos || raw.front() == '/' || raw.front() == '\\' ||
      (raw.size() >= 2 && raw[1] == ':')) {
    return ErrUnsafeEntry;
  }
  std::string slashed(raw);
  // Backslashes count as separators too, so "a\..\b" is caught by the loop below.
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  for (std::size_t pos = 0; pos <= slashed.size();) {
    std::size_t slash = slashed.find('/', pos);
    if (slash == std::string::npos) slash = slashed.size();
    // Any ".." part is refused, even in "a/../b", which would stay inside the folder once cleaned.
    if (std::string_view(slashed).substr(pos, slash - pos) == "..") return ErrUnsafeEntry;
    pos = slash + 1;
  }
  std::string clean = cleanPath(slashed);
  if (clean == ".." || base::HasPrefix(clean, "../") || base::HasPrefix(clean, "/")) return ErrUnsafeEntry;
  return clean;
}

Result<ImportSummary> decodeHealthXML(const Context& ctx, ByteReader& in, std::int64_t cap) {
  // A new decoder for each call means a new hash key, an empty duplicate set and empty sums.
  Decoder d;
  return d.run(ctx, in, cap);
}

Result<ImportSummary> ImportArchive(const Context& ctx, std::string_view path) {
  return importArchiveWithLimit(ctx, path, kXMLCap);
}

Result<ImportSummary> importArchiveWithLimit(const Context& ctx, std::string_view pathText, std::int64_t cap) {
  const std::string path(TrimSpace(pathText));
  if (path.empty()) return ErrPathRequired;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return base::pathError("lstat", path, errno);
  if (S_ISLNK(st.st_mode)) return ErrSymlink;
  if (S_ISDIR(st.st_mode)) return ErrNotAFile;
  // Opened without following a link and without blocking (a FIFO would
  // wait for a writer for ever), then judged on the descriptor itself, so
  // what is read is what was checked.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) {
    // Happens when the path became a link after the lstat above, since O_NOFOLLOW refuses to open
    // one.
    if (errno == ELOOP) return ErrSymlink;
    return base::pathError("open", path, errno);
  }
  if (::fstat(fd.fd, &st) != 0) return base::pathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return ErrNotAFile;
  const int flags = ::fcntl(fd.fd, F_GETFL);
  // Non-blocking mode was needed just for the open; the reads that follow should wait normally.
  if (flags >= 0) ::fcntl(fd.fd, F_SETFL, flags & ~O_NONBLOCK);

  // The ending alone is enough for a zip; other names are judged by the first four bytes.
  bool isZip = base::HasSuffix(base::AsciiLower(path), ".zip");
  if (!isZip) {
    unsigned char magic[4];
    // pread keeps the position at 0, so FdReader below still starts at the first byte.
    const ssize_t got = ::pread(fd.fd, magic, 4, 0);
    if (got < 0) return base::pathError("read", path, errno);
    isZip = got == 4 && magic[0] == 'P' && magic[1] == 'K' && magic[2] == 3 && magic[3] == 4;
  }
  if (isZip) return importFromZip(ctx, fd.fd, path, cap);
  // fd is declared earlier and so outlives the reader that borrows it.
  FdReader reader(fd.fd, path);
  return decodeHealthXML(ctx, reader, cap);
}

}  // namespace zz::synchub::applehealth
