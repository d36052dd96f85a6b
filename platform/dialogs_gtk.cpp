// Native dialogs over GTK 3, run on the main thread while the caller waits.
#include <gtk/gtk.h>

#include <future>

#include "platform/dialogs.h"
#include "platform/webview.h"

namespace zz::platform {

namespace {

// Turns each FileFilter into one GTK filter, in the given order, with its ';' list split into
// separate patterns.
void addFilters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* ff = gtk_file_filter_new();
    gtk_file_filter_set_name(ff, f.displayName.c_str());
    std::size_t start = 0;
    // For "*.md;*.txt" (10 characters) the rounds take 0 to 4 and 5 to 10, then start is 11 and
    // the loop ends. An empty pattern or a doubled ';' yields an empty piece, which is skipped.
    while (start <= f.pattern.size()) {
      std::size_t end = f.pattern.find(';', start);
      if (end == std::string::npos) end = f.pattern.size();
      std::string p = f.pattern.substr(start, end - start);
      if (!p.empty()) gtk_file_filter_add_pattern(ff, p.c_str());
      start = end + 1;
    }
    gtk_file_chooser_add_filter(chooser, ff);  // takes the floating reference
  }
}

// Links the waiting worker to the dialog on the main thread. It is allocated by the worker,
// attached to the dialog as "zz-pending", and deleted by the response handler once the answer is
// set.
struct Pending {
  std::promise<std::string> answer;
  std::vector<std::string> buttons;
  std::string cancel;
};

class GtkDialogs : public Dialogs {
 public:
  explicit GtkDialogs(std::function<void*()> parent) : parent_(std::move(parent)) {}

  Result<std::string> SelectDirectory(const DirectoryDialogOptions& o) override {
    return chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, o.title, o.defaultDirectory, "", {}, {});
  }
  Result<std::string> OpenFile(const OpenDialogOptions& o) override {
    return chooser(GTK_FILE_CHOOSER_ACTION_OPEN, o.title, o.defaultDirectory, "", o.filters, {});
  }
  Result<std::string> SaveFile(const SaveDialogOptions& o) override {
    return chooser(GTK_FILE_CHOOSER_ACTION_SAVE, o.title, o.defaultDirectory, o.defaultFilename, o.filters,
                   {o.showHiddenFiles, o.canCreateFolders});
  }
  Result<std::string> Question(const QuestionDialogOptions& o) override;

 private:
  // The defaults serve folder and open dialogs, which pass {}: hidden files off, new folders
  // allowed.
  struct Switches {
    bool showHidden = false;
    bool createFolders = true;
  };
  Result<std::string> chooser(GtkFileChooserAction action, std::string title, std::string dir, std::string name,
                              std::vector<FileFilter> filters, Switches switches);
  // The dialog needs the main loop to run. A caller that owns the main context would block that
  // loop in f.get() and wait for ever, so it gets an error instead.
  Result<std::string> wait(std::future<std::string> f) {
    if (g_main_context_is_owner(g_main_context_default())) {
      return Error("a native dialog cannot be awaited on the window's thread");
    }
    return f.get();
  }
  // Called inside the posted lambdas, so that parent_ runs on the main thread as the header
  // promises.
  GtkWindow* parentWindow() const { return parent_ ? GTK_WINDOW(parent_()) : nullptr; }
  std::function<void*()> parent_;
};

