#include "platform/linux/gtk_shell.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <linux/close_range.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/diag.h"
#include "core/threads.h"
#include "platform/data_dir.h"
#include "platform/linux/bridge.h"
#include "platform/linux/clipboard_keeper.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/gtk_window.h"
#include "platform/linux/page_assets.h"
#include "platform/linux/pixbuf.h"
#include "platform/linux/status_item.h"
#include "platform/session.h"

namespace vokari::platform {

namespace {

// A paste under way may take 8 s to put the clipboard back, the store
// protocol waits up to 10 s for a clipboard manager, the keeper up to 5 s for
// its start.
constexpr auto kKeepClipboardWait = std::chrono::seconds(25);
// How often a copy that leaves to another looks whether its take has ended.
constexpr auto kLeaveLook = std::chrono::milliseconds(200);

// Answers one request of the page scheme from the embedded assets.
void serve_asset(WebKitURISchemeRequest* request, void* shell_ptr) {
  auto* shell = static_cast<GtkShell*>(shell_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> path = asset_path_of(uri == nullptr ? "" : uri);
  const Asset* asset = path ? find_asset(shell->config().assets, *path) : nullptr;
  Result<std::string> body = asset != nullptr ? brotli_decompress(asset->brotli)
                                              : Result<std::string>(std::string("Not Found"));
  bool found = asset != nullptr && body.has_value();
  if (asset != nullptr && !body) {
    diag::line("kan ikke udpakke " + *path + ": " + body.error().message());
    body = std::string("Not Found");
  }
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  g_object_unref(stream);
  g_bytes_unref(bytes);
  if (found) {
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, std::string(mime_type(*path)).c_str());
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", shell->config().csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// WebKit measures a web process by its anonymous private memory: about 20 MB
// here once the four pages have loaded and settled. Every take leaves garbage
// behind (each event is a script of its own in every view, twenty level
// events a second), and WebKit by default collects it only as far as its
// heuristics want and keeps the freed pages, since its limit is the machine's
// memory: 20 to 40 MB more after a few dozen takes. With a 48 MB limit it
// drops caches above 21.6 MB and, above 24 MB, also collects garbage, throws
// away compiled code and returns the freed memory, looking every 10 s; so
// after use the process comes back to its size after start-up.
WebKitMemoryPressureSettings* web_process_memory_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, 48);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.45);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(settings, 10.0);
  return settings;
}

}  // namespace

GtkShell::GtkShell(AppConfig config, OwnProcess own, InstanceClaim claim)
    : config_(std::move(config)), own_(std::move(own)), claim_(std::move(claim)) {
  for (const WindowDef& def : config_.windows) {
    auto window = std::make_unique<GtkViewWindow>(*this, def);
    window_order_.push_back(window.get());
    windows_.emplace(def.label, std::move(window));
  }
}

Result<std::unique_ptr<GtkShell>> GtkShell::create(AppConfig config, OwnProcess own,
                                                   InstanceClaim claim) {
  // Window placement, the key monitor and the paste keystroke all need X11.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    std::string message = "cannot open the X display";
    if (display != nullptr && *display != '\0') (message += ' ') += display;
    // Wayland with no XWayland: say what is missing, not just that X is.
    if (is_wayland_session()) {
      message += " (a Wayland session without XWayland: Vokari needs X11; log in to an X11 session)";
    }
    return fail(message);
  }
  if (!config.product_name.empty()) notify_init(config.product_name.c_str());
  watch_clipboard();
  std::unique_ptr<GtkShell> shell(
      new GtkShell(std::move(config), std::move(own), std::move(claim)));
  if (shell->config_.window_icon) {
    if (Result<GdkPixbuf*> icon = pixbuf_of(*shell->config_.window_icon)) {
      gtk_window_set_default_icon(*icon);
      g_object_unref(*icon);
    }
  }
  return shell;
}

GtkShell::~GtkShell() {
  if (revive_source_ != 0) g_source_remove(revive_source_);
  windows_.clear();
  if (settings_ != nullptr) g_object_unref(settings_);
  if (web_context_ != nullptr) g_object_unref(web_context_);
  if (loop_ != nullptr) g_main_loop_unref(static_cast<GMainLoop*>(loop_));
  icon_folder_.reset();
  if (icon_temp_) {
    std::error_code ec;
    std::filesystem::remove_all(*icon_temp_, ec);
  }
}

