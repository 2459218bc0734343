// The real shell on a private X server: pages, policy, bridge, events,
// window operations, close requests and the status item's menu; and takes of
// the program's core, whose order on the main queue only the real shell shows.

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "app/manifest.h"
#include "audio/recorder.h"
#include "commands/handlers.h"
#include "core/file_uri.h"
#include "core/threads.h"
#include "db/db.h"
#include "desktop_env.h"
#include "fake/fake_platform.h"
#include "recorder/lifecycle.h"
#include "state/app.h"
#include "support/eventually.h"
#include "support/manual_clock.h"
#include "support/stub_server.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/gtk_window.h"
#include "platform/linux/reload_budget.h"
#include "platform/linux/status_item.h"

// Allocations that the desktop libraries keep for the whole process (font
// configuration, text layout caches, the JavaScript engine's globals, what the
// libraries' constructors keep as the loader runs them). The loader is named
// by its file: its functions have names only where its debugging symbols are
// installed.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:pango_layout_get_size\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:ld-linux-\n";
}
// Full stacks, so that the suppressions above see the library frames.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace vokari::platform {
namespace {

using namespace std::chrono_literals;

// GLib's and GTK's warnings and criticals name faults the shell's own checks
// miss, such as a widget used after it was freed.
struct LoggedWarnings {
  std::mutex mutex;
  std::vector<std::string> lines;
};
LoggedWarnings& logged_warnings() {
  static LoggedWarnings w;
  return w;
}

GLogWriterOutput record_warnings(GLogLevelFlags level, const GLogField* fields, gsize count,
                                 gpointer) {
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
    std::string domain = "?";
    std::string message;
    for (gsize i = 0; i < count; ++i) {
      const std::string_view key = fields[i].key;
      const char* value = static_cast<const char*>(fields[i].value);
      if (value == nullptr || (key != "GLIB_DOMAIN" && key != "MESSAGE")) continue;
      const size_t size = fields[i].length < 0 ? std::strlen(value) : size_t(fields[i].length);
      (key == "MESSAGE" ? message : domain) = std::string(value, size);
    }
    std::lock_guard lock(logged_warnings().mutex);
    logged_warnings().lines.push_back(domain + ": " + message);
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

std::vector<std::string> take_warnings() {
  std::lock_guard lock(logged_warnings().mutex);
  return std::exchange(logged_warnings().lines, {});
}

std::vector<uint8_t> compress(const std::string& text) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8">
<script>window.__inline = true;</script>
<script type="module" src="/assets/app.js"></script></head><body>Vokari</body></html>)";

const char* kApp = R"(import { mark } from "/assets/dep.js";
window.__events = [];
window.__vokariEmit = (name, payload) => window.__events.push([name, payload]);
try { eval("1"); window.__eval = "allowed"; } catch (e) { window.__eval = "blocked"; }
const s = document.createElement("script");
s.type = "module";
s.src = "/assets/missing.js";
s.onerror = () => { window.__missing = "error"; };
s.onload = () => { window.__missing = "loaded"; };
document.head.appendChild(s);
window.__loaded = mark;
)";

const char* kDep = R"(export const mark = "module";)";

struct Recorded {
  std::mutex mutex;
  std::vector<std::string> calls;   // "window command args"
  std::vector<std::string> events;  // "label event"
};

// The limit only guards against a hang: the sanitizer build on a loaded
// machine can take many seconds to open a dialog or load a page.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return true;
}

void spin_for(std::chrono::milliseconds time) {
  auto end = std::chrono::steady_clock::now() + time;
  spin_until([&] { return std::chrono::steady_clock::now() > end; }, time + 1s);
}

class CoreOnShell;

class GtkShellTest : public ::testing::Test {
  friend class CoreOnShell;

 protected:
  static void SetUpTestSuite() {
    g_log_set_writer_func(record_warnings, nullptr, nullptr);
    desktop_ = new test::DesktopEnvironment();
    if (!desktop_->problem().empty()) return;
    static std::vector<std::vector<uint8_t>> blobs{compress(kPage), compress(kApp),
                                                   compress(kDep)};
    static const Asset assets[] = {
        {"/index.html", blobs[0]},  {"/indicator.html", blobs[0]}, {"/ask.html", blobs[0]},
        {"/reminder.html", blobs[0]}, {"/assets/app.js", blobs[1]}, {"/assets/dep.js", blobs[2]},
    };
    AppConfig config = app::build_manifest();
    config.assets = assets;
    auto shell = GtkShell::create(std::move(config));
    if (!shell) {
      problem_ = shell.error().message();
      return;
    }
    shell_ = shell->release();

    Handlers handlers;
    handlers.setup = [] {
      shell_->exit(7);
      return Result<void>();
    };
    handlers.on_window_event = [](const std::string& label, WindowEvent event) {
      std::lock_guard lock(recorded_.mutex);
      recorded_.events.push_back(label + " " + std::to_string(static_cast<int>(event)));
      return event == WindowEvent::CloseRequested && label == "main";
    };
    handlers.invoke = [](Invocation&& call) {
      {
        std::lock_guard lock(recorded_.mutex);
        recorded_.calls.push_back(call.window + " " + call.command + " " + dump(call.args));
      }
      if (call.command == "echo") {
        call.reply->resolve(dump(call.args));
      } else if (call.command == "fail") {
        call.reply->reject(dump(json({{"kind", "auth"}})));
      } else if (call.command == "later") {
        std::thread([reply = call.reply] {
          std::this_thread::sleep_for(50ms);
          reply->resolve("\"done\"");
        }).detach();
      } else if (call.command == "drop") {
        // The reply goes unanswered with the invocation.
      } else {
        return false;
      }
      return true;
    };
    exit_code_ = shell_->run(std::move(handlers));
    for (const char* label : {"main", "indicator", "ask", "reminder"}) {
      if (!spin_until([&] { return eval(label, "return window.__loaded;") == "\"module\""; })) {
        problem_ = std::string("the page of ") + label + " did not load";
        return;
      }
    }
  }

