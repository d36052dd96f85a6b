// The GTK dialogs on a real (virtual) display: each call waits on its worker
// while the dialog runs on the main thread, and the user's answer comes back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "internal/app/aitools/consent_gate.h"
#include "platform/dialogs.h"
#include "platform/webview.h"

namespace zz::platform {
namespace {

// Answers the first dialog that appears.
using Responder = std::function<void(GtkWindow*)>;

// A folder of this run's own, so parallel runs never share one.
std::filesystem::path freshDir(const std::string& stem) {
  // mkdtemp writes the unique suffix over the X's in place, so it needs a writable string, and
  // that same string is then the result. On failure the path is empty, which callers must check
  // before creating anything under it.
  std::string tmpl = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return {};
  return tmpl;
}

// Carries the responder through the timer's untyped data pointer. It lives on withResponder's
// stack, so the timer must be removed before that function returns.
struct Run {
  Responder respond;
};

// Answers every poll while a dialog is shown: the file chooser may hold back
// its first answer until its folder has loaded.
gboolean poll(gpointer data) {
  auto* run = static_cast<Run*>(data);
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    // A dialog that exists but is not yet mapped is left for a later tick, so the responder only
    // acts on one that is on screen.
    if ((GTK_IS_MESSAGE_DIALOG(w) || GTK_IS_FILE_CHOOSER_DIALOG(w)) && gtk_widget_get_mapped(GTK_WIDGET(w))) {
      run->respond(w);
      // The list holds no reference to its windows, and the response may have destroyed some of
      // them, so the walk ends here instead of reading another entry.
      break;
    }
  }
  g_list_free(tops);
  return G_SOURCE_CONTINUE;
}

// Runs call on a worker while the main loop runs and respond answers.
Result<std::string> withResponder(const std::function<Result<std::string>()>& call, Responder respond) {
  Run run{std::move(respond)};
  std::optional<Result<std::string>> got;
  // The timer fires inside gtk_main, so the responder runs on the main thread, where GTK calls
  // belong. It may run several times for one dialog, so it must tolerate being repeated.
  const guint source = g_timeout_add(100, &poll, &run);
  std::thread worker([&] {
    // No lock is needed: the worker is the only writer, and the main thread reads the result only
    // after join.
    got = call();
    // gtk_main_quit has to act on the loop of the main thread, so the worker posts it there once
    // its answer is stored.
    RunOnMainThread([] { gtk_main_quit(); });
  });
  gtk_main();
  worker.join();
  g_source_remove(source);
  return *got;
}

class GtkDialogsTest : public ::testing::Test {
 protected:
  // gtk_init_check reports a missing display by returning false, where gtk_init would end the
  // whole process.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
  std::shared_ptr<Dialogs> dialogs = NewGtkDialogs([] { return nullptr; });
};

TEST_F(GtkDialogsTest, QuestionGivesTheChosenLabelOrTheCancelLabel) {
  QuestionDialogOptions o{
      "Open this folder?", "A vault was not opened here before.", {"Open", "Cancel"}, "Open", "Cancel"};
  // Responses 0 and 1 are the positions of the labels in the options, so 1 gives "Cancel".
  // GTK_RESPONSE_DELETE_EVENT is what closing the window sends, and it must count as the cancel
  // label.
  const std::pair<int, const char*> cases[] = {{0, "Open"}, {1, "Cancel"}, {GTK_RESPONSE_DELETE_EVENT, "Cancel"}};
  for (const auto& [response, label] : cases) {
    std::string title;
    auto r = withResponder([&] { return dialogs->Question(o); },
                           [&, response = response](GtkWindow* w) {
                             // Copied before the response is sent, since the string belongs to the
                             // window, which may be gone afterwards.
                             title = gtk_window_get_title(w);
                             gtk_dialog_response(GTK_DIALOG(w), response);
                           });
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(*r, label) << response;
    EXPECT_EQ(title, "Open this folder?");
  }
}

TEST_F(GtkDialogsTest, ConsentDialogAsksYesOrNoWithNoTheDefault) {
  // A long message built as the consent gate builds it, one "%" in it.
  const std::string args = R"({"path":"Plans/100% sure.md","content":")" + std::string(2000, 'x') + R"("})";
  const auto dialog =
      app::confirmDialogFor("create_note", args, "", std::chrono::minutes(2), app::kNativeDialogStyle, nullptr);
  // Makes sure the message really holds a single "%", or the later comparison of the shown text
  // would prove nothing about escaping.
  ASSERT_EQ(std::count(dialog.options.message.begin(), dialog.options.message.end(), '%'), 1);
  const std::pair<int, const char*> cases[] = {{0, "Yes"}, {1, "No"}, {GTK_RESPONSE_DELETE_EVENT, "No"}};
  for (const auto& [response, label] : cases) {
    std::string title, text, defaultLabel;
    std::vector<std::string> buttons;
    auto r = withResponder([&] { return dialogs->Question(dialog.options); },
                           [&, response = response](GtkWindow* w) {
                             title = gtk_window_get_title(w);
                             gchar* t = nullptr;
                             // g_object_get hands over a newly allocated copy of the string, so it
                             // is freed once text has its own.
                             g_object_get(w, "text", &t, nullptr);
                             text = t ? t : "";
                             g_free(t);
                             // With no default widget, or one that is not a button, defaultLabel
                             // stays empty and the check for "No" fails.
                             if (GtkWidget* def = gtk_window_get_default_widget(w); def && GTK_IS_BUTTON(def)) {
                               defaultLabel = gtk_button_get_label(GTK_BUTTON(def));
                             }
                             for (int i = 0; i < 2; ++i) {
                               GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(w), i);
                               // A response without a button adds an empty label, so the
                               // comparison below fails with a readable list instead of passing
                               // null to GTK.
                               buttons.push_back(b ? gtk_button_get_label(GTK_BUTTON(b)) : "");
                             }
                             gtk_dialog_response(GTK_DIALOG(w), response);
                           });
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(*r, label) << response;
    EXPECT_EQ(title, "Create the note “100% sure”?");
    EXPECT_EQ(text, dialog.options.message) << "shown once, never as %%";
    EXPECT_EQ(buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(defaultLabel, "No");
  }
}

TEST_F(GtkDialogsTest, SaveGivesThePathOrEmptyWhenCancelled) {
  const auto dir = freshDir("zz-dialogs-test");
  ASSERT_FALSE(dir.empty());
  std::filesystem::create_directories(dir);
  SaveDialogOptions o{"Save Note As", dir.string(), "note.md", {{"Markdown Files (*.md)", "*.md"}}};
  std::string name, filter;
  auto saved = withResponder([&] { return dialogs->SaveFile(o); },
                             [&](GtkWindow* w) {
                               auto* fc = GTK_FILE_CHOOSER(w);
                               name = gtk_file_chooser_get_current_name(fc);
                               if (GtkFileFilter* f = gtk_file_chooser_get_filter(fc))
                                 filter = gtk_file_filter_get_name(f);
                               gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
                             });
  ASSERT_TRUE(saved.has_value()) << saved.error().Message();
  // The responder accepts without touching the chooser, so this path comes wholly from the folder
  // and file name in the options.
  EXPECT_EQ(*saved, (dir / "note.md").string());
  EXPECT_EQ(name, "note.md");
  EXPECT_EQ(filter, "Markdown Files (*.md)");

  auto cancelled = withResponder([&] { return dialogs->SaveFile(o); },
                                 [](GtkWindow* w) { gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL); });
  ASSERT_TRUE(cancelled.has_value());
  // Cancelling is a success with an empty path, not an error, so callers must test for emptiness
  // before using the path.
  EXPECT_EQ(*cancelled, "");
  std::filesystem::remove_all(dir);
}

