// The launcher: a small settings window that starts the demo with the chosen
// options and remembers them for the next start.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "LauncherCore.h"
#include "core/FileSystem.h"

namespace {

constexpr int kWidth = 280;
constexpr int kHeight = 300;
constexpr int kMargin = 8;

struct TLauncher {
  GtkWidget* window = nullptr;
  GtkWidget* gadget[10] = {};
  std::vector<std::string> levels;
  int exitStatus = 0;
  bool busy = false;  // the demo runs or the launcher is closing
};

// Compact controls, so that each fits the height the layout gives it.
void InstallStyle() {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  "combobox button, button, checkbutton {"
                                  " min-height: 0; padding-top: 0; padding-bottom: 0; }"
                                  "combobox button { padding-left: 4px; padding-right: 4px; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

bool CanShowDialogs() {
  const char* ci = std::getenv("CI");
  return !(ci && *ci) && gdk_display_get_default() != nullptr;
}

// Reports an error on standard error and, when someone can see it, in a box.
void ShowError(GtkWidget* parent, const std::string& text) {
  std::fprintf(stderr, "launcher: %s\n", text.c_str());
  std::fflush(stderr);
  if (!CanShowDialogs()) return;
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(parent), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Harrowmere Safe Mode");
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

void Place(GtkWidget* fixed, GtkWidget* widget, int& y, int height, int advance) {
  gtk_widget_set_size_request(widget, kWidth - 2 * kMargin, height);
  gtk_fixed_put(GTK_FIXED(fixed), widget, kMargin, y);
  y += advance;
}

GtkWidget* Label(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  return label;
}

// Items are shown as text the toolkit can draw; the command line is built
// from the items themselves, so a file name that is not valid UTF-8 still
// reaches the demo byte for byte.
GtkWidget* Combo(const std::vector<std::string>& items) {
  GtkWidget* combo = gtk_combo_box_text_new();
  // A long level name is cut short in the box instead of widening the window
  // past its fixed size.
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(combo));
  for (GList* c = cells; c; c = c->next)
    g_object_set(c->data, "ellipsize", PANGO_ELLIPSIZE_END, "max-width-chars", 1, nullptr);
  g_list_free(cells);
  for (const auto& item : items) {
    gchar* shown = g_filename_display_name(item.c_str());
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), shown);
    g_free(shown);
  }
  return combo;
}

TLauncherChoices ReadChoices(const TLauncher& l) {
  auto active = [&](int slot) { return gtk_combo_box_get_active(GTK_COMBO_BOX(l.gadget[slot])); };
  auto checked = [&](int slot) {
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(l.gadget[slot])) != FALSE;
  };
  TLauncherChoices c;
  c.level = active(0);
  c.resolution = active(1);
  c.shadow = active(2);
  c.fullscreen = checked(3);
  c.godrays = checked(4);
  c.motionblur = checked(5);
  c.ambientOcclusion = checked(6);
  return c;
}

void ShowChoices(const TLauncher& l, const TLauncherChoices& c) {
  gtk_combo_box_set_active(GTK_COMBO_BOX(l.gadget[0]), c.level);
  gtk_combo_box_set_active(GTK_COMBO_BOX(l.gadget[1]), c.resolution);
  gtk_combo_box_set_active(GTK_COMBO_BOX(l.gadget[2]), c.shadow);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(l.gadget[3]), c.fullscreen);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(l.gadget[4]), c.godrays);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(l.gadget[5]), c.motionblur);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(l.gadget[6]), c.ambientOcclusion);
}

// Closing remembers the controls; the settings are written at the program's end.
void Close(TLauncher* l) {
  StoreChoices(ReadChoices(*l));
  gtk_main_quit();
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* l = static_cast<TLauncher*>(data);
  if (!l->busy) {
    l->busy = true;
    Close(l);
  }
  return TRUE;
}

void OnGo(GtkButton*, gpointer data) {
  auto* l = static_cast<TLauncher*>(data);
  // A second click queued behind the first must not start a second demo.
  if (l->busy) return;
  l->busy = true;
  const TLauncherChoices choices = ReadChoices(*l);
  const auto argv = DemoArguments(AppDir() + "/demo", l->levels, choices);

  gtk_window_iconify(GTK_WINDOW(l->window));
  gdk_display_flush(gtk_widget_get_display(l->window));
  // The launcher handles no events while the demo runs.
  const TRunResult run = RunProgram(argv);
  gtk_window_deiconify(GTK_WINDOW(l->window));
  if (!run.started) {
    l->exitStatus = 1;
    ShowError(l->window, run.error);
  }
  Close(l);
}

int RunLauncher(int argc, char** argv) {
  // The level folder and the demo are found relative to the launcher itself.
  const std::string dir = AppDir();
  if (::chdir(dir.c_str()) != 0) std::fprintf(stderr, "launcher: cannot enter %s\n", dir.c_str());
  InitAppSettings(argc, argv);
  InstallStyle();

  TLauncher l;
  l.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(l.window), "Harrowmere Safe Mode");
  gtk_window_set_resizable(GTK_WINDOW(l.window), FALSE);
  gtk_window_set_position(GTK_WINDOW(l.window), GTK_WIN_POS_CENTER);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_widget_set_size_request(fixed, kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(l.window), fixed);

  l.levels = ListLevels("scenes");
  int y = kMargin;
  Place(fixed, Label("Level:"), y, 16, 16);
  Place(fixed, l.gadget[0] = Combo(l.levels), y, 22, 26);
  Place(fixed, Label("Rozdzielczosc ekranu:"), y, 16, 16);
  Place(fixed, l.gadget[1] = Combo(kLauncherResolutions), y, 22, 26);
  Place(fixed, Label("Jakosc cieni:"), y, 16, 16);
  Place(fixed, l.gadget[2] = Combo(kLauncherShadowNames), y, 22, 26 + 4);
  Place(fixed, l.gadget[3] = gtk_check_button_new_with_label("Pelny ekran"), y, 22, 22);
  Place(fixed, l.gadget[4] = gtk_check_button_new_with_label("Godrays"), y, 22, 22);
  Place(fixed, l.gadget[5] = gtk_check_button_new_with_label("Rozmycie obrazu"), y, 22, 22);
  Place(fixed, l.gadget[6] = gtk_check_button_new_with_label("Ambient Occlusion"), y, 22, 22 + 4);
  Place(fixed, l.gadget[7] = gtk_button_new_with_label("Go"), y, 30, 30);

  gtk_widget_set_can_default(l.gadget[7], TRUE);
  gtk_window_set_default(GTK_WINDOW(l.window), l.gadget[7]);
  gtk_widget_grab_focus(l.gadget[7]);
  ShowChoices(l, LoadChoices(int(l.levels.size())));

  g_signal_connect(l.window, "delete-event", G_CALLBACK(OnDelete), &l);
  g_signal_connect(l.gadget[7], "clicked", G_CALLBACK(OnGo), &l);
  gtk_widget_show_all(l.window);
  gtk_main();
  return l.exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "launcher: cannot open a display\n");
    return 1;
  }
  try {
    return RunLauncher(argc, argv);
  } catch (const std::exception& e) {
    ShowError(nullptr, e.what());
    return 1;
  }
}