  static void TearDownTestSuite() {
    delete shell_;
    shell_ = nullptr;
    delete desktop_;
  }

  void SetUp() override {
    if (!desktop_->problem().empty()) GTEST_SKIP() << desktop_->problem();
    ASSERT_TRUE(problem_.empty()) << problem_;
    EXPECT_THAT(take_warnings(), ::testing::IsEmpty()) << "while the shell started";
  }

  void TearDown() override {
    if (!desktop_->problem().empty()) return;
    spin_for(50ms);
    EXPECT_THAT(take_warnings(), ::testing::IsEmpty());
  }

  static GtkViewWindow* win(const std::string& label) {
    return dynamic_cast<GtkViewWindow*>(shell_->window(label));
  }

  // Runs an async function body in the page and answers its result as JSON.
  static std::string eval(const std::string& label, const std::string& body,
                          const std::string& message = "") {
    GtkViewWindow* w = win(label);
    if (w == nullptr) return "<no window>";
    struct Out {
      bool done = false;
      std::string json;
    } out;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "m", g_variant_new_string(message.c_str()));
    // WebKit does not take the floating reference: ours, dropped below.
    GVariant* args = g_variant_ref_sink(g_variant_builder_end(&builder));
    webkit_web_view_call_async_javascript_function(
        w->view(), body.c_str(), -1, args, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, void* p) {
          auto* out = static_cast<Out*>(p);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), result, &error);
          if (value == nullptr) {
            out->json = std::string("<error ") + (error ? error->message : "") + ">";
            g_clear_error(&error);
          } else {
            char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            out->json = text == nullptr ? "undefined" : text;
            g_free(text);
            g_object_unref(value);
          }
          out->done = true;
        },
        &out);
    g_variant_unref(args);
    spin_until([&] { return out.done; });
    return out.json;
  }

  // Posts a message through the bridge and answers the envelope it resolved with.
  static json call(const std::string& label, const json& message) {
    std::string answer = eval(
        label, "return await window.webkit.messageHandlers.vokari.postMessage(JSON.parse(m));",
        dump(message));
    json text = json::parse(answer, nullptr, false);
    if (!text.is_string()) return json("<not a string: " + answer + ">");
    return json::parse(text.get<std::string>(), nullptr, false);
  }

  // The settings page opens the file dialog with the files tab's options, as
  // pickAudioFile does; the page's answer lands in window.__dialog.
  static GtkWidget* open_file_dialog_from_page() {
    json message = {{"cmd", "plugin:dialog|open"},
                    {"args",
                     {{"options",
                       {{"multiple", false},
                        {"directory", false},
                        {"filters", {{{"name", "Lyd & video"}, {"extensions", {"mp3", "wav"}}}}}}}}}};
    std::string body =
        "window.__dialog = 'pending';"
        "window.webkit.messageHandlers.vokari.postMessage(JSON.parse(m))"
        ".then(r => { window.__dialog = r; });"
        "return true;";
    EXPECT_EQ(eval("main", body, dump(message)), "true");
    GtkWidget* dialog = shown_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
    EXPECT_NE(dialog, nullptr) << "no file dialog showed";
    return dialog;
  }

  // The visible top-level window of a type, once one shows; null if none does.
  static GtkWidget* shown_toplevel(GType type) {
    GtkWidget* shown = nullptr;
    spin_until([&] {
      GList* all = gtk_window_list_toplevels();
      for (GList* it = all; it != nullptr; it = it->next) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(it->data, type) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
          shown = GTK_WIDGET(it->data);
        }
      }
      g_list_free(all);
      return shown != nullptr;
    });
    return shown;
  }

  // The envelope that the page got from the dialog.
  static json page_dialog_answer() {
    EXPECT_TRUE(spin_until([] { return eval("main", "return window.__dialog;") != "\"pending\""; }));
    return json::parse(json::parse(eval("main", "return window.__dialog;")).get<std::string>());
  }

  static std::vector<std::string> calls() {
    std::lock_guard lock(recorded_.mutex);
    return recorded_.calls;
  }

  // Every page has loaded since window.__old was set in it.
  static bool pages_loaded_anew() {
    for (const char* label : {"main", "indicator", "ask", "reminder"}) {
      if (eval(label, "return [window.__loaded, window.__old === undefined];") !=
          R"(["module",true])") {
        return false;
      }
    }
    return true;
  }

  static inline test::DesktopEnvironment* desktop_ = nullptr;
  static inline GtkShell* shell_ = nullptr;
  static inline std::string problem_;
  static inline int exit_code_ = -1;
  static inline Recorded recorded_;
};

TEST_F(GtkShellTest, SetupRunsAfterTheWindowsExistAndExitEndsTheLoopWithItsCode) {
  EXPECT_EQ(exit_code_, 7);
  for (const char* label : {"main", "indicator", "ask", "reminder"}) {
    ASSERT_NE(win(label), nullptr) << label;
    EXPECT_FALSE(gtk_widget_get_visible(win(label)->widget())) << label << " shows at start";
  }
  EXPECT_EQ(shell_->window("settings"), nullptr);
}

TEST_F(GtkShellTest, PagesLoadAsModulesUnderThePolicyFromTheHeader) {
  EXPECT_EQ(eval("main", "return window.__inline === true;"), "false");
  EXPECT_EQ(eval("main", "return window.__eval;"), "\"blocked\"");
  EXPECT_TRUE(spin_until([] { return eval("main", "return window.__missing;") == "\"error\""; }))
      << "an unknown asset must not load";
  // Every view runs in the one shared web process.
  EXPECT_EQ(webkit_web_view_get_context(win("ask")->view()),
            webkit_web_view_get_context(win("main")->view()));
  EXPECT_TRUE(webkit_web_context_is_ephemeral(webkit_web_view_get_context(win("main")->view())));
}

