/*
 * Reduces the days of several sources to one record per date. Merge ranks each day by its source,
 * sorts pointers to the days, cuts the sorted list into runs of equal dates and passes each run to
 * mergeDay. There the first day that has a metric supplies it, so mergeDay depends on the order it
 * is given and does no sorting itself.
 */
#include "internal/health/merge.h"

#include <algorithm>

namespace zz::health {

namespace {

std::size_t rankOf(std::string_view source, std::span<const std::string_view> priority) {
  auto it = std::find(priority.begin(), priority.end(), source);
  return static_cast<std::size_t>(it - priority.begin());  // the list's length when absent
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

Merged mergeDay(std::string_view date, std::span<const Day* const> days) {
  Merged m;
  m.Date = std::string(date);
  std::vector<std::string_view> contributing;
  auto contribute = [&](std::string_view s) {
    if (std::find(contributing.begin(), contributing.end(), s) == contributing.end()) contributing.push_back(s);
  };
  bool haveWorkouts = false;
  for (const Day* d : days) {
    for (const auto& [key, value] : d->Metrics) {
      auto& providers = m.MetricProviders[key];
      if (!contains(providers, d->Source)) providers.push_back(d->Source);
      // emplace leaves an existing key alone, and second is true only for the first day with the
      // metric. Providers are noted before this, so days that lose are listed too.
      if (m.Metrics.emplace(key, value).second) {
        m.MetricSource[key] = d->Source;
        contribute(d->Source);
        if (key == "hrv_ms") m.HRVMethod = d->HRVMethod;
      }
    }
    if (!haveWorkouts && !d->Workouts.empty()) {
      m.Workouts = d->Workouts;
      haveWorkouts = true;
      contribute(d->Source);
    }
  }
  // A second pass is needed because the contributing sources are known only now. The test is by
  // source, so a day that supplied nothing still counts for UpdatedAt if another day of its source
  // did.
  for (const Day* d : days) {
    if (std::find(contributing.begin(), contributing.end(), d->Source) == contributing.end()) continue;
    if (!contains(m.Sources, d->Source)) m.Sources.push_back(d->Source);
    if (d->UpdatedAt && (!m.UpdatedAt || *d->UpdatedAt > *m.UpdatedAt)) m.UpdatedAt = d->UpdatedAt;
  }
  return m;
}

std::vector<Merged> Merge(const std::vector<Day>& days, std::span<const std::string_view> priority) {
  struct Entry {
    const Day* day;
    std::size_t rank;
  };
  std::vector<Entry> order;
  order.reserve(days.size());
  for (const Day& d : days) order.push_back({&d, rankOf(d.Source, priority)});
  // By date, then merge order: rank, then source id, then the later update
  // first; equal entries keep their input order.
  std::stable_sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
    if (a.day->Date != b.day->Date) return a.day->Date < b.day->Date;
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.day->Source != b.day->Source) return a.day->Source < b.day->Source;
    return a.day->UpdatedAt > b.day->UpdatedAt;  // a missing time is the earliest
  });
  std::vector<Merged> out;
  std::vector<const Day*> group;
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i;
    group.clear();
    while (j < order.size() && order[j].day->Date == order[i].day->Date) group.push_back(order[j++].day);
    out.push_back(mergeDay(order[i].day->Date, group));
    i = j;
  }
  return out;
}

}  // namespace zz::health
