/*
 * Puts the consent question to the user and turns a refusal or a failure into ErrSharingCancelled.
 * confirmShare looks up the file's name, cleans it through shareLabel and passes it to
 * confirmShareNamed, which shows the dialog and judges the answer. The callbacks made by ofHost
 * capture the Host by reference, so it must outlive the ShareConsent.
 */
#include "internal/app/google/share_consent.h"

#include "base/text.h"
#include "internal/aitools/safe_text.h"
#include "internal/app/host/host.h"
#include "platform/dialogs.h"

namespace zz::app {

namespace {

// A name chosen by someone else (a file's owner, an event's organizer) is
// cut so that it cannot push the question's buttons or text off screen.
constexpr std::size_t kMaxLabelRunes = 80;

}  // namespace

std::string shareLabel(const std::string& name) {
  // Stripping comes before trimming, so spaces that sat behind a removed character are trimmed
  // too.
  const std::string clean = aitools::stripControlAndFormat(name);
  const std::string_view trimmed = base::TrimSpace(clean);
  if (trimmed.empty()) return {};
  return "\u201c" + std::string(base::TruncateRunes(trimmed, kMaxLabelRunes)) + "\u201d";
}

ShareConsent ShareConsent::ofHost(Host& host,
                                  std::function<Result<std::string>(const Context&, const std::string&)> fileName) {
  ShareConsent c;
  c.ready = [&host] { return host.runtimeReady(); };
  c.ask = [&host](const platform::QuestionDialogOptions& o) { return host.question(o); };
  c.fileName = std::move(fileName);
  return c;
}

Result<> ShareConsent::confirmShareNamed(const std::string& label, const std::string& detail) const {
  if (!ready || !ready() || !ask) return Error(ErrSharingCancelled);
  platform::QuestionDialogOptions o;
  o.title = "Share " + label + "?";
  o.message = detail;
  o.buttons = {"Share", "Cancel"};
  o.defaultButton = "Share";
  o.cancelButton = "Cancel";
  auto answer = ask(o);
  if (!answer || (*answer != "Share" && *answer != "Yes")) return Error(ErrSharingCancelled);
  return {};
}

Result<> ShareConsent::confirmShare(const Context& ctx, const std::string& fileId, const std::string& detail) const {
  // Tested before the name lookup as well, so a question that cannot be shown costs no lookup.
  if (!ready || !ready()) return Error(ErrSharingCancelled);
  std::string label;
  if (fileName) {
    // A failed lookup is dropped, not returned: it changes the title but does not stop the
    // question.
    if (auto name = fileName(ctx, fileId)) label = shareLabel(*name);
  }
  return confirmShareNamed(label.empty() ? "this file" : label, detail);
}

}  // namespace zz::app