TEST_F(GtkShellTest, CommandsAnswerWithAnEnvelopeText) {
  EXPECT_EQ(call("ask", {{"cmd", "echo"}, {"args", {{"b", 1}, {"a", "æ"}}}}),
            json({{"ok", {{"a", "æ"}, {"b", 1}}}}));
  EXPECT_EQ(call("main", {{"cmd", "echo"}}), json({{"ok", json::object()}}));
  EXPECT_EQ(call("main", {{"cmd", "echo"}, {"args", {1, 2}}}), json({{"ok", json::object()}}));
  EXPECT_EQ(call("main", {{"cmd", "fail"}}), json({{"err", {{"kind", "auth"}}}}));
  EXPECT_EQ(call("main", {{"cmd", "get_setting"}}), json({{"err", "Command get_setting not found"}}));
  EXPECT_EQ(call("reminder", {{"cmd", "later"}}), json({{"ok", "done"}}));
  EXPECT_EQ(call("main", {{"cmd", "drop"}}), json({{"err", "Command drop ended without an answer"}}));
  EXPECT_EQ(call("main", {{"nocmd", 1}})["err"], "the page's message names no command");

  auto seen = calls();
  EXPECT_NE(std::find(seen.begin(), seen.end(), R"(ask echo {"a":"æ","b":1})"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "reminder later {}"), seen.end());
}

TEST_F(GtkShellTest, ShellOperationsFollowTheWindowsCapabilities) {
  EXPECT_EQ(call("ask", {{"cmd", "plugin:window|start_dragging"}}), json({{"ok", nullptr}}));
  json refused = call("indicator", {{"cmd", "plugin:dialog|open"}});
  EXPECT_EQ(refused["err"],
            "plugin:dialog|open not allowed for window `indicator`: missing permission "
            "`dialog|open`");
  EXPECT_EQ(call("main", {{"cmd", "plugin:window|title"}}),
            json({{"err", "Command plugin:window|title not found"}}));
  // Shell operations never reach the program's dispatcher.
  for (const auto& c : calls()) EXPECT_EQ(c.find("plugin:"), std::string::npos) << c;
}

TEST_F(GtkShellTest, FileDialogAnswersNullWhenDismissed) {
  GtkWidget* dialog = open_file_dialog_from_page();
  ASSERT_NE(dialog, nullptr);
  GSList* list = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
  ASSERT_EQ(g_slist_length(list), 1u);
  EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(list->data)), "Lyd & video");
  // The extensions match in any case, and only as extensions.
  for (auto [file, listed] : {std::pair{"Memo.MP3", true}, std::pair{"optagelse.wav", true},
                              std::pair{"noter.txt", false}, std::pair{"mp3", false}}) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = file;
    EXPECT_EQ(gtk_file_filter_filter(GTK_FILE_FILTER(list->data), &info), listed) << file;
  }
  g_slist_free(list);
  // Escape or the window's close button answer DELETE_EVENT: a cancel.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
  EXPECT_EQ(page_dialog_answer(), json({{"ok", nullptr}}));
}

// A name that is not UTF-8 (Latin-1, from an archive made on another system)
// reaches the page as text that names the same file, whatever the page's JSON
// does to bytes that are not UTF-8.
TEST_F(GtkShellTest, FileDialogAnswersTheChosenFileSoThatANameInLatin1ComesBack) {
  test::TempDir dir;
  const std::string chosen = (dir.path() / "m\xf8" "de \xe6.mp3").string();
  { std::ofstream(chosen, std::ios::binary) << "lyd"; }
  GtkWidget* dialog = open_file_dialog_from_page();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), chosen.c_str()));
  // The chooser selects once it has read the folder.
  ASSERT_TRUE(spin_until([&] {
    char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    const bool selected = name != nullptr && chosen == name;
    g_free(name);
    return selected;
  }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  json answer = page_dialog_answer();
  ASSERT_TRUE(answer.contains("ok") && answer["ok"].is_string()) << answer.dump();
  // As transcribe_file reads it: a file URI, else a path.
  const std::string text = answer["ok"].get<std::string>();
  EXPECT_EQ(file_uri::to_path(text).value_or(text), chosen);
}

TEST_F(GtkShellTest, ConfirmAsksInAModalDialogOfItsWindowAndAnswersThePage) {
  struct Case {
    int response;
    const char* answer;
  };
  // Escape and the window's close button answer DELETE_EVENT.
  for (Case c : {Case{GTK_RESPONSE_OK, "true"}, Case{GTK_RESPONSE_CANCEL, "false"},
                 Case{GTK_RESPONSE_DELETE_EVENT, "false"}}) {
    SCOPED_TRACE(c.response);
    // Not awaited: the page waits in confirm() until the dialog answers.
    win("main")->evaluate(
        "window.__confirm = 'pending';"
        "setTimeout(() => { window.__confirm = confirm('Slet <b>alt</b>? Dette kan ikke fortrydes.'); });");
    GtkWidget* dialog = shown_toplevel(GTK_TYPE_MESSAGE_DIALOG);
    ASSERT_NE(dialog, nullptr) << "no confirmation dialog showed";
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(win("main")->widget()));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    gchar* text = nullptr;
    gboolean markup = TRUE;
    g_object_get(dialog, "text", &text, "use-markup", &markup, nullptr);
    EXPECT_STREQ(text, "Slet <b>alt</b>? Dette kan ikke fortrydes.");
    EXPECT_FALSE(markup);
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    ASSERT_TRUE(
        spin_until([] { return eval("main", "return window.__confirm;") != "\"pending\""; }));
    EXPECT_EQ(eval("main", "return window.__confirm;"), c.answer);
  }
}

TEST_F(GtkShellTest, ThePagesClipboardWriteReachesTheClipboard) {
  // The pages' scheme must count as a secure context, or there is no
  // navigator.clipboard.
  EXPECT_EQ(eval("main", "await navigator.clipboard.writeText(m); return window.isSecureContext;",
                 "Hørt: æøå\nanden linje"),
            "true");
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  EXPECT_STREQ(text, "Hørt: æøå\nanden linje");
  g_free(text);
}

