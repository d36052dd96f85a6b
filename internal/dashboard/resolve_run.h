#pragma once
// One resolution's state and what the row builders of every source kind
// share through it: the once-only readers, the vault selection, the
// effective source and the dispatch table.

#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/dashboard/checklist.h"
#include "internal/dashboard/parse.h"
#include "internal/dashboard/query.h"
#include "internal/dashboard/records.h"
#include "internal/dashboard/resolver.h"

namespace zz::dashboard {

// A read made at most once: the first caller performs it while later ones
// wait, and all get the same answer. A fault (an exception) of the read is
// raised again to every caller.
template <class T>
class OnceRead {
 public:
  explicit OnceRead(std::function<Result<T>()> read) : read_(std::move(read)) {}

  const Result<T>& get() {
    std::lock_guard lk(mu_);
    if (!done_) {
      try {
        value_.emplace(read_());
      } catch (...) {
        fault_ = std::current_exception();
      }
      done_ = true;
    }
    if (fault_) std::rethrow_exception(fault_);
    return *value_;
  }

 private:
  std::function<Result<T>()> read_;
  // Guards the fields below and is held across the read, so that later
  // callers wait for its answer. Taken by widget tasks only; a leaf lock.
  std::mutex mu_;
  bool done_ = false;
  std::optional<Result<T>> value_;
  std::exception_ptr fault_;
};

// What a source kind's builder answers: rows, and whether they come from
// protected notes.
struct Built {
  Rows rows;
  bool isProtected = false;
};

class resolveRun;
// A builder gets the widget's context and the effective source.
using SourceBuilder = std::function<Result<Built>(resolveRun& run, const Context& ctx, const Source& source)>;
using SourceTable = std::map<std::string, SourceBuilder, std::less<>>;

// The builders by source kind.
const SourceTable& sourceTable();

class resolveRun {
 public:
  resolveRun(const Resolver& resolver, const Dashboard& dashboard, std::string notePath, dashboard::Now now,
             const Context& overall);

  const Resolver& resolver;
  const Dashboard& dashboard;
  const std::string notePath;
  const dashboard::Now now;

  // The vault's notes, read once under the overall context and shared by
  // every widget. Without a vault port: "vault is not available".
  const Result<NoteSnapshot>& vaultNotes();
  // A private copy of the local reminders, read once.
  Result<std::vector<Reminder>> allReminders();

  // The notes a source selects, sorted by path: not the dashboard note,
  // nothing under a dot folder, the query and the range (backwards) passed.
  // `notes` must be the list vaultNotes() gave.
  std::vector<const Note*> match(const std::vector<Note>& notes, const Source& source);
  // The source with the run's range override in place of its own range,
  // where the kind has a range; otherwise the source itself.
  Source effectiveSource(const Source& source) const;
  // Whether the widget's own source selects a health-sensitive note.
  bool anySensitive(const Source& source);
  // The preview rows behind a stat or gauge (empty for any other widget).
  Rows peek(const Widget& widget);

  // The checklist items of the vault's notes against the run's today;
  // only after vaultNotes() succeeded.
  checklistScans& checklists();

  // The rows of a "reminders" source.
  Result<Rows> reminders(const Source& source);
  // The one row of an image widget.
  Result<Built> image(const Context& ctx, const Widget& widget);

 private:
  struct Index {
    // By position in the vault list.
    std::vector<LoweredNote> lowered;  // empty when no query has terms that need it
    std::vector<SysTime> dates;        // noteDate without a date field
    // Positions of the notes any selection may keep (not the dashboard, not
    // under a dot folder), sorted by path.
    std::vector<std::size_t> byPath;
  };
  const Index& index(const std::vector<Note>& notes);

  OnceRead<NoteSnapshot> notes_;
  OnceRead<std::vector<Reminder>> reminders_;
  std::once_flag checklistsOnce_;
  std::optional<checklistScans> checklists_;
  std::once_flag indexOnce_;
  Index index_;
  bool lowerTexts_ = false;   // some widget's query has folder, title or word terms
  bool lowerBodies_ = false;  // some widget's query has free words
};

// Resolve with a given dispatch table (tests add builders of their own).
ResolveResult resolveWith(const Resolver& resolver, const Context& ctx, std::shared_ptr<const Dashboard> dashboard,
                          const std::string& notePath, const SourceTable& table);

// Some "/"- or "\"-separated segment of the path begins with ".".
bool hasHiddenSegment(std::string_view path);

}  // namespace zz::dashboard