void GtkShell::create_windows() {
  // One context and one process for every view; nothing is written to disk.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitMemoryPressureSettings* memory = web_process_memory_settings();
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                  data, "memory-pressure-settings", memory,
                                                  nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(data);
  web_context_ = context;
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitSettings* settings = webkit_settings_new();
  settings_ = settings;
  g_object_set(settings, "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
               "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically",
               FALSE, "enable-back-forward-navigation-gestures", FALSE, nullptr);

  WebKitWebView* first = nullptr;
  for (GtkViewWindow* window : window_order_) {
    window->build(context, settings, first);
    if (first == nullptr) first = window->view();
  }
}

int GtkShell::run(Handlers handlers) {
  handlers_ = std::move(handlers);
  create_windows();
  if (handlers_.setup) {
    Result<void> ready = handlers_.setup();
    if (!ready) {
      diag::raw_line("Failed to setup app: " + ready.error().message());
      return 1;
    }
  }
  // Loaded once start-up has succeeded: a failed start starts no web process.
  for (GtkViewWindow* window : window_order_) window->load_page();
  claim_.serve(
      [this] {
        if (handlers_.reopen) handlers_.reopen();
      },
      [this] { leave_to_other(); });
  auto* loop = g_main_loop_new(nullptr, FALSE);
  loop_ = loop;
  g_unix_signal_add(SIGTERM, &GtkShell::signalled<SIGTERM>, this);
  g_unix_signal_add(SIGINT, &GtkShell::signalled<SIGINT>, this);
  g_unix_signal_add(SIGHUP, &GtkShell::signalled<SIGHUP>, this);
  g_main_loop_run(loop);
  keep_clipboard();
  return exit_code_.load();
}

Window* GtkShell::window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second->alive()) return nullptr;
  return it->second.get();
}

std::string GtkShell::emit_script(std::string_view event, std::string_view payload_json) {
  std::string name = dump(json(std::string(event)));
  return "window.__vokariEmit && window.__vokariEmit(" + name + ", " + std::string(payload_json) +
         ");";
}

Result<void> GtkShell::emit_all(std::string_view event, std::string_view payload_json) {
  if (!json::accept(payload_json)) return fail("the event payload is not JSON");
  std::string script = emit_script(event, payload_json);
  queue_.run_or_post([this, script] {
    for (GtkViewWindow* window : window_order_) window->evaluate(script);
  });
  return {};
}

Result<void> GtkShell::emit_to(std::string_view label, std::string_view event,
                               std::string_view payload_json) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("no window " + std::string(label));
  if (!json::accept(payload_json)) return fail("the event payload is not JSON");
  GtkViewWindow* window = it->second.get();
  std::string script = emit_script(event, payload_json);
  queue_.run_or_post([window, script] { window->evaluate(script); });
  return {};
}

Result<void> GtkShell::run_on_main(std::function<void()> work) {
  queue_.post(std::move(work));
  return {};
}

Result<std::filesystem::path> GtkShell::app_data_dir() {
  return xdg_data_dir(config_.identifier);
}

// Every window is built without a taskbar or pager entry already.
Result<void> GtkShell::set_accessory_policy() { return {}; }

Result<Image> GtkShell::decode_png(std::span<const uint8_t> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return fail("no PNG loader");
  GError* error = nullptr;
  bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error);
  // Closed in every case: a loader must be closed before it is dropped.
  bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  if (!written || !closed) {
    std::string message = error != nullptr ? error->message : "unreadable PNG";
    g_clear_error(&error);
    g_object_unref(loader);
    return fail("PNG: " + message);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr) {
    g_object_unref(loader);
    return fail("PNG: no image");
  }
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(loader);
  if (rgba == nullptr) return fail("PNG: cannot convert to RGBA");
  Image image;
  image.width = static_cast<uint32_t>(gdk_pixbuf_get_width(rgba));
  image.height = static_cast<uint32_t>(gdk_pixbuf_get_height(rgba));
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  image.rgba.reserve(size_t{image.width} * image.height * 4);
  for (uint32_t y = 0; y < image.height; ++y) {
    const guint8* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
    image.rgba.insert(image.rgba.end(), row, row + size_t{image.width} * 4);
  }
  g_object_unref(rgba);
  return image;
}

Result<std::unique_ptr<StatusItem>> GtkShell::create_status_item(StatusItemSpec spec) {
  if (!on_main_thread()) return fail("the status item is made on the main thread");
  return IndicatorStatusItem::create(*this, std::move(spec));
}