TEST_F(GtkShellTest, IntlGivesTheDanishFormsThePagesShow) {
  // WebKit's own ICU, not the one the page tests run with.
  std::string body =
      "const money = new Intl.NumberFormat('da-DK', {style: 'currency', currency: 'DKK'});"
      "const remind = {weekday: 'short', day: '2-digit', month: '2-digit',"
      "                hour: '2-digit', minute: '2-digit'};"
      "return [money.format(1234.5), money.format(0),"
      "        new Date('2026-06-23T09:00:00').toLocaleString('da-DK', remind),"
      "        new Date('2026-06-22T09:14:00Z').toLocaleString('da-DK',"
      "                                                        {timeZone: 'Europe/Copenhagen'})];";
  EXPECT_EQ(json::parse(eval("main", body)),
            json({"1.234,50\u00a0kr.", "0,00\u00a0kr.", "tirs. 23.06 09.00", "22.6.2026 11.14.00"}));
}

TEST_F(GtkShellTest, EventsReachThePagesFromAnyThread) {
  eval("main", "window.__events = []; return 0;");
  eval("ask", "window.__events = []; return 0;");
  std::thread([] {
    EXPECT_TRUE(shell_->emit_to("ask", "ask:update", R"({"state":"thinking","question":"hvad\u2028\"?"})"));
    EXPECT_TRUE(shell_->emit_all("usage", R"({"total_dkk":1.5,"today_dkk":0.5,"count":2})"));
  }).join();
  EXPECT_FALSE(shell_->emit_to("nowhere", "status", "{}"));
  EXPECT_FALSE(shell_->emit_all("status", "alert(1)"));
  ASSERT_TRUE(spin_until([] { return eval("ask", "return window.__events.length;") == "2"; }));
  EXPECT_EQ(json::parse(eval("ask", "return window.__events;")),
            json::parse(R"([["ask:update",{"state":"thinking","question":"hvad\u2028\"?"}],
                           ["usage",{"total_dkk":1.5,"today_dkk":0.5,"count":2}]])"));
  ASSERT_TRUE(spin_until([] { return eval("main", "return window.__events.length;") == "1"; }));
  spin_for(100ms);
  EXPECT_EQ(eval("main", "return window.__events.map(e => e[0]);"), R"(["usage"])");
}

TEST_F(GtkShellTest, PagesCannotNavigateAwayOrOpenWindows) {
  eval("main", "location.href = 'https://example.com/'; window.open('vokari://localhost/ask.html'); return 0;");
  spin_for(300ms);
  EXPECT_EQ(win("main")->current_uri(), "vokari://localhost/index.html");
  int toplevels = 0;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it != nullptr; it = it->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(it->data))) ++toplevels;
  }
  g_list_free(all);
  EXPECT_EQ(toplevels, 0);
}

TEST_F(GtkShellTest, WindowOperationsFromAnotherThreadRunOnTheMainThread) {
  Window* indicator = shell_->window("indicator");
  std::atomic<bool> done{false};
  Result<Size> size = fail("not run");
  Result<std::optional<Monitor>> monitor = fail("not run");
  std::thread worker([&] {
    size = indicator->outer_size();
    monitor = indicator->current_monitor();
    EXPECT_TRUE(indicator->set_position(540, 700));
    EXPECT_TRUE(indicator->set_ignore_cursor_events(true));
    EXPECT_TRUE(indicator->set_visible_on_all_workspaces(true));
    EXPECT_TRUE(indicator->show());
    done = true;
  });
  ASSERT_TRUE(spin_until([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(size) << size.error().message();
  EXPECT_EQ(size->width, 360u);
  EXPECT_EQ(size->height, 64u);
  ASSERT_TRUE(monitor && monitor->has_value());
  EXPECT_EQ((*monitor)->width, 1280u);
  EXPECT_EQ((*monitor)->scale, 1.0);

  GtkWidget* w = win("indicator")->widget();
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(w); }));
  spin_for(200ms);
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(w), &x, &y);
  EXPECT_EQ(x, 540);
  EXPECT_EQ(y, 700);
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(w)));

  ASSERT_TRUE(indicator->hide());
  EXPECT_FALSE(gtk_widget_get_visible(w));
}

TEST_F(GtkShellTest, ManifestSizesAndFlagsReachTheWindows) {
  GtkWindow* main = GTK_WINDOW(win("main")->widget());
  int width = 0, height = 0;
  gtk_window_get_default_size(main, &width, &height);
  EXPECT_EQ(width, 920);
  EXPECT_EQ(height, 720);
  EXPECT_TRUE(gtk_window_get_resizable(main));
  EXPECT_TRUE(gtk_window_get_decorated(main));
  EXPECT_STREQ(gtk_window_get_title(main), "Vokari");
  GtkWindow* ask = GTK_WINDOW(win("ask")->widget());
  EXPECT_FALSE(gtk_window_get_resizable(ask));
  EXPECT_FALSE(gtk_window_get_decorated(ask));
  EXPECT_FALSE(gtk_window_get_focus_on_map(ask));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(win("reminder")->widget())), "Vokari påmindelse");
  for (const char* label : {"main", "indicator", "ask", "reminder"}) {
    GtkWidget* w = win(label)->widget();
    EXPECT_EQ(gtk_widget_get_visual(w), gdk_screen_get_rgba_visual(gtk_widget_get_screen(w)))
        << label << " is not transparent";
    // Only the indicator asks the compositor for no shadow.
    guchar* data = nullptr;
    gint length = 0;
    bool no_shadow = gdk_property_get(gtk_widget_get_window(w),
                                      gdk_atom_intern_static_string("_COMPTON_SHADOW"),
                                      GDK_NONE, 0, 1, FALSE, nullptr, nullptr, &length, &data) &&
                     length > 0 && *reinterpret_cast<gulong*>(data) == 0;
    g_free(data);
    EXPECT_EQ(no_shadow, std::string(label) == "indicator") << label;
  }
}

