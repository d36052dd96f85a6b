#pragma once
// STAND-IN(folderbridges_imports): the note imports (Apple Notes folders,
// exported-note folders, Google Keep Takeout archives) and Keep from Drive,
// until they land: their operations answer with their service's
// unavailable text, and the Google Keep poller's passes skip, as Keep from
// Drive cannot be switched on.

#include <memory>

#include "base/error.h"
#include "internal/app/host/host.h"
#include "internal/app/standins/standin.h"

namespace zz::app {

class NoteImportsStandIn : public StandInConnector, public std::enable_shared_from_this<NoteImportsStandIn> {
 public:
  explicit NoteImportsStandIn(Host& host) : host_(host) {}

  std::string name() const override { return "note_imports"; }
  // Starts the Google Keep poller (every 6 hours).
  void start(const Context& ctx) override;

  // One pass of the poller; a failure is logged.
  virtual Result<> keepDriveCheck(const Context& ctx);

 protected:
  std::vector<StandInService> rows() const override;

 private:
  Host& host_;
};

}  // namespace zz::app
