/*
 * Counts running workers down, lets a caller wait for zero or a time limit through one condition
 * variable, and turns a caught fault into text for logging.
 */
#include "internal/automation/workers.h"

#include <stdexcept>

#include "base/error.h"

namespace zz::automation {

void WorkerGroup::Done() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    --running_;
  }
  cv_.notify_all();
}

bool WorkerGroup::WaitAll(TimerService& timers, Duration limit) {
  std::unique_lock<std::mutex> lk(mu_);
  if (running_ == 0) return true;
  timedOut_ = false;
  // The timer is armed without mu_, because its callback takes mu_ and no other lock may be taken
  // under it.
  lk.unlock();
  auto id = timers.AfterFunc(limit, [self = shared_from_this()] {
    {
      std::lock_guard<std::mutex> g(self->mu_);
      self->timedOut_ = true;
    }
    self->cv_.notify_all();
  });
  lk.lock();
  cv_.wait(lk, [&] { return running_ == 0 || timedOut_; });
  // Read from running_, not timedOut_, so workers that finish just as the limit passes still count
  // as done.
  const bool all = running_ == 0;
  lk.unlock();
  timers.StopTimer(id);
  return all;
}

std::string faultText(std::exception_ptr fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const zz::Error& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? std::string(s) : std::string("unknown panic");
  } catch (...) {
    return "unknown panic";
  }
}

}  // namespace zz::automation
