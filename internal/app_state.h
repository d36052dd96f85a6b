#pragma once
// App's long-lived services and shared state, seen only by App's own files
// and the families of bound operations that need them.

#include <condition_variable>
#include <map>
#include <shared_mutex>

#include "internal/aitools/tool.h"
#include "internal/analytics/analytics.h"
#include "internal/app.h"
#include "internal/applog/applog.h"
#include "internal/auto_maintain.h"
#include "internal/automation/watch_queue.h"
#include "internal/neighbours.h"
#include "internal/run_code.h"
#include "internal/updater/updater.h"
#include "zividiv/manager.h"

namespace zz::app {

struct PendingConfirm {
  // Guards answered and approved; leaf lock.
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false;
  bool approved = false;
  void answer(bool yes) {
    {
      std::lock_guard lk(mu);
      if (answered) return;
      answered = true;
      approved = yes;
    }
    cv.notify_all();
  }
};

struct App::State {
  std::shared_ptr<Neighbours> neighbours;
  std::shared_ptr<applog::Logger> log;  // empty: the process logger

  std::shared_ptr<analytics::Service> analytics;
  std::shared_ptr<updater::Service> updater;
  std::unique_ptr<CodeRunner> codeRunner;
  std::unique_ptr<AutoMaintainer> autoMaintainer;

  // The module clusters: built by NewApp, empty when they could not be.
  std::unique_ptr<zividiv::Manager> googleMgr;
  std::unique_ptr<zividiv::Manager> icloudCloudKitMgr;

  // Guards the resolved cluster services, autoMaintain and scheduler, which
  // startup writes once and bound operations may read before it returned.
  // Leaf lock, held only to copy a reference.
  mutable std::mutex servicesMu;
  std::vector<CloudServiceRef> google;  // in googleClusterServices() order
  std::vector<CloudServiceRef> icloud;  // in icloudClusterServices() order
  std::shared_ptr<automation::WatchQueue> autoMaintain;
  std::shared_ptr<JobScheduler> scheduler;

  // Guards the published registry reference; leaf lock.
  mutable std::mutex registryMu;
  std::shared_ptr<const aitools::Registry> aiToolRegistry;

  // Reader-writer lock over the AI settings reference (copy-on-write
  // records); leaf lock.
  mutable std::shared_mutex llmConfigMu;
  std::shared_ptr<const LLMConfig> llmConfig;

  // Guards pollers; leaf lock.
  mutable std::mutex pollersMu;
  std::condition_variable pollersCv;
  int pollers = 0;

  // Guards toolConfirms; leaf lock.
  std::mutex confirmsMu;
  std::map<std::string, std::shared_ptr<PendingConfirm>> toolConfirms;

  applog::Logger& logger() const { return log ? *log : applog::Process(); }
  CloudServiceRef googleService(std::string_view module) const;
};

}  // namespace zz::app