TEST_F(GtkDialogsTest, OpenAndFolderDialogsGiveTheChosenPath) {
  const auto dir = freshDir("zz-dialogs-open");
  ASSERT_FALSE(dir.empty());
  std::filesystem::create_directories(dir / "vault");
  const auto file = dir / "key.zarivakey";
  // The open dialog can only select a file that exists, so an empty one is enough; its content is
  // never read here.
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // Pairs each dialog call with the path to select and the title to expect, so files and folders
  // share one responder.
  struct Case {
    std::function<Result<std::string>()> call;
    std::filesystem::path pick;
    std::string title;
  };
  const Case cases[] = {
      {[&] {
         return dialogs->OpenFile({"Open Key Backup", dir.string(), {{"Key Backups", "*.zarivakey"}}});
       },
       file, "Open Key Backup"},
      {[&] {
         return dialogs->SelectDirectory({"Choose a vault", dir.string()});
       },
       dir / "vault", "Choose a vault"},
  };
  for (const auto& c : cases) {
    std::string title;
    auto r = withResponder(c.call, [&](GtkWindow* w) {
      // The selection holds only once the chooser has listed the folder,
      // which it does in the background: answer once it is there.
      auto* fc = GTK_FILE_CHOOSER(w);
      title = gtk_window_get_title(w);
      // Selecting again on each tick is harmless. If the chooser still reports null or another
      // path, this tick sends no response and the next one, about 100 ms later, tries again.
      gtk_file_chooser_select_filename(fc, c.pick.c_str());
      char* selected = gtk_file_chooser_get_filename(fc);
      const bool ready = selected && c.pick == selected;
      g_free(selected);
      if (ready) gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
    });
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(*r, c.pick.string());
    EXPECT_EQ(title, c.title);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(GtkDialogsTest, RefusedOnTheMainThread) {
  // Waiting there would stop the loop that runs the dialog.
  GMainContext* ctx = g_main_context_default();
  // Owning the default context makes this thread the loop's thread without running a loop. No
  // responder is active, so a call that waited here would hang the test.
  ASSERT_TRUE(g_main_context_acquire(ctx));
  auto r = dialogs->Question({"t", "m", {"Yes"}, "Yes", ""});
  // Released before the assertions, because a failing ASSERT returns at once and would leave the
  // context owned.
  g_main_context_release(ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "a native dialog cannot be awaited on the window's thread");
}

}  // namespace
}  // namespace zz::platform
