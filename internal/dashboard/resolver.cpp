/*
 * Turns a parsed dashboard into one result per widget, with a task for each valid widget and
 * shared state in one resolveRun. resolveWith sets the overall deadline, builds the run and fans
 * out; resolveOne takes a slot, adds the widget's own deadline and turns errors and exceptions
 * into result fields; widgetRows picks a builder by source kind and transforms its rows. The run
 * reads the vault on first use and keeps the outcome, success or failure, so the widgets of one
 * call work from the same snapshot.
 */
#include "internal/dashboard/resolver.h"

#include <algorithm>
#include <condition_variable>

#include <date/tz.h>

#include "base/parallel.h"
#include "base/text.h"
#include "internal/dashboard/resolve_run.h"
#include "internal/dashboard/schema.h"
#include "internal/dashboard/source_day.h"
#include "internal/dashboard/source_health.h"
#include "internal/dashboard/source_metrics.h"
#include "internal/dashboard/source_service.h"
#include "internal/dashboard/source_vault.h"
#include "internal/dashboard/transform.h"

namespace zz::dashboard {

namespace {

using namespace std::chrono_literals;

constexpr int kWidgetSlots = 6;
constexpr std::chrono::milliseconds kDefaultBudget = 10s;
constexpr std::chrono::milliseconds kDefaultWidgetBudget = 5s;
constexpr const char* kTimedOut = "timed out";
constexpr const char* kFault = "internal error while resolving this widget";

// A counting semaphore whose wait also ends when a context ends.
class slotSemaphore {
 public:
  explicit slotSemaphore(int slots) : free_(slots) {}

  // Takes a slot; false when the context ended first.
  bool acquire(const Context& ctx) {
    // Registered before mu_ is taken, because the callback locks mu_ itself and one thread must
    // not lock a std::mutex twice. Its empty critical section cannot run while a waiter is between
    // testing the predicate and going to sleep, so the notification is not lost in that gap.
    DoneCallback wake = ctx.OnDone([this] {
      { std::lock_guard lk(mu_); }
      cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return free_ > 0 || ctx.Done(); });
    // A free slot wins over an ended context, so true does not mean that time is left; resolveOne
    // tests the context again for that reason.
    if (free_ == 0) return false;
    --free_;
    return true;
  }

