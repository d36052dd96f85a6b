#pragma once
// The consent gate: the user approves each call of a tool that changes
// something, in a native question dialog, before the call runs. The UI is
// told of each request ("tool-confirm-request") and of its end
// ("tool-confirm-expired"), and may answer it too (AIRespondToolConfirm).

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/app/host/host.h"

namespace zz::app {

class ConsentGate {
 public:
  // A request not answered within `timeout` is denied.
  ConsentGate(Host& host, std::chrono::milliseconds timeout);
  ~ConsentGate();

  // Whether the user allows one call of the tool with these JSON arguments;
  // every refusal of its own wraps automation::ErrToolCallDenied.
  Result<bool> ConfirmToolCall(const Context& ctx, std::string_view tool, std::string_view args);
  // Answers a pending confirmation by its id.
  Result<> AIRespondToolConfirm(std::string id, bool approved);

 private:
  struct Pending;
  Host& host_;
  std::chrono::milliseconds timeout_;
  // Guards pending_; leaf lock.
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Pending>> pending_;
};

}  // namespace zz::app
