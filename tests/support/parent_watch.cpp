#include "tests/support/parent_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace zz::testing {

void StopWithParent(int signal) {
  const pid_t parent = ::getppid();
  // A descriptor of the parent's process, readable once the whole process
  // has ended: unlike PR_SET_PDEATHSIG it does not fire when only the
  // thread that started us ends (the test host starts servers from worker
  // threads).
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
  // Adopted before the descriptor was taken: the parent has gone.
  if (pidfd < 0 || ::getppid() != parent) {
    ::kill(::getpid(), signal);
    return;
  }
  std::thread([pidfd, signal] {
    pollfd p{pidfd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
    ::kill(::getpid(), signal);
  }).detach();
}

StopSignals::StopSignals() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  StopWithParent(SIGTERM);
}

int StopSignals::Wait() {
  int sig = 0;
  sigwait(&set_, &sig);
  return sig;
}

}  // namespace zz::testing