TEST_F(GtkShellTest, DecodesPngToRgba) {
  GdkPixbuf* rgb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
  gdk_pixbuf_fill(rgb, 0x11223300);
  gchar* png = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(rgb, &png, &size, "png", nullptr, nullptr));
  g_object_unref(rgb);
  auto image = shell_->decode_png({reinterpret_cast<const uint8_t*>(png), size});
  g_free(png);
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
  ASSERT_EQ(image->rgba.size(), 24u);
  EXPECT_EQ((std::vector<uint8_t>(image->rgba.begin(), image->rgba.begin() + 4)),
            (std::vector<uint8_t>{0x11, 0x22, 0x33, 0xff}));
  const uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_FALSE(shell_->decode_png(junk));
}

TEST_F(GtkShellTest, MenuReportsEachClickOnceAndRebuildingDoesNotClick) {
  auto item = [](MenuItem::Kind kind, std::string id, std::string text, bool enabled,
                 bool checked, Menu children = {}) {
    MenuItem m;
    m.kind = kind;
    m.id = std::move(id);
    m.text = std::move(text);
    m.enabled = enabled;
    m.checked = checked;
    m.children = std::move(children);
    return m;
  };
  using K = MenuItem::Kind;
  const Menu menu{
      item(K::Item, "status_display", "Status: Klar", false, false),
      item(K::Separator, "", "", true, false),
      item(K::Submenu, "", "Tilstand: Diktering", true, false,
           {item(K::Check, "mode:1", "Diktering", true, true),
            item(K::Check, "mode:2", "Mail", true, false)}),
      item(K::Check, "listening", "Lyt aktiv", true, true),
  };
  std::vector<std::string> clicks;
  GtkWidget* built = build_gtk_menu(menu, [&](const std::string& id) { clicks.push_back(id); });
  g_object_ref_sink(built);
  EXPECT_TRUE(clicks.empty()) << "building a checked item must not click it";

  GList* items = gtk_container_get_children(GTK_CONTAINER(built));
  ASSERT_EQ(g_list_length(items), 4u);
  auto* status = GTK_WIDGET(g_list_nth_data(items, 0));
  auto* sub_item = GTK_MENU_ITEM(g_list_nth_data(items, 2));
  auto* listening = GTK_CHECK_MENU_ITEM(g_list_nth_data(items, 3));
  EXPECT_FALSE(gtk_widget_get_sensitive(status));
  EXPECT_STREQ(gtk_menu_item_get_label(sub_item), "Tilstand: Diktering");
  EXPECT_TRUE(gtk_check_menu_item_get_active(listening));
  GList* modes = gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(sub_item)));
  ASSERT_EQ(g_list_length(modes), 2u);
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(modes->data)));
  EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(modes->next->data)));

  // The user's toggle: one activation with the item's id.
  gtk_menu_item_activate(GTK_MENU_ITEM(listening));
  gtk_menu_item_activate(GTK_MENU_ITEM(modes->next->data));
  EXPECT_EQ(clicks, (std::vector<std::string>{"listening", "mode:2"}));
  g_list_free(modes);
  g_list_free(items);
  gtk_widget_destroy(built);
  g_object_unref(built);

  // The status item defers each click to the main queue.
  std::vector<std::string> handled;
  StatusItemSpec spec{menu, "Vokari", Icon{app::window_icon()}, true,
                      [&](const std::string& id) { handled.push_back(id); }, nullptr};
  auto tray = shell_->create_status_item(std::move(spec));
  ASSERT_TRUE(tray) << tray.error().message();
  EXPECT_TRUE((*tray)->set_tooltip("Vokari — Optager"));
  // Every refresh replaces the menu whole; the indicator drops the old one.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE((*tray)->set_menu(menu));
    spin_for(20ms);
  }
  EXPECT_TRUE((*tray)->set_icon(Icon{app::window_icon()}, true));
  auto icons = shell_->icon_folder();
  ASSERT_TRUE(icons);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator((*icons)->path()),
                          std::filesystem::directory_iterator()),
            1);
}

// What a window shows now, drawn by GTK as it would draw it on screen; 0 past
// its edges.
struct Presented {
  explicit Presented(GtkWidget* window) {
    // GTK draws only a laid-out window.
    gtk_container_check_resize(GTK_CONTAINER(window));
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
                                         gtk_widget_get_allocated_width(window),
                                         gtk_widget_get_allocated_height(window));
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
  ~Presented() { cairo_surface_destroy(surface); }
  uint32_t at(int x, int y) const {
    if (x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface) ||
        y >= cairo_image_surface_get_height(surface)) {
      return 0;
    }
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const uint32_t*>(row)[x];
  }
  cairo_surface_t* surface = nullptr;
};

// Without acceleration WebKit blends each update over the view's last
// picture; a transparent window must still show only the page as it is now.
TEST_F(GtkShellTest, TransparentWindowsShowThePageWithoutEarlierPictures) {
  ASSERT_TRUE(shell_->window("indicator")->show());
  GtkWidget* w = win("indicator")->widget();
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(w); }));
  // A wide half-transparent bar, repainted over itself for a while, then narrow.
  const std::string script = R"js(
    document.body.style.margin = "0";
    document.body.innerHTML = '<div id="bar" style="width:300px;height:40px"></div>';
    const bar = document.getElementById("bar");
    for (let i = 0; i < 24; ++i) {
      bar.style.background = i % 2 ? "rgba(0,0,255,0.5)" : "rgba(0,0,254,0.5)";
      await new Promise(r => requestAnimationFrame(() => setTimeout(r, 10)));
    }
    bar.style.background = "rgba(0,0,255,0.5)";
    bar.style.width = "100px";
    return 0;)js";
  ASSERT_EQ(eval("indicator", script), "0");
  uint32_t bar = 0;
  uint32_t past_bar = 0;
  uint32_t right_edge = 0;
  bool clean = spin_until([&] {
    Presented shown(w);
    bar = shown.at(50, 20);
    past_bar = shown.at(200, 20);
    right_edge = shown.at(359, 20);
    // Premultiplied: half alpha, half blue; the view's marker column lies
    // beyond the window's last one.
    return bar >> 24 >= 0x7f && bar >> 24 <= 0x80 && (bar & 0xff) >= 0x7f && past_bar == 0 &&
           right_edge == 0;
  }, 3s);
  EXPECT_TRUE(clean) << std::hex << "bar " << bar << ", where it was " << past_bar
                     << ", right edge " << right_edge;
  ASSERT_TRUE(shell_->window("indicator")->hide());
}