// Shared by the three file dialogs. It posts the set-up to the main thread and blocks on the
// future until the response handler fulfils the promise; an empty path means cancelled.
Result<std::string> GtkDialogs::chooser(GtkFileChooserAction action, std::string title, std::string dir,
                                        std::string name, std::vector<FileFilter> filters, Switches switches) {
  auto* p = new Pending;
  auto fut = p->answer.get_future();
  // Tested before anything is posted: the same test in wait() would come after the dialog had been
  // queued.
  if (g_main_context_is_owner(g_main_context_default())) {
    delete p;
    return Error("a native dialog cannot be awaited on the window's thread");
  }
  // Captures copies of the options; p travels as a raw pointer because a std::promise cannot be
  // copied.
  RunOnMainThread([this, p, action, title, dir, name, filters, switches] {
    const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open";
    GtkFileChooserNative* d = gtk_file_chooser_native_new(title.c_str(), parentWindow(), action, accept, "_Cancel");
    auto* fc = GTK_FILE_CHOOSER(d);
    if (!dir.empty()) gtk_file_chooser_set_current_folder(fc, dir.c_str());
    gtk_file_chooser_set_show_hidden(fc, switches.showHidden ? TRUE : FALSE);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE || action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
      gtk_file_chooser_set_create_folders(fc, switches.createFolders ? TRUE : FALSE);
    }
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      if (!name.empty()) gtk_file_chooser_set_current_name(fc, name.c_str());
    }
    addFilters(fc, filters);
    g_object_set_data(G_OBJECT(d), "zz-pending", p);
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK needs. Such
    // a lambda cannot capture, so the handler finds its Pending through the object data.
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkNativeDialog* dlg, gint response, gpointer) {
                       auto* pend = static_cast<Pending*>(g_object_get_data(G_OBJECT(dlg), "zz-pending"));
                       std::string path;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         // The returned name belongs to the caller and is GLib memory, so it is
                         // copied and then released with g_free.
                         if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg))) {
                           path = f;
                           g_free(f);
                         }
                       }
                       pend->answer.set_value(path);
                       delete pend;
                       // A native dialog is a plain GObject, not a widget, so dropping the
                       // reference from its creation is what ends it.
                       g_object_unref(dlg);
                     }),
                     nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
  });
  return wait(std::move(fut));
}

Result<std::string> GtkDialogs::Question(const QuestionDialogOptions& o) {
  if (g_main_context_is_owner(g_main_context_default())) {
    return Error("a native dialog cannot be awaited on the window's thread");
  }
  auto* p = new Pending;
  p->buttons = o.buttons;
  p->cancel = o.cancelButton;
  auto fut = p->answer.get_future();
  RunOnMainThread([this, p, o] {
    // The message goes in as an argument to "%s", so a percent sign in it is shown as it stands.
    GtkWidget* d = gtk_message_dialog_new(parentWindow(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                          "%s", o.message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), o.title.c_str());
    for (std::size_t i = 0; i < o.buttons.size(); ++i) {
      // The button's index is its response id. GTK's predefined responses are negative, so closing
      // the window cannot be taken for a button.
      gtk_dialog_add_button(GTK_DIALOG(d), o.buttons[i].c_str(), static_cast<gint>(i));
      if (o.buttons[i] == o.defaultButton) gtk_dialog_set_default_response(GTK_DIALOG(d), static_cast<gint>(i));
    }
    g_object_set_data(G_OBJECT(d), "zz-pending", p);
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer) {
                       auto* pend = static_cast<Pending*>(g_object_get_data(G_OBJECT(dlg), "zz-pending"));
                       std::string label = pend->cancel;
                       // With buttons Yes and No, response 1 gives "No"; a closed window sends
                       // GTK_RESPONSE_DELETE_EVENT (-4), fails the range test and leaves the
                       // cancel label.
                       if (response >= 0 && static_cast<std::size_t>(response) < pend->buttons.size()) {
                         label = pend->buttons[static_cast<std::size_t>(response)];
                       }
                       pend->answer.set_value(label);
                       delete pend;
                       gtk_widget_destroy(GTK_WIDGET(dlg));
                     }),
                     nullptr);
    gtk_widget_show_all(d);
  });
  return wait(std::move(fut));
}

}  // namespace

std::shared_ptr<Dialogs> NewGtkDialogs(std::function<void*()> parent) {
  return std::make_shared<GtkDialogs>(std::move(parent));
}

}  // namespace zz::platform
