#pragma once
// What the auto-maintenance family offers the application's other families:
// its queue of notes to maintain.

#include <string>

namespace zz::app {

class ClipQueue {
 public:
  virtual ~ClipQueue() = default;
  // Queues a saved clip (an absolute path) whatever its name; the pass
  // itself tests the setting.
  virtual void enqueueClip(const std::string& path) = 0;
};

}  // namespace zz::app