Result<const PrivateFolder*> GtkShell::icon_folder() {
  std::lock_guard lock(icon_folder_mutex_);
  if (icon_folder_) return &*icon_folder_;
  // Checked as the instance claim checks it: this user's own, closed to
  // others, no link followed.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && std::filesystem::path(runtime).is_absolute()) {
    auto folder = PrivateFolder::open(std::filesystem::path(runtime) / config_.identifier);
    auto icons = folder ? folder->folder("icons") : fail(std::move(folder.error()));
    if (icons) {
      icon_folder_ = std::move(*icons);
      return &*icon_folder_;
    }
    diag::line("menulinjens ikoner lægges i /tmp: " + icons.error().message());
  }
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "vokari-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail(std::string("cannot make a folder for the icons: ") + std::strerror(errno));
  }
  icon_temp_ = pattern;
  auto temp = PrivateFolder::open(pattern);
  if (!temp) return fail(std::move(temp.error()));
  icon_folder_ = std::move(*temp);
  return &*icon_folder_;
}

Result<void> GtkShell::notify(std::string_view title, std::string_view body) {
  // Showing talks to the notification server and may block: not on the main thread.
  threads::spawn([title = std::string(title), body = std::string(body)] {
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    notify_notification_show(n, nullptr);
    g_object_unref(n);
  });
  return {};
}

// Ended by the session or a terminal: leave as "Afslut" does. Once ending
// (handing over the clipboard may take seconds), a signal ends it at once.
template <int Signal>
int GtkShell::signalled(void* self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->ending_.load()) {
    std::fflush(nullptr);
    std::_Exit(128 + Signal);
  }
  shell->exit(0);
  return G_SOURCE_CONTINUE;
}

bool GtkShell::takes_keys() {
  // Looked at for the press itself: presses queued while this copy was
  // stopped may come before the change in its folder is read.
  if (!leaving_ && claim_.passed()) leave_to_other();
  return !leaving_;
}

void GtkShell::leave_to_other() {
  if (leaving_ || ending_.load()) return;
  leaving_ = true;
  diag::line("en anden Vokari startede, mens denne ikke svarede; denne lukker, så snart den er færdig");
  if (leave_when_idle(this) != G_SOURCE_REMOVE) {
    g_timeout_add(static_cast<guint>(kLeaveLook.count()), &GtkShell::leave_when_idle, this);
  }
}

int GtkShell::leave_when_idle(void* self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->ending_.load()) return G_SOURCE_REMOVE;
  if (!shell->claim_.passed()) {
    // The copy beside ended before this one did: this one is the one again.
    shell->leaving_ = false;
    diag::line("den Vokari, der startede ved siden af denne, er lukket; denne kører videre");
    shell->claim_.check();
    return G_SOURCE_REMOVE;
  }
  if (shell->handlers_.busy && shell->handlers_.busy()) return G_SOURCE_CONTINUE;
  // As "Afslut" does: what this copy has on the clipboard is handed on.
  shell->exit(0);
  return G_SOURCE_REMOVE;
}

void GtkShell::exit(int code) {
  // A start from now on waits until this process is gone and then runs.
  claim_.stop_answering();
  quitting_.store(true);
  ending_.store(true);
  exit_code_.store(code);
  queue_.post([this] {
    if (loop_ != nullptr) g_main_loop_quit(static_cast<GMainLoop*>(loop_));
  });
}