TEST_F(GtkShellTest, PagesFollowTheSizeOfTheirWindow) {
  GtkWidget* w = win("main")->widget();
  ASSERT_TRUE(shell_->window("main")->show());
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(w); }));
  // As the app's pages do: the root fills the window.
  const std::string size =
      "document.documentElement.style.height = '100%';"
      "const r = document.documentElement.getBoundingClientRect(); return [r.width, r.height];";
  EXPECT_TRUE(spin_until([&] { return eval("main", size) == "[920,720]"; }))
      << eval("main", size);
  gtk_window_resize(GTK_WINDOW(w), 1000, 760);
  EXPECT_TRUE(spin_until([&] { return eval("main", size) == "[1000,760]"; }))
      << eval("main", size);
  ASSERT_TRUE(shell_->window("main")->hide());
}

// The web processes below this process (WebKit may start them through a
// sandbox).
std::vector<pid_t> web_processes() {
  auto stat_of = [](const std::string& pid, std::string& comm, pid_t& parent) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return false;
    comm = text.substr(open + 1, close - open - 1);
    parent = std::atoi(text.c_str() + close + 4);  // ") S ppid"
    return true;
  };
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename();
    std::string comm;
    pid_t parent = 0;
    if (!std::isdigit(static_cast<unsigned char>(pid[0])) || !stat_of(pid, comm, parent) ||
        comm != "WebKitWebProces") {
      continue;
    }
    for (int depth = 0; depth < 8 && parent > 1; ++depth) {
      if (parent == ::getpid()) {
        found.push_back(std::stoi(pid));
        break;
      }
      std::string up;
      if (!stat_of(std::to_string(parent), up, parent)) break;
    }
  }
  return found;
}

// Kills the pages' web process as the OOM killer does; answers the pid killed.
pid_t kill_web_process() {
  std::vector<pid_t> pids = web_processes();
  EXPECT_EQ(pids.size(), 1u) << "the views share one web process";
  if (pids.empty()) return 0;
  ::kill(pids.front(), SIGKILL);
  return pids.front();
}

// The program's core on the real shell: the take's windows, pages and main
// queue are the real ones; the microphone, the database, the API and the
// take's timers are the test's. The test thread is the main thread.
class CoreOnShell {
 public:
  explicit CoreOnShell(Shell& shell) {
    t.platform.real_shell = &shell;
    t.app.set_clock(clock);
    t.set_setting("base_url", api.base_url());
    t.set_key("sk-test");
    auto item = std::make_unique<fake::FakeStatusItem>();
    menu_ = item.get();
    t.state().tray.set(std::move(item));
    // Each upload is answered once the test lets it.
    api.on("POST", "/audio/transcriptions", [this](const test::RecordedRequest&) {
      test::eventually([&] { return answer_uploads.load(); });
      return upload_answer;
    });
    eval("main", "window.__events = []; return 0;");
  }

  // Ends what a failed test left running, then lets the take's threads and
  // everything they queued for the main thread run out.
  ~CoreOnShell() {
    answer_uploads = true;
    clock.release();
    drain();  // a key press still queued begins its take here
    if (t.state().recording.load()) recorder::end(t.app);
    EXPECT_TRUE(test::eventually([&] { return !t.state().busy.load(); }, 30s));
    EXPECT_TRUE(threads::wait_idle(30s));
    drain();
  }

  // Runs what the main queue holds now, and what that queued in turn.
  void drain() {
    for (int i = 0; i < 2; ++i) {
      bool reached = false;
      ASSERT_TRUE(shell_ref().run_on_main([&] { reached = true; }));
      ASSERT_TRUE(spin_until([&] { return reached; }));
    }
  }

  // Feeds a loud tone once the input stream plays.
  void feed_tone(double seconds) {
    std::vector<int16_t> samples(static_cast<size_t>(seconds * 48000));
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<int16_t>(8000.0 * std::sin(2 * M_PI * 440.0 * i / 48000));
    }
    for (size_t at = 0; at < samples.size(); at += 960) {
      std::vector<int16_t> buffer(samples.begin() + at,
                                  samples.begin() + std::min(at + 960, samples.size()));
      ASSERT_TRUE(test::eventually([&] { return t.platform.audio_.feed_i16(buffer); }));
    }
  }

  // The states of the "status" events the main page received, in order.
  std::vector<std::string> page_states() {
    json states = json::parse(
        eval("main", "return window.__events.filter(e => e[0] === 'status').map(e => e[1].state);"),
        nullptr, false);
    if (!states.is_array()) return {"<unreadable>"};
    return states.get<std::vector<std::string>>();
  }

  std::string menu_status() {
    std::lock_guard lock(menu_->mutex);
    return menu_->menu.empty() ? "" : menu_->menu.front().text;
  }

  bool indicator_visible() { return gtk_widget_get_visible(win("indicator")->widget()); }

  // Before the server, whose handler reads them.
  std::atomic<bool> answer_uploads{false};
  test::StubReply upload_answer = test::StubServer::transcript("");  // set before the first take
  test::StubServer api;
  test::ManualClock clock;
  test::TestApp t;

 private:
  Shell& shell_ref() { return *t.platform.real_shell; }
  static std::string eval(const std::string& label, const std::string& body) {
    return GtkShellTest::eval(label, body);
  }
  static GtkViewWindow* win(const std::string& label) { return GtkShellTest::win(label); }
  fake::FakeStatusItem* menu_ = nullptr;
};

