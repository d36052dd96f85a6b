/*
 * Wires the Google modules, the shared API frame and the groups of bound operations into one
 * feature. Construction passes the host's endpoints, window and log into them, and without given
 * modules builds the full set. Start brings up the cluster and hands its clients to the frame,
 * which the operation groups reach by reference. Tools are taken from those same clients, so
 * AddTools adds something only after a Start that succeeded. Sign-in calls also go through the
 * frame.
 */
#include "internal/app/google/feature.h"

#include "internal/aitools/tool.h"
#include "internal/app/google/share_consent.h"
#include "internal/applog/applog.h"
#include "internal/googleauth/module.h"
#include "internal/googlecalendar/module.h"
#include "internal/googledocs/module.h"
#include "internal/googledrive/module.h"
#include "internal/googlemeet/module.h"
#include "internal/googlepeople/module.h"
#include "internal/googlesheets/module.h"
#include "internal/googleslides/module.h"
#include "internal/googletasks/module.h"
#include "zividiv/services.h"

namespace zz::app {

namespace {

// The system browser as the host opens it (http and https only).
class HostBrowser final : public platform::UrlOpener {
 public:
  explicit HostBrowser(Host& host) : host_(host) {}
  Result<> Open(const std::string& url) override {
    // Success means only that the URL was handed to the host, not that a page opened.
    host_.openBrowserURL(url);
    return {};
  }

