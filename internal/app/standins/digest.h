#pragma once
// STAND-IN(digest): the daily digest until the Google services land: its
// operations answer "the daily digest is unavailable in this session" and a
// scheduled digest pass does nothing. The job itself follows the AI
// settings' schedule, as the real digest's will.

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"

namespace zz::app {

// When the digest is made, from the AI settings.
struct DigestSchedule {
  std::string cadence;  // "daily", "weekly" or "" (off)
  int hour = 0;
  int minute = 0;
  int weekday = 0;  // 0 Sunday … 6 Saturday
};

class DigestStandIn : public Feature {
 public:
  // `schedule` reads the current schedule; none when the settings never
  // loaded.
  DigestStandIn(Host& host, std::function<std::optional<DigestSchedule>()> schedule)
      : host_(host), schedule_(std::move(schedule)) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Registers "daily-digest" for the current schedule.
  void Start(const Context& ctx) override;

  // Registers "daily-digest" daily or weekly at the schedule's time, or
  // unregisters it for any other cadence.
  void reschedule(std::optional<DigestSchedule> s);

  virtual Result<> dailyDigest(const Context&) { return {}; }

 private:
  Host& host_;
  std::function<std::optional<DigestSchedule>()> schedule_;
};

}  // namespace zz::app