// A key press queued on the main thread ahead of the end of the previous
// take's processing begins the next take first; that end, a success or a
// failure, must then leave the new take's indicator and status alone.
TEST_F(GtkShellTest, TheEndOfATakeQueuedBehindTheNextKeyPressLeavesTheNewTakeAlone) {
  const std::pair<const char*, test::StubReply> cases[] = {
      {"nothing heard", test::StubServer::transcript("")},
      {"failed upload", test::StubReply{.status = 500, .body = "boom"}},
  };
  for (const auto& [what, answer] : cases) {
    SCOPED_TRACE(what);
    CoreOnShell core(*shell_);
    core.upload_answer = answer;
    recorder::begin(core.t.app, state::Intent::Dictation);
    ASSERT_TRUE(core.clock.wait_for_sleeper(50ms)) << "the level monitor never slept";
    core.feed_tone(0.5);
    recorder::end(core.t.app);
    ASSERT_TRUE(core.api.wait_for("/audio/transcriptions", 1, 10s));

    // The key goes down while the main thread is busy; the upload is answered
    // and the first take's processing ends before the main thread runs again.
    ASSERT_TRUE(
        shell_->run_on_main([&] { recorder::begin(core.t.app, state::Intent::Dictation); }));
    core.answer_uploads = true;
    ASSERT_TRUE(test::eventually([&] { return !core.t.state().busy.load(); }));
    core.drain();

    EXPECT_TRUE(core.t.state().recording);
    EXPECT_EQ(core.t.state().take_counter, 2u);
    EXPECT_TRUE(core.indicator_visible()) << "the first take hid the second take's indicator";
    EXPECT_EQ(core.page_states(),
              (std::vector<std::string>{"preparing", "processing", "preparing"}));
    EXPECT_EQ(core.t.state().status_text.get(), "Et øjeblik…");
    EXPECT_EQ(core.menu_status(), "Status: Et øjeblik…");

    // The second take, with nothing recorded, ends as usual.
    recorder::end(core.t.app);
    ASSERT_TRUE(test::eventually([&] { return !core.t.state().busy.load(); }));
    core.drain();
    EXPECT_FALSE(core.indicator_visible());
    EXPECT_EQ(core.page_states(), (std::vector<std::string>{"preparing", "processing",
                                                            "preparing", "processing", "idle"}));
    EXPECT_EQ(core.menu_status(), "Status: Klar");
  }
}

// The level monitor's "recording", queued while the main thread is busy,
// must not reach the pages after the "processing" of the take's end: the
// take no longer records when the main thread comes to it.
TEST_F(GtkShellTest, ARecordingQueuedBeforeTheEndOfATakeDoesNotFollowItsProcessing) {
  CoreOnShell core(*shell_);
  core.answer_uploads = true;
  recorder::begin(core.t.app, state::Intent::Dictation);
  ASSERT_TRUE(core.clock.wait_for_sleeper(50ms)) << "the level monitor never slept";
  core.feed_tone(0.5);
  ASSERT_TRUE(test::eventually([&] { return core.t.state().recorder->shared.live->load(); }));
  // The monitor's next pass finds the take live and sends "recording".
  core.clock.advance(50ms);
  ASSERT_TRUE(core.clock.wait_for_sleeper(50ms));
  recorder::end(core.t.app);
  ASSERT_TRUE(test::eventually([&] { return !core.t.state().busy.load(); }));
  core.drain();

  EXPECT_EQ(core.page_states(), (std::vector<std::string>{"preparing", "processing", "idle"}));
  EXPECT_EQ(core.t.state().status_text.get(), "Klar");
  EXPECT_FALSE(core.indicator_visible());
}