Result<void> GtkShell::restart() {
  if (own_.executable.empty() || own_.arguments.empty()) {
    return fail("genstart mislykkedes: programmets sti er ukendt");
  }
  // The end that began first wins: a quit or a restart under way stays what
  // it is, and its hand-over of the clipboard is not cut short.
  if (ending_.exchange(true)) return fail("genstart mislykkedes: programmet lukker");
  // A start from now on waits for the restarted program, which answers it.
  claim_.stop_answering();
  // What the program owns on the clipboard would die with this process; GTK
  // hands it on from the main thread (a clipboard manager may take seconds).
  // Beside the queue: what is queued, a paste finishing among it, still runs
  // while the hand-over runs the main loop.
  (void)queue_.call_beside<void>(
      [] {
        keep_clipboard();
        return Result<void>();
      },
      kKeepClipboardWait);
  // "Afslut" chosen meanwhile: the program ends, as the user asked.
  if (quitting_.load()) return fail("genstart mislykkedes: programmet lukker");
  // On the calling thread: exec replaces every thread of the process at once.
  std::vector<char*> argv;
  for (std::string& a : own_.arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  // The new process inherits this thread's signal mask, which must be empty.
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  // The new process gets none of this one's connections.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  // Except the claim to be the copy that runs: the new program holds it from
  // the first instant, so a start meanwhile neither runs nor finds nobody.
  claim_.keep_across_exec(true);
  ::execv(own_.executable.c_str(), argv.data());
  const int failure = errno;
  claim_.keep_across_exec(false);
  // The program goes on: its clipboard layer writes again.
  queue_.post(thaw_clipboard);
  ending_.store(false);
  // And it answers starts again, unless "Afslut" came meanwhile.
  queue_.post([this] {
    if (!ending_.load()) claim_.resume_answering();
  });
  return fail(std::string("genstart mislykkedes: ") + std::strerror(failure));
}

void GtkShell::handle_page_call(GtkViewWindow& from, std::string message_json,
                                std::function<void(std::string)> sink) {
  Result<PageCall> call = parse_page_call(message_json);
  if (!call) {
    sink(err_envelope(dump(json(call.error().message()))));
    return;
  }
  auto reply = std::make_shared<EnvelopeReply>(call->command, std::move(sink));
  if (call->command.starts_with(kShellOpPrefix)) {
    shell_operation(from, call->command, call->args, reply);
    return;
  }
  std::string command = call->command;
  Invocation invocation{std::move(call->command), std::move(call->args), from.label(), reply};
  bool handled = handlers_.invoke && handlers_.invoke(std::move(invocation));
  if (!handled) reply->reject(not_found_error(command));
}

void GtkShell::shell_operation(GtkViewWindow& from, const std::string& op, const json& args,
                               std::shared_ptr<Reply> reply) {
  Result<void> allowed =
      check_shell_permission(config_, from.label(), op, is_app_uri(from.current_uri()));
  if (!allowed) {
    reply->reject(dump(json(allowed.error().message())));
    return;
  }
  if (op == "plugin:window|start_dragging") {
    from.begin_drag();
    reply->resolve("null");
  } else if (op == "plugin:dialog|open") {
    auto options = args.find("options");
    from.open_file_dialog(options != args.end() ? *options : json::object(),
                          [reply](json answer) { reply->resolve(dump(answer)); });
  } else {
    reply->reject(not_found_error(op));
  }
}

bool GtkShell::handle_window_event(const std::string& label, WindowEvent event) {
  return handlers_.on_window_event && handlers_.on_window_event(label, event);
}

void GtkShell::page_process_ended() {
  if (revive_queued_) return;
  // All views share the process: each hears of its end in the same turn.
  revive_queued_ = true;
  queue_.post([this] {
    revive_queued_ = false;
    revive_pages();
  });
}

void GtkShell::revive_pages(const GtkViewWindow* showing) {
  if (std::ranges::none_of(window_order_, [](GtkViewWindow* w) { return w->page_dead(); })) {
    return;
  }
  const ReloadBudget::Clock::time_point now = reload_clock_->now();
  const ReloadBudget::Verdict verdict = reload_budget_.ask(now);
  if (verdict == ReloadBudget::Verdict::Reload) {
    for (GtkViewWindow* window : window_order_) {
      if (window->page_dead()) window->reload_page();
    }
    return;
  }
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(reload_budget_.next_allowed() - now);
  if (verdict == ReloadBudget::Verdict::GiveUp) {
    diag::line("sidernes webproces stopper igen og igen; siderne indlæses igen, når et vindue "
               "vises, dog tidligst om " +
               std::to_string(std::chrono::ceil<std::chrono::seconds>(wait).count()) + " s");
  }
  // A window that shows its page blank gets it back once the budget allows:
  // at each refusal, as the budget's clock says then.
  const bool blank_shown = std::ranges::any_of(window_order_, [&](GtkViewWindow* w) {
    return w->page_dead() && (w == showing || w->shown());
  });
  if (!blank_shown) return;
  if (revive_source_ != 0) g_source_remove(revive_source_);
  revive_source_ = g_timeout_add(static_cast<guint>(std::max<int64_t>(wait.count(), 1)),
                                 &GtkShell::revive_due, this);
}

int GtkShell::revive_due(void* self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  self->revive_source_ = 0;
  self->revive_pages();
  return G_SOURCE_REMOVE;
}

}  // namespace vokari::platform
