// A stand-in for "the application in front": a window with one text view
// whose content is written to a file whenever it changes.
//
// usage: e2e_receiver OUTPUT_FILE [OPTION ...]
//   --entry            a one-line text field in place of the text view
//   --class NAME       the window's class (instance NAME), as another
//                      program's window, e.g. a terminal's own dialog
//   --title TITLE      the window's title (default "E2E Receiver")
//   --paste-after MS   holds the main loop MS ms when a paste key (Control+V,
//                      Shift+Insert) arrives, as a busy application does,
//                      and then takes the paste
//   --no-paste         takes no paste: the paste keys are swallowed
// Each paste key that arrives adds a line to OUTPUT_FILE.keys first.

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string g_out;
int g_paste_after_ms = 0;
bool g_no_paste = false;

void write_file(const std::string& path, const char* text) {
  const std::string tmp = path + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
    std::fputs(text, f);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
  }
}

void save_view(GtkTextBuffer* buffer, gpointer) {
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  write_file(g_out, text);
  g_free(text);
}

void save_entry(GtkEditable* entry, gpointer) {
  write_file(g_out, gtk_entry_get_text(GTK_ENTRY(entry)));
}

bool is_paste_key(const GdkEventKey* key) {
  const bool control = (key->state & GDK_CONTROL_MASK) != 0;
  const bool shift = (key->state & GDK_SHIFT_MASK) != 0;
  return (control && !shift && (key->keyval == GDK_KEY_v || key->keyval == GDK_KEY_V)) ||
         (shift && !control && (key->keyval == GDK_KEY_Insert || key->keyval == GDK_KEY_KP_Insert));
}

// Runs before the text widget sees the key.
gboolean key_pressed(GtkWidget*, GdkEventKey* key, gpointer) {
  if (!is_paste_key(key)) return FALSE;
  static int keys = 0;
  write_file(g_out + ".keys", std::string(static_cast<size_t>(++keys), '\n').c_str());
  if (g_no_paste) return TRUE;
  if (g_paste_after_ms > 0) g_usleep(static_cast<gulong>(g_paste_after_ms) * 1000);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: e2e_receiver OUTPUT_FILE [OPTION ...]\n");
    return 2;
  }
  g_out = argv[1];
  bool entry = false;
  std::string title = "E2E Receiver";
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--entry") {
      entry = true;
    } else if (arg == "--no-paste") {
      g_no_paste = true;
    } else if (arg == "--class" && has_value) {
      std::string name = argv[++i];
      g_set_prgname(name.c_str());
      if (!name.empty()) name[0] = static_cast<char>(std::toupper(name[0]));
      gdk_set_program_class(name.c_str());
    } else if (arg == "--title" && has_value) {
      title = argv[++i];
    } else if (arg == "--paste-after" && has_value) {
      g_paste_after_ms = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "e2e_receiver: unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 600, entry ? 60 : 300);
  gtk_window_move(GTK_WINDOW(window), 40, 40);
  g_signal_connect(window, "key-press-event", G_CALLBACK(key_pressed), nullptr);
  GtkWidget* field = nullptr;
  if (entry) {
    field = gtk_entry_new();
    g_signal_connect(field, "changed", G_CALLBACK(save_entry), nullptr);
    save_entry(GTK_EDITABLE(field), nullptr);
  } else {
    field = gtk_text_view_new();
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(field));
    g_signal_connect(buffer, "changed", G_CALLBACK(save_view), nullptr);
    save_view(buffer, nullptr);
  }
  gtk_container_add(GTK_CONTAINER(window), field);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(field);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