// An older take still being processed when the next take begins: its late
// effects (the question route hiding the indicator, a reminder's "done", the
// end of its processing) must leave the newer take's indicator and status
// alone, and an indicator that no take owns any longer is hidden. The next
// take begins with the key or with "Spørg" in the settings window, queued on
// the main thread while the older take goes on, or during a reminder's
// confirmation.
TEST_F(GtkShellTest, ALateEffectOfATakeLeavesTheNextTakeAlone) {
  using state::Intent;
  enum class Next { KeyQueued, AskQueued, AskDuringConfirmation };
  struct Case {
    const char* what;
    const char* transcript;
    Next next;
    bool indicator;  // shown for the newer take
    std::vector<std::string> states;
  };
  const std::vector<Case> cases = {
      {"question route, key press queued", "Hej Vokari, hvad er klokken?", Next::KeyQueued, true,
       {"preparing", "processing", "preparing"}},
      {"reminder route, key press queued", "Husk at ringe til mor", Next::KeyQueued, true,
       {"preparing", "processing", "preparing"}},
      {"dictation, Spørg queued", "", Next::AskQueued, false,
       {"preparing", "processing", "preparing"}},
      {"reminder route, Spørg queued", "Husk at ringe til mor", Next::AskQueued, false,
       {"preparing", "processing", "preparing"}},
      {"Spørg during a reminder's confirmation", "Husk at ringe til mor",
       Next::AskDuringConfirmation, false, {"preparing", "processing", "done", "preparing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CoreOnShell core(*shell_);
    core.upload_answer = test::StubServer::transcript(c.transcript);
    core.api.on("POST", "/chat/completions", [](const test::RecordedRequest& r) {
      const bool reminder = r.body.find("remind_at") != std::string::npos;
      return test::StubServer::chat(
          reminder ? R"({"text":"Ring til mor","remind_at":"2031-05-02 09:00:00"})"
                   : "Den er mange.");
    });
    state::AppState& st = core.t.state();
    auto reminder_stored = [&] {
      auto db = st.db.lock();
      return !db::list_reminders(*db).value_or(std::vector<db::Reminder>{}).empty();
    };
    // The older take's route has run up to its late effect: the answer panel
    // took the question, or the reminder is stored; a dictation has ended.
    auto older_reached_its_effect = [&] {
      const std::string transcript = c.transcript;
      if (transcript.starts_with("Hej")) return st.ask_state.get()["state"] == "thinking";
      if (transcript.starts_with("Husk")) return reminder_stored();
      return !st.busy.load();
    };

    recorder::begin(core.t.app, Intent::Dictation);
    ASSERT_TRUE(core.clock.wait_for_sleeper(50ms)) << "the level monitor never slept";
    core.feed_tone(0.5);
    recorder::end(core.t.app);
    ASSERT_TRUE(core.api.wait_for("/audio/transcriptions", 1, 10s));

    if (c.next == Next::AskDuringConfirmation) {
      core.answer_uploads = true;
      ASSERT_TRUE(spin_until([&] {
        const auto states = core.page_states();
        return std::find(states.begin(), states.end(), "done") != states.end();
      }));
      ASSERT_TRUE(st.busy.load()) << "the confirmation was not held";
      commands::trigger_ask(core.t.app);
      core.drain();
      EXPECT_FALSE(core.indicator_visible()) << "the reminder's indicator stayed over the question";
    } else {
      // The next take begins while the main thread is busy, and the older
      // take reaches its late effect before the main thread runs again.
      ASSERT_TRUE(shell_->run_on_main([&app = core.t.app, next = c.next] {
        if (next == Next::KeyQueued) {
          recorder::begin(app, Intent::Dictation);
        } else {
          commands::trigger_ask(app);
        }
      }));
      core.answer_uploads = true;
      ASSERT_TRUE(test::eventually(older_reached_its_effect));
    }
    ASSERT_TRUE(spin_until([&] { return !st.busy.load(); }));
    core.drain();

    EXPECT_TRUE(st.recording);
    EXPECT_EQ(st.take_counter, 2u);
    EXPECT_EQ(core.indicator_visible(), c.indicator);
    EXPECT_EQ(core.page_states(), c.states);
    EXPECT_EQ(st.status_text.get(), "Et øjeblik…");
    EXPECT_EQ(core.menu_status(), "Status: Et øjeblik…");
    ASSERT_TRUE(shell_->window("ask")->hide());
  }
}

// The budget's minute passes on a clock of the test's: however slow the
// machine, every end falls within it until the test moves the clock on.
TEST_F(GtkShellTest, PagesLoadAgainWhenTheirWebProcessIsKilledAFewTimesAMinute) {
  test::ManualClock budget_time;
  shell_->set_reload_clock(budget_time);
  struct RealClockAgain {
    ~RealClockAgain() { shell_->set_reload_clock(clock::steady()); }
  } real_clock_again;
  ::testing::internal::CaptureStderr();
  GtkWidget* w = win("indicator")->widget();
  ASSERT_TRUE(shell_->window("indicator")->show());
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(w); }));
  const std::string bar =
      "document.body.style.margin = '0';"
      "document.body.innerHTML = '<div style=\"width:300px;height:40px;background:#00f\"></div>';"
      "await new Promise(r => requestAnimationFrame(() => setTimeout(r, 50))); return 0;";
  ASSERT_EQ(eval("indicator", bar), "0");
  ASSERT_TRUE(spin_until([&] { return Presented(w).at(50, 20) >> 24 == 0xff; }))
      << "the bar never showed";

  for (int i = 0; i < ReloadBudget::kTries; ++i) {
    SCOPED_TRACE(i);
    for (const char* label : {"main", "indicator", "ask", "reminder"}) {
      eval(label, "window.__old = true;");
    }
    const pid_t killed = kill_web_process();
    ASSERT_NE(killed, 0);
    ASSERT_TRUE(spin_until([] { return pages_loaded_anew(); })) << "the pages did not load again";
    const std::vector<pid_t> now = web_processes();
    EXPECT_EQ(now.size(), 1u);
    EXPECT_TRUE(std::ranges::find(now, killed) == now.end());
    // The shown window starts over: the old process's picture is gone.
    if (i == 0) {
      EXPECT_TRUE(spin_until([&] { return Presented(w).at(50, 20) == 0; }, 5s))
          << std::hex << Presented(w).at(50, 20);
    }
  }

  // One end too many within the minute: the pages are given up, with one
  // line, and stay so while no window shows.
  for (const char* label : {"main", "indicator", "ask", "reminder"}) {
    ASSERT_TRUE(shell_->window(label)->hide());
    eval(label, "window.__old = true;");
  }
  ASSERT_NE(kill_web_process(), 0);
  ASSERT_TRUE(spin_until([] { return win("main")->page_dead() && win("ask")->page_dead(); }));
  spin_for(1500ms);
  EXPECT_TRUE(web_processes().empty());

  // A window shown within the minute stays blank only until the minute is
  // over: then its page loads, with no other window shown.
  budget_time.advance(58s);
  ASSERT_TRUE(shell_->window("reminder")->show());
  spin_for(1000ms);
  EXPECT_TRUE(win("reminder")->page_dead());
  EXPECT_TRUE(web_processes().empty());
  budget_time.advance(2s);
  EXPECT_TRUE(
      spin_until([] { return eval("reminder", "return window.__loaded;") == "\"module\""; }))
      << "the shown window's page did not load again";
  EXPECT_TRUE(pages_loaded_anew());
  ASSERT_TRUE(shell_->window("reminder")->hide());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Vokari: sidernes webproces stopper igen og igen; siderne indlæses igen, når et "
            "vindue vises, dog tidligst om 60 s\n");
}

// Last: closing a window that nobody keeps destroys it for good.
TEST_F(GtkShellTest, CloseRequestsGoToTheHandler) {
  gtk_window_close(GTK_WINDOW(win("main")->widget()));
  spin_for(100ms);
  ASSERT_NE(shell_->window("main"), nullptr) << "the handler cancelled this close";

  Window* reminder = shell_->window("reminder");
  gtk_window_close(GTK_WINDOW(win("reminder")->widget()));
  spin_for(100ms);
  EXPECT_EQ(shell_->window("reminder"), nullptr);
  EXPECT_FALSE(reminder->show());
  EXPECT_FALSE(reminder->outer_size());
  EXPECT_TRUE(shell_->emit_all("status", "{}"));

  std::lock_guard lock(recorded_.mutex);
  EXPECT_NE(std::find(recorded_.events.begin(), recorded_.events.end(), "main 0"),
            recorded_.events.end());
  EXPECT_NE(std::find(recorded_.events.begin(), recorded_.events.end(), "reminder 0"),
            recorded_.events.end());
}

}  // namespace
}  // namespace vokari::platform