  void release() {
    {
      std::lock_guard lk(mu_);
      ++free_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;  // guards free_; a leaf lock
  std::condition_variable cv_;
  int free_;
};

dashboard::Now systemNow() {
  const date::time_zone* zone = nullptr;
  try {
    zone = date::current_zone();
  } catch (const std::exception&) {
    zone = nullptr;  // no zone database entry: days are counted in UTC
  }
  return dashboard::Now{std::chrono::system_clock::now(), zone};
}

bool anyPrivate(const std::vector<const Note*>& notes) {
  return std::any_of(notes.begin(), notes.end(), [](const Note* n) { return n->isPrivate(); });
}

// A vault kind: the once-read notes, selected by the source, then built.
template <class Build>
SourceBuilder vaultKind(Build build) {
  return [build](resolveRun& run, const Context&, const Source& source) -> Result<Built> {
    const Result<NoteSnapshot>& notes = run.vaultNotes();
    // Wrapping keeps the typed details of the cause, so a failed vault read can still set
    // ConnectAction on the widget.
    if (!notes) return notes.error().Wrap("could not read the vault");
    return build(run, run.match(**notes, source), source);
  };
}

// Images go first because their input is in Props, not in a source. A widget with neither, such as
// a text block, succeeds with no rows.
Result<Built> widgetRows(resolveRun& run, const Context& ctx, const Widget& w, const SourceTable& table) {
  if (w.Type == "image") return run.image(ctx, w);
  if (!w.Source) return Built{};
  const Source source = run.effectiveSource(*w.Source);
  auto it = table.find(source.Kind);
  if (it == table.end()) return Errorf("source kind {} is not available", Quote(source.Kind));
  Built b = TRY(it->second(run, ctx, source));
  // A builder may return rows after its deadline; they are dropped here, so a late success reads
  // as timed out just like a late failure.
  if (ctx.Done()) return Error(kTimedOut);
  b.rows = TRY(Transform(source, b.rows));
  return b;
}

WidgetResult resolveOne(resolveRun& run, const Context& overall, slotSemaphore& slots,
                        std::chrono::milliseconds widgetBudget, const Widget& w, const SourceTable& table) {
  WidgetResult r;
  r.ID = w.ID;
  if (!slots.acquire(overall)) {
    r.Error = kTimedOut;
    return r;
  }
  // Declared outside the try block, so the slot goes back on a return, an error and a throw alike.
  // The return above needs no release, since a failed acquire took nothing.
  struct Release {
    slotSemaphore& s;
    ~Release() { s.release(); }
  } release{slots};
  try {
    if (overall.Done()) {
      r.Error = kTimedOut;
      return r;
    }
    auto [wctx, cancel] = Context::WithTimeout(overall, widgetBudget);
    const ScopedCancel cancelOnExit(cancel);
    Result<Built> built = widgetRows(run, wctx, w, table);
    if (!built) {
      // An ended context outranks the builder's own error, so a cut-off attempt reports neither a
      // pending host nor a connect step.
      if (wctx.Done() || overall.Done()) {
        r.Error = kTimedOut;
      } else {
        const Error& e = built.error();
        r.Error = e.Message();
        if (const auto* h = e.As<HostApprovalError>()) r.PendingHost = h->HostPort;
        if (const auto* c = e.As<ConnectionError>()) r.ConnectAction = c->Action;
      }
    } else {
      r.Rows = std::move(built->rows);
      r.Encrypted = built->isProtected;
      r.Peek = run.peek(w);
      if (r.Encrypted && w.Source) r.Sensitive = run.anySensitive(*w.Source);
    }
    // Reached for returned errors too, so a remote widget that timed out in its builder is still
    // marked. A thrown fault stays unmarked, because the handler starts from a fresh result.
    if (w.Source) r.Remote = IsRemoteSourceKind(w.Source->Kind);
    return r;
  } catch (...) {
    WidgetResult fault;
    fault.ID = w.ID;
    fault.Error = kFault;
    return fault;
  }
}

}  // namespace

Error connectionError(std::string action, std::string message) {
  return Error(message).WithDetail(ConnectionError{std::move(action), message});
}

Error hostApprovalError(std::string hostPort) {
  // Since C++17 the object of a member call is evaluated before the arguments, so Errorf has
  // formatted hostPort before the move takes it. Keep that order when splitting the chain.
  return Errorf("host {} requires approval for this dashboard", Quote(hostPort))
      .WithDetail(HostApprovalError{std::move(hostPort)});
}

void to_json(Json& j, const WidgetResult& r) {
  j = Json::object();
  // id and rows are written in each case, the other keys only when set: a plain text widget
  // becomes {"id":"note","rows":[]}. Readers must take a missing flag as false.
  j["id"] = r.ID;
  j["rows"] = base::ArrayOf(r.Rows);
  base::SetIfNotEmpty(j, "error", r.Error);
  if (r.Encrypted) j["encrypted"] = true;
  if (r.Sensitive) j["sensitive"] = true;
  base::SetIfNotEmpty(j, "pendingHost", r.PendingHost);
  base::SetIfNotEmpty(j, "connectAction", r.ConnectAction);
  if (r.Remote) j["remote"] = true;
  base::SetIfNotEmpty(j, "peek", r.Peek);
}

void to_json(Json& j, const ResolveResult& r) {
  j = Json::object();
  j["dashboard"] = r.Dashboard ? Json(*r.Dashboard) : Json(nullptr);
  j["widgets"] = base::ArrayOf(r.Widgets);
}

// ---- the run ----

bool hasHiddenSegment(std::string_view path) {
  // Both separators count: "a/.hidden/y.md" is cut into "a" and ".hidden", where the search stops
  // with true. Empty segments from doubled or leading separators are skipped. After a trailing
  // separator start equals the size, which still yields one empty segment and then ends the loop.
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t sep = path.find_first_of("/\\", start);
    const std::string_view seg =
        path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (!seg.empty() && seg.front() == '.') return true;
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return false;
}

resolveRun::resolveRun(const Resolver& r, const Dashboard& d, std::string path, dashboard::Now n,
                       const Context& overall)
    : resolver(r),
      dashboard(d),
      notePath(std::move(path)),
      now(n),
      notes_([&r, overall]() -> Result<NoteSnapshot> {
        // Reads under the overall context, not a widget's: the outcome is shared, so the first
        // widget to ask must not impose its shorter deadline on the others. A null snapshot
        // becomes an error below, which lets callers dereference a successful result without a
        // further test.
        if (!r.Vault) return Error("vault is not available");
        NoteSnapshot notes = TRY(r.Vault->Notes(overall));
        if (!notes) return Error("vault is not available");
        return notes;
      }),
      reminders_([&r, overall]() -> Result<std::vector<Reminder>> {
        if (!r.Reminders) return Error("reminders are not available");
        return r.Reminders->Reminders(overall);
      }) {
  // Looks ahead over the queries, so that the index lowers texts only if a folder, title or word
  // term needs them, and bodies only for word terms. Both flags must be final before the first
  // call of index().
  for (const Widget& w : d.Widgets) {
    if (!w.Valid() || !w.Source) continue;
    const noteQuery q = parseQuery(w.Source->Query);
    if (!q.folders.empty() || !q.titles.empty() || !q.words.empty()) lowerTexts_ = true;
    if (!q.words.empty()) lowerBodies_ = true;
  }
}

const Result<NoteSnapshot>& resolveRun::vaultNotes() { return notes_.get(); }

Result<std::vector<Reminder>> resolveRun::allReminders() {
  const Result<std::vector<Reminder>>& r = reminders_.get();
  if (!r) return r.error();
  return *r;  // a copy the caller may reorder
}

const resolveRun::Index& resolveRun::index(const std::vector<Note>& notes) {
  // The first caller builds the index while others wait, and it is not built again. Callers must
  // therefore pass the run's own snapshot each time: entries are positions in that vector and
  // would not fit another one.
  std::call_once(indexOnce_, [&] {
    if (lowerTexts_) {
      index_.lowered.reserve(notes.size());
      for (const Note& n : notes) {
        LoweredNote low = LoweredNote::of(n);
        if (lowerBodies_) low.body = base::ToLower(n.Body);
        index_.lowered.push_back(std::move(low));
      }
    }
    // dates, and lowered when filled, run parallel to notes. byPath instead holds positions into
    // them, sorted by path and already without the dashboard's own note and hidden paths.
    index_.dates.reserve(notes.size());
    for (const Note& n : notes) index_.dates.push_back(noteDate("", n).instant);
    index_.byPath.reserve(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
      if (notes[i].Path != notePath && !hasHiddenSegment(notes[i].Path)) index_.byPath.push_back(i);
    }
    std::stable_sort(index_.byPath.begin(), index_.byPath.end(),
                     [&](std::size_t a, std::size_t b) { return notes[a].Path < notes[b].Path; });
  });
  return index_;
}

checklistScans& resolveRun::checklists() {
  std::call_once(checklistsOnce_, [&] {
    // Static, so the empty list outlives this lambda. A failed vault read gives scans over no
    // notes instead of an error.
    static const std::vector<Note> kNone;
    const Result<NoteSnapshot>& notes = vaultNotes();
    checklists_.emplace(notes ? **notes : kNone, dayString(dayOf(now.instant, now)));
  });
  return *checklists_;
}

std::vector<const Note*> resolveRun::match(const std::vector<Note>& notes, const Source& source) {
  const Index& idx = index(notes);
  const noteQuery q = parseQuery(source.Query);
  // Without terms or a range the source selects everything in byPath. The result keeps path order,
  // and its pointers lead into notes, so the snapshot must outlive them.
  const bool terms = !q.folders.empty() || !q.tags.empty() || !q.titles.empty() || !q.words.empty();
  std::vector<const Note*> out;
  for (std::size_t i : idx.byPath) {
    const Note& n = notes[i];
    if (terms) {
      // Texts are lowered in the index whenever some query needs them.
      const bool hit = idx.lowered.empty() ? q.matches(n) : q.matches(n, idx.lowered[i]);
      if (!hit) continue;
    }
    if (!source.Range.empty()) {
      const ZonedTime date = source.DateField.empty() ? ZonedTime{idx.dates[i], {}} : noteDate(source.DateField, n);
      if (!inRange(date, now, source.Range, false)) continue;
    }
    out.push_back(&n);
  }
  return out;
}

Source resolveRun::effectiveSource(const Source& source) const {
  const std::string& override = resolver.RangeOverride;
  // The range of google.sheets names cells, such as A1:B2, not a span of days, so the override
  // must not touch it. Kinds whose spec lists no range key, such as vault.tags, are left alone
  // below as well.
  if (override.empty() || !ValidRange(override) || source.Kind == "google.sheets") return source;
  const SourceKindSpec* spec = LookupSource(source.Kind);
  if (!spec || std::find(spec->Keys.begin(), spec->Keys.end(), "range") == spec->Keys.end()) return source;
  Source out = source;
  out.Range = override;
  return out;
}

bool resolveRun::anySensitive(const Source& source) {
  if (source.Kind == "health.daily") return true;
  if (!base::HasPrefix(source.Kind, "vault.")) return false;
  const Result<NoteSnapshot>& notes = vaultNotes();
  if (!notes) return false;
  const std::vector<const Note*> sel = match(**notes, source);
  return std::any_of(sel.begin(), sel.end(), [](const Note* n) { return n->Sensitive; });
}

Result<Built> resolveRun::image(const Context& ctx, const Widget& w) {
  if (!resolver.Images) return Error("images are not available");
  // A missing property or one that is not a string reads as empty text and does not fail the
  // widget here.
  auto text = [&](const char* key) {
    auto it = w.Props.find(key);
    return it != w.Props.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const dashboard::Image img = TRY(resolver.Images->Image(ctx, notePath, text("path")));
  Row row = Json::object();
  row["src"] = img.url();
  row["alt"] = text("alt");
  row["hash"] = img.Hash;
  return Built{Rows{std::move(row)}, false};
}

// ---- dispatch ----

const SourceTable& sourceTable() {
  // Keys are matched against Source.Kind, and a kind without an entry fails its widget with "is
  // not available". resolveWith takes the table as an argument, so a caller can pass a changed
  // copy.
  static const SourceTable table = {
      {"inline", [](resolveRun&, const Context&, const Source& s) -> Result<Built> { return Built{copyRows(s.Rows)}; }},
      {"vault.notes", vaultKind([](resolveRun&, const std::vector<const Note*>& sel, const Source& s) -> Result<Built> {
         return Built{notesRows(sel, s), anyPrivate(sel)};
       })},
      {"vault.fields", vaultKind([](resolveRun&, const std::vector<const Note*>& sel,
                                    const Source& s) -> Result<Built> { return fieldRows(sel, s); })},
      {"vault.checklist",
       vaultKind([](resolveRun& run, const std::vector<const Note*>& sel, const Source& s) -> Result<Built> {
         return checklistRows(sel, s, run.checklists());
       })},
      {"vault.tags", vaultKind([](resolveRun&, const std::vector<const Note*>& sel, const Source&) -> Result<Built> {
         return Built{tagRows(sel), anyPrivate(sel)};
       })},
      {"vault.metrics", vaultKind([](resolveRun& run, const std::vector<const Note*>& sel,
                                     const Source& s) -> Result<Built> { return vaultMetricsRows(sel, s, run.now); })},
      {"reminders",
       [](resolveRun& run, const Context&, const Source& s) -> Result<Built> { return Built{TRY(run.reminders(s))}; }},
      {"health.daily",
       [](resolveRun& run, const Context&, const Source& s) -> Result<Built> { return healthDaily(run, s); }},
      {"daily.note", dailyNoteRows},
      {"agenda.today", agendaRows},
      {"google.tasks", googleTasks},
      {"google.calendar", googleCalendar},
      {"google.sheets", googleSheets},
      {"apple.reminders", appleReminders},
      {"web.json", webSource},
      {"web.csv", webSource},
      {"web.rss", webSource},
  };
  return table;
}

ResolveResult resolveWith(const Resolver& resolver, const Context& ctx, std::shared_ptr<const Dashboard> dashboard,
                          const std::string& notePath, const SourceTable& table) {
  ResolveResult out;
  out.Dashboard = dashboard;
  if (!dashboard) return out;
  const auto budget = resolver.Budget > std::chrono::milliseconds(0) ? resolver.Budget : kDefaultBudget;
  const auto widgetBudget =
      resolver.WidgetBudget > std::chrono::milliseconds(0) ? resolver.WidgetBudget : kDefaultWidgetBudget;
  auto [overall, cancel] = Context::WithTimeout(ctx, budget);
  // The clock is read once per call, so widgets resolved on either side of midnight still agree on
  // the day.
  auto run = std::make_shared<resolveRun>(resolver, *dashboard, notePath, resolver.Now ? resolver.Now() : systemNow(),
                                          overall);

  const std::vector<Widget>& widgets = dashboard->Widgets;
  // Sized before the tasks start, because they write to elements concurrently and a later resize
  // could move those.
  out.Widgets.resize(widgets.size());
  std::vector<std::size_t> valid;
  for (std::size_t i = 0; i < widgets.size(); ++i) {
    if (widgets[i].Valid()) {
      valid.push_back(i);
    } else {
      out.Widgets[i].ID = widgets[i].ID;
      out.Widgets[i].Error = widgets[i].Error;
    }
  }
  // The loop below may use as many workers as there are valid widgets, so it is this semaphore
  // that holds the number at work to six. A widget waiting here can be woken by the deadline and
  // still report its time-out.
  slotSemaphore slots(kWidgetSlots);
  // A widget each, all at once: most wait on a peer. Each writes only its
  // own slot. The fan-out itself never stops early: every widget answers,
  // within the budget or with its time-out.
  (void)ParallelFor(Context::Background(), valid.size(), static_cast<int>(valid.size()), [&](std::size_t k) {
    const std::size_t i = valid[k];
    try {
      out.Widgets[i] = resolveOne(*run, overall, slots, widgetBudget, widgets[i], table);
    } catch (...) {
      // Covers what resolveOne throws outside its own try block, for instance while waiting for a
      // slot.
      out.Widgets[i].ID = widgets[i].ID;
      out.Widgets[i].Error = kFault;
    }
  });
  cancel();
  // Freeing the run's snapshot of a large vault takes milliseconds: that
  // happens on the pool, after the answer went back. Nothing in the run
  // refers to the answer.
  ReleaseLater(std::move(run));
  return out;
}

ResolveResult Resolver::Resolve(const Context& ctx, std::shared_ptr<const dashboard::Dashboard> dashboard,
                                const std::string& notePath) const {
  return resolveWith(*this, ctx, std::move(dashboard), notePath, sourceTable());
}

}  // namespace zz::dashboard
