#pragma once

#include <signal.h>

// For the programs tests start (the fakes, the test host): the program ends
// when the process that started it ends, however that one ends (a test
// runner killed by a time-out included), so no test peer outlives its test.
namespace zz::testing {

// Sends `signal` to this process once its parent process has ended (or at
// once, when it has ended already). Call it early in main, after blocking
// the signals a sigwait loop takes: the watching thread inherits the mask,
// so the signal reaches that loop as a SIGTERM from outside would.
void StopWithParent(int signal);

// How a fake's main serves until it is told to stop: made first in main,
// before any thread starts (threads inherit the mask), it blocks SIGINT and
// SIGTERM and calls StopWithParent(SIGTERM); Wait returns once either
// signal arrived.
class StopSignals {
 public:
  StopSignals();
  int Wait();

 private:
  sigset_t set_;
};

}  // namespace zz::testing