 private:
  Host& host_;
};

// The consent questions in the host's window; a Drive file is named by its
// Drive name.
GoogleCalendarApi::Deps calendarDeps(Host& host, GoogleAPI& api) {
  // Both callbacks below hold this one object, which therefore lives as long as either of them and
  // serves both kinds of question.
  auto consent = std::make_shared<ShareConsent>(
      ShareConsent::ofHost(host, [&api](const Context& ctx, const std::string& fileId) -> Result<std::string> {
        const auto drive = TRY(api.googleDrive());
        auto file = TRY(drive->GetFile(ctx, fileId));
        return file.Name;
      }));
  GoogleCalendarApi::Deps deps;
  deps.confirmShareNamed = [consent](const std::string& label, const std::string& detail) {
    return consent->confirmShareNamed(label, detail);
  };
  deps.confirmShare = [consent](const Context& ctx, const std::string& fileId, const std::string& detail) {
    return consent->confirmShare(ctx, fileId, detail);
  };
  deps.log = host.logHandle();
  return deps;
}

// The tag mirrors run with the background context and report to the window.
GoogleDocsApi::Deps docsDeps(Host& host) {
  GoogleDocsApi::Deps deps;
  // The context is fetched when a mirror needs it, not once here. The host is captured by
  // reference and must outlive these callbacks.
  deps.backgroundContext = [&host] { return host.backgroundContext(); };
  deps.emit = [&host](const std::string& name, const Json& payload) { host.emit(name, payload); };
  deps.log = host.logHandle();
  return deps;
}

// The frame's dependencies with the host's endpoints when none are given.
GoogleAPI::Deps withEndpoints(const Host& host, GoogleAPI::Deps deps) {
  // Endpoints set by the caller win.
  if (!deps.endpoints) deps.endpoints = googleEndpoints(host);
  return deps;
}

}  // namespace

// The lambda copies the permissions handle and not the ports, so `vault` need not outlive this
// call. It asks again each time, so a changed setting applies without a new feature.
GoogleFeature::GoogleFeature(Host& host, const VaultPorts& vault, std::vector<std::shared_ptr<zividiv::Module>> modules)
    : GoogleFeature(host,
                    GoogleAPI::Deps{[permissions = vault.permissions] { return permissions->currentPermissions(); }},
                    std::move(modules), vault.vaultPath) {}

// Members are built in the order the class declares them, not the order listed here. `api_` must
// stay ahead of the groups that keep a reference to it, and `cluster_` comes last.
GoogleFeature::GoogleFeature(Host& host, GoogleAPI::Deps deps, std::vector<std::shared_ptr<zividiv::Module>> modules,
                             std::function<fs::path()> vaultPath)
    : host_(host),
      api_(withEndpoints(host, std::move(deps))),
      calendar_(api_, calendarDeps(host, api_)),
      sharing_(api_, host_, std::move(vaultPath)),
      docs_(api_, docsDeps(host)),
      cluster_(host, "google", "Google", modules.empty() ? googleModules(host) : modules) {}

std::vector<std::shared_ptr<zividiv::Module>> GoogleFeature::googleModules(Host& host) {
  googleauth::ServiceOptions options;
  options.endpoints = googleEndpoints(host);
  // A reference into `options`, which is why `options` is passed to the sign-in module below as a
  // copy: moving it could empty the addresses that the later modules still read.
  const googlehttp::Endpoints& e = options.endpoints;
  std::vector<std::shared_ptr<zividiv::Module>> out = {
      std::make_shared<googleauth::Module>(host.secrets(), std::make_shared<HostBrowser>(host), options),
      std::make_shared<googletasks::Module>(e.Tasks),
      std::make_shared<googlecalendar::Module>(e.Calendar),
      std::make_shared<googledrive::Module>(e.Drive, e.DriveUpload),
      std::make_shared<googledocs::Module>(e.Docs, e.Drive),
      std::make_shared<googlesheets::Module>(e.Sheets),
      std::make_shared<googleslides::Module>(e.Slides),
      std::make_shared<googlepeople::Module>(e.People, host.logHandle()),
      std::make_shared<googlemeet::Module>(e.Meet, host.logHandle())};
  return out;
}

// The first registry is left unnamed because every group binds into the Google one.
void GoogleFeature::Bind(bridge::Registry&, bridge::Registry& google) {
  api_.bind(google);
  tasks_.bind(google);
  word_.bind(google);
  docs_.bind(google);
  calendar_.bind(google);
  sharing_.bind(google);
  drive_.bind(google);
}

void GoogleFeature::Start(const Context& ctx) {
  // When the cluster does not start, the frame gets no clients, and its operations answer that the
  // service is unavailable.
  if (!cluster_.start(ctx)) return;
  GoogleClients s;
  s.auth = cluster_.resolve(googleauth::ServiceKey(), googleauth::kModuleName);
  s.tasks = cluster_.resolve(googletasks::ServiceKey(), googletasks::kModuleName);
  s.calendar = cluster_.resolve(googlecalendar::ServiceKey(), googlecalendar::kModuleName);
  s.drive = cluster_.resolve(googledrive::ServiceKey(), googledrive::kModuleName);
  s.docs = cluster_.resolve(googledocs::ServiceKey(), googledocs::kModuleName);
  s.people = cluster_.resolve(googlepeople::ServiceKey(), googlepeople::kModuleName);
  s.meet = cluster_.resolve(googlemeet::ServiceKey(), googlemeet::kModuleName);
  s.sheets = cluster_.resolve(googlesheets::ServiceKey(), googlesheets::kModuleName);
  s.slides = cluster_.resolve(googleslides::ServiceKey(), googleslides::kModuleName);
  // The clients are handed over together, once all of them have been looked up.
  api_.setServices(std::move(s));
}

void GoogleFeature::Stop(const Context& ctx) { cluster_.stop(ctx); }

void GoogleFeature::AddTools(aitools::Registry& registry) {
  // A copy of the clients as they are now; a client set later adds no tools to this registry.
  const GoogleClients s = api_.clients();
  // Offered to the model only while Google is connected.
  auto connected = std::make_shared<const std::function<bool()>>([this] { return Connected(); });
  // All tools share one check, which runs whenever it is asked, so signing in or out changes what
  // is offered without registering again. It captures `this`, so the feature must outlive the
  // registry's use of it.
  auto add = [&](std::vector<aitools::Tool> tools) {
    for (auto& t : tools) {
      t.Offered = connected;
      registry.Register(std::move(t));
    }
  };
  // This order is the order in which the registry lists the tools. Each client is tested first
  // because it may be empty.
  if (s.calendar) add(s.calendar->Tools());
  if (s.drive) add(s.drive->Tools());
  if (s.tasks) add(s.tasks->Tools());
  if (s.docs) add(s.docs->Tools());
  if (s.sheets) add(s.sheets->Tools());
  if (s.people) add(s.people->Tools());
}

Result<std::string> GoogleFeature::IdentityToken(const Context& ctx) {
  // Without a sign-in service, TRY returns the frame's error here.
  auto auth = TRY(api_.googleAuth());
  return auth->IDToken(ctx);
}

// Goes through the frame and not straight to the sign-in service, so that listeners for account
// changes are told.
Result<> GoogleFeature::Disconnect(const Context&) { return api_.GoogleDisconnect(); }

}  // namespace zz::app
