/*
 * Each GtkViewWindow wraps one GTK toplevel holding a WebKit view: the shell builds it, loads its
 * page, and routes the page's messages, the end of its web process and its close and focus events
 * back through GtkShell. Calls from any thread go through fire() or the main queue's call(), so
 * GTK is touched only on the main thread, and the window's liveness is checked again once the work
 * runs. A transparent window pins its view inside a layout and never lets WebKit paint it
 * directly. Each invalidation samples WebKit's drawing into the live_ picture, one column wider,
 * and FrameGate decides when live_ is copied to the shown_ picture that is painted and handed to
 * the WindowShape, and when the view's width flips.
 */
#include "platform/linux/gtk_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/linux/gtk_shell.h"
#include "platform/linux/page_assets.h"
#include "platform/linux/window_shape.h"
#include "platform/linux/x11_monitors.h"

namespace vokari::platform {

namespace {

// GDK gives the work area in logical pixels; it is scaled to device pixels, so a 1920x1053 area at
// 0,27 on a scale-2 monitor becomes 3840x2106 at 0,54.
Monitor to_monitor(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  return Monitor{area.x * scale, area.y * scale, static_cast<uint32_t>(area.width * scale),
                 static_cast<uint32_t>(area.height * scale), static_cast<double>(scale)};
}

// The RandR path: the area is already in device pixels, and a negative width or height is clamped
// to 0 before the unsigned cast; the scale is the window's, not the monitor's.
Monitor to_monitor(const ScreenMonitor& monitor, GdkDisplay* display, int scale) {
  const PixelRect area = work_area_of(monitor, read_desktop_work_area(display));
  return Monitor{area.x, area.y, static_cast<uint32_t>(std::max(0, area.width)),
                 static_cast<uint32_t>(std::max(0, area.height)), static_cast<double>(scale)};
}

// GTK's monitors, for servers without RandR 1.5.
GdkMonitor* gdk_primary_monitor(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // X servers without a primary output: the first monitor stands in.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  return monitor;
}

// "*.mp3" matching "a.MP3" as well: GTK's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  // Each ASCII letter becomes a bracket of both cases, while digits and other bytes stay as they
  // are, so "mp3" gives "*.[mM][pP]3".
  std::string pattern = "*.";
  for (char c : extension) {
    char lower = static_cast<char>(g_ascii_tolower(c));
    char upper = static_cast<char>(g_ascii_toupper(c));
    if (lower == upper) {
      pattern.push_back(c);
    } else {
      pattern += {'[', lower, upper, ']'};
    }
  }
  return pattern;
}

// The buffer is in device pixels but the device scale lets drawing use logical coordinates:
// 300x100 at scale 2 is a 600x200 buffer. The caller owns the surface.
cairo_surface_t* picture(int width, int height, int scale) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
  cairo_surface_set_device_scale(surface, scale, scale);
  return surface;
}

// Whether the first `width` x `height` device pixels of two pictures agree.
bool same_pixels(cairo_surface_t* a, cairo_surface_t* b, int width, int height) {
  // Flushed so that drawing still pending is in the data before it is read.
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  const unsigned char* pa = cairo_image_surface_get_data(a);
  const unsigned char* pb = cairo_image_surface_get_data(b);
  ptrdiff_t sa = cairo_image_surface_get_stride(a);
  ptrdiff_t sb = cairo_image_surface_get_stride(b);
  // Compared row by row, since the two strides may differ (live_ is one logical column wider than
  // shown_); ARGB32 is 4 bytes a pixel.
  for (ptrdiff_t y = 0; y < height; ++y) {
    if (std::memcmp(pa + y * sa, pb + y * sb, static_cast<size_t>(width) * 4) != 0) return false;
  }
  return true;
}

// Only a JSON true counts: a missing key, a string "true" or the number 1 all give false.
bool flag(const json& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Nothing is made here: build() creates the widgets, and until it ends alive_ stays false, so
// fire() refuses every operation.
GtkViewWindow::GtkViewWindow(GtkShell& shell, WindowDef def) : shell_(shell), def_(std::move(def)) {}

GtkViewWindow::~GtkViewWindow() {
  // screen_ outlives the window, so its handler must go, or a later compositing change would reach
  // a destroyed object.
  if (composited_handler_ != 0) {
    g_signal_handler_disconnect(screen_, composited_handler_);
  }
  // Destroying the widget runs on_destroy, which clears shape_, window_ and view_.
  if (window_ != nullptr) gtk_widget_destroy(window_);
  release_pictures();
}

// alive() is checked on the caller's thread to give an error, and again when the work runs, since
// the window may be destroyed between; the work is then dropped while the caller has already had
// success.
Result<void> GtkViewWindow::fire(std::function<void(GtkViewWindow&)> op) {
  if (!alive()) return fail("window " + def_.label + " is closed");
  shell_.queue().run_or_post([this, op = std::move(op)] {
    if (alive()) op(*this);
  });
  return {};
}

void GtkViewWindow::build(WebKitWebContext* context, WebKitSettings* settings,
                          WebKitWebView* related) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, def_.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(def_.width), static_cast<int>(def_.height));
  if (!def_.resizable) {
    // A fixed window takes its size from its request, not its default size.
    gtk_widget_set_size_request(window_, static_cast<int>(def_.width),
                                static_cast<int>(def_.height));
  }
  if (def_.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(def_.min_size->width);
    geometry.min_height = static_cast<int>(def_.min_size->height);
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(win, def_.resizable);
  gtk_window_set_decorated(win, def_.decorations);
  if (def_.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  above_ = def_.always_on_top;
  gtk_window_set_keep_above(win, above_);
  // No window has a taskbar entry: the status item is the program's presence.
  gtk_window_set_skip_taskbar_hint(win, TRUE);
  gtk_window_set_skip_pager_hint(win, TRUE);
  gtk_window_set_focus_on_map(win, def_.focused);

  // Page messages to the "vokari" handler arrive in on_message with a reply object, so each page
  // call can be answered later.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "vokari",
                                                                          nullptr);
  g_signal_connect(content, "script-message-with-reply-received::vokari",
                   G_CALLBACK(&GtkViewWindow::on_message), this);
  GObject* view = nullptr;
  // The first view carries the context; every later one is related to it and so shares its web
  // process.
  if (related == nullptr) {
    view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                 settings, "user-content-manager", content, nullptr));
  } else {
    // One web process for every view.
    view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                 settings, "user-content-manager", content, nullptr));
  }
  // The view has been given the manager; this reference is not needed any more.
  g_object_unref(content);
  view_ = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkViewWindow::on_decide_policy), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&GtkViewWindow::on_script_dialog), this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(&GtkViewWindow::on_process_terminated), this);
  // page_width_ is set only through fit_view, which only this path calls, so page_width_ > 0
  // elsewhere means the window is transparent.
  if (def_.transparent) {
    // A layout lets the view be wider than the window without the window
    // growing.
    GtkWidget* layout = gtk_layout_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(window_), layout);
    gtk_layout_put(GTK_LAYOUT(layout), GTK_WIDGET(view_), 0, 0);
    gtk_widget_show(layout);
    g_signal_connect(layout, "size-allocate", G_CALLBACK(&GtkViewWindow::on_layout_allocate),
                     this);
    g_signal_connect(view_, "draw", G_CALLBACK(&GtkViewWindow::on_view_draw), this);
    g_signal_connect_after(view_, "realize", G_CALLBACK(&GtkViewWindow::on_view_realize), this);
    // Pinned at once to the defined size, so the style sheet and the frame gate exist before the
    // first allocation.
    fit_view(static_cast<int>(def_.width), static_cast<int>(def_.height));
  } else {
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  }
  gtk_widget_show(GTK_WIDGET(view_));

  // Before realization, the only time an RGBA visual can still be chosen.
  if (def_.transparent) make_transparent();
  g_signal_connect(window_, "draw", G_CALLBACK(&GtkViewWindow::on_draw), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkViewWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkViewWindow::on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkViewWindow::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkViewWindow::on_focus_out), this);
  // Realised at once, so that monitor and size queries answer while hidden.
  gtk_widget_realize(window_);
  // The settings window's page is opaque; the overlays' pages are mostly clear.
  if (def_.transparent && !def_.decorations) {
    // Only undecorated transparent windows get a shape; compositing changes and painted frames are
    // fed to it.
    shape_ = std::make_unique<WindowShape>(gtk_widget_get_window(window_));
    screen_ = gtk_widget_get_screen(window_);
    composited_handler_ =
        g_signal_connect(screen_, "composited-changed",
                         G_CALLBACK(&GtkViewWindow::on_composited_changed), this);
    g_signal_connect(gtk_widget_get_frame_clock(window_), "after-paint",
                     G_CALLBACK(&GtkViewWindow::on_after_paint), this);
  }
  if (!def_.shadow) {
    // X11 compositors that draw shadows (compton, picom) leave this window out.
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // A format-32 property is read from long-sized items, so the single 0 is a gulong.
    gulong none = 0;
    gdk_property_change(gdk, gdk_atom_intern_static_string("_COMPTON_SHADOW"),
                        gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(&none), 1);
  }
  // Set last: an operation fired during build is refused, not run on half-made widgets.
  alive_.store(true);
}

void GtkViewWindow::load_page() {
  if (view_ != nullptr) webkit_web_view_load_uri(view_, page_uri(def_.page).c_str());
}

// page_dead_ is cleared first, so revive_pages does not reload this view again. Only transparent
// windows hold pictures and a gate to restart.
void GtkViewWindow::reload_page() {
  page_dead_ = false;
  if (view_ == nullptr) return;
  if (page_width_ > 0) {
    // The last picture of the old process is void.
    release_pictures();
    apply(gate_.restart(FrameGate::Clock::now()));
  }
  load_page();
}

void GtkViewWindow::on_process_terminated(WebKitWebView*, int reason, void* self_ptr) {
  // Ended on purpose: nothing to bring back.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* self = static_cast<GtkViewWindow*>(self_ptr);
  self->page_dead_ = true;
  self->shell_.page_process_ended();
}

void GtkViewWindow::on_composited_changed(void*, void* self_ptr) {
  auto* self = static_cast<GtkViewWindow*>(self_ptr);
  // shown_ may be null here, after a release or before the first sample.
  if (self->shape_) self->shape_->compositing_changed(self->shown_);
}

void GtkViewWindow::on_after_paint(void*, void* self_ptr) {
  auto* self = static_cast<GtkViewWindow*>(self_ptr);
  // The exchange resets the flag, so the shape hears once per frame, and only for frames in which
  // the view drew.
  if (self->shape_ && std::exchange(self->view_painted_, false)) self->shape_->painted();
}

// GTK cannot change the visual of a realized widget, so on a realized window only paintability and
// the view's background change.
void GtkViewWindow::make_transparent() {
  if (!gtk_widget_get_realized(window_)) {
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_));
    if (visual != nullptr) gtk_widget_set_visual(window_, visual);
  }
  gtk_widget_set_app_paintable(window_, TRUE);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, &clear);
}

// The SOURCE operator replaces alpha too, clearing the window to fully transparent; FALSE lets the
// children draw over it.
int GtkViewWindow::on_draw(GtkWidget* widget, void* cr_ptr, void*) {
  if (gtk_widget_get_app_paintable(widget)) {
    auto* cr = static_cast<cairo_t*>(cr_ptr);
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  return FALSE;
}

void GtkViewWindow::fit_view(int width, int height) {
  // Zero sizes and repeats are ignored, so allocations of the same size do not restart the gate.
  if (width <= 0 || height <= 0 || (width == page_width_ && height == page_height_)) return;
  page_width_ = width;
  page_height_ = height;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  // The pinning sheet replaces the old one rather than adding to it.
  webkit_user_content_manager_remove_all_style_sheets(content);
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
      pin_css(width, height).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);
  // The old pictures have the old size; the gate starts again for the new one.
  release_pictures();
  apply(gate_.restart(FrameGate::Clock::now()));
}

void GtkViewWindow::apply(FrameGate::Step step) {
  // SOURCE copies live_ over shown_; shown_ is page_width_ wide, so live_'s extra column is cut
  // off.
  if (step.take && live_ != nullptr) {
    cairo_t* cr = cairo_create(shown_);
    cairo_set_source_surface(cr, live_, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    // The change may have covered only part of the view.
    gtk_widget_queue_draw(GTK_WIDGET(view_));
    if (shape_) shape_->picture_changed(shown_);
  }
  if (step.flip) {
    wide_ = !wide_;
    // The view's request alternates between one and two pixels over the page width: a page of 300
    // asks for 301, then 302.
    gtk_widget_set_size_request(GTK_WIDGET(view_), page_width_ + (wide_ ? 2 : 1), page_height_);
  }
}

void GtkViewWindow::release_pictures() {
  if (live_ != nullptr) cairo_surface_destroy(live_);
  if (shown_ != nullptr) cairo_surface_destroy(shown_);
  live_ = nullptr;
  shown_ = nullptr;
  // A scale of 0 makes the next sample() create both pictures anew.
  picture_scale_ = 0;
  if (shape_) shape_->picture_changed(nullptr);
}

void GtkViewWindow::sample() {
  // sampling_ prevents a nested sample while WebKit's draw runs within this one.
  if (sampling_ || view_ == nullptr || page_width_ <= 0) return;
  sampling_ = true;
  GtkWidget* widget = GTK_WIDGET(view_);
  int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  // Pictures are made lazily and again whenever the view's scale changes, since their buffers are
  // in device pixels.
  if (scale != picture_scale_) {
    release_pictures();
    live_ = picture(page_width_ + 1, page_height_, scale);
    shown_ = picture(page_width_, page_height_, scale);
    picture_scale_ = scale;
  }
  // WebKit's picture as its own draw paints it, with the marker column.
  cairo_t* cr = cairo_create(live_);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  // The class's draw method, not the "draw" signal: on_view_draw is not reentered, and WebKit
  // paints into live_.
  GTK_WIDGET_GET_CLASS(widget)->draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(live_);
  uint32_t marker = 0;
  // The first pixel of row 0 just past the page: a page 300 wide at scale 2 reads bytes 2400 to
  // 2403.
  std::memcpy(&marker,
              cairo_image_surface_get_data(live_) + static_cast<ptrdiff_t>(page_width_) * scale * 4,
              sizeof marker);
  // Only the page area is compared, so a change in the marker column alone does not count as a
  // change.
  bool changed = !same_pixels(live_, shown_, page_width_ * scale, page_height_ * scale);
  apply(gate_.on_picture(classify_marker(marker, wide_), changed, FrameGate::Clock::now()));
  sampling_ = false;
}

void GtkViewWindow::on_view_realize(GtkWidget* widget, void* self_ptr) {
  // The invalidate handler below captures nothing, so it must find its window from the widget's
  // data.
  g_object_set_data(G_OBJECT(widget), "vokari-window", self_ptr);
  // Runs within each invalidation: right after WebKit has taken an update
  // into its buffer, before the next one.
  gdk_window_set_invalidate_handler(
      gtk_widget_get_window(widget), +[](GdkWindow* gdk, cairo_region_t*) {
        void* owner = nullptr;
        gdk_window_get_user_data(gdk, &owner);
        // A GdkWindow's user data is the widget that owns it; without one there is no window to
        // sample.
        if (owner == nullptr) return;
        void* self = g_object_get_data(G_OBJECT(owner), "vokari-window");
        if (self != nullptr) static_cast<GtkViewWindow*>(self)->sample();
      });
}

int GtkViewWindow::on_view_draw(GtkWidget*, void* cr_ptr, void* self_ptr) {
  auto* self = static_cast<GtkViewWindow*>(self_ptr);
  auto* cr = static_cast<cairo_t*>(cr_ptr);
  // After a release there is no picture, so one is taken before painting.
  if (self->shown_ == nullptr) self->sample();
  if (self->shown_ != nullptr) {
    cairo_save(cr);
    cairo_set_source_surface(cr, self->shown_, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  self->view_painted_ = true;
  // TRUE stops further handling, so only shown_ reaches the screen, never WebKit's own painting.
  return TRUE;
}

void GtkViewWindow::on_layout_allocate(GtkWidget*, void* allocation_ptr, void* self_ptr) {
  auto* allocation = static_cast<GtkAllocation*>(allocation_ptr);
  // The layout's allocation is the window's content size, which fit_view pins the page to.
  static_cast<GtkViewWindow*>(self_ptr)->fit_view(allocation->width, allocation->height);
}

void GtkViewWindow::on_destroy(GtkWidget*, void* self_ptr) {
  auto* self = static_cast<GtkViewWindow*>(self_ptr);
  // Its window goes with the widget.
  self->shape_.reset();
  self->alive_.store(false);
  // Nulled so that later calls see a destroyed window: load_page, evaluate and current_uri do
  // nothing.
  self->window_ = nullptr;
  self->view_ = nullptr;
}

int GtkViewWindow::on_delete(GtkWidget*, void*, void* self_ptr) {
  auto* self = static_cast<GtkViewWindow*>(self_ptr);
  // true cancels the close; otherwise the window is destroyed for good.
  return self->shell_.handle_window_event(self->def_.label, WindowEvent::CloseRequested) ? TRUE
                                                                                       : FALSE;
}

int GtkViewWindow::on_focus_in(GtkWidget*, void*, void* self_ptr) {
  auto* self = static_cast<GtkViewWindow*>(self_ptr);
  // FALSE in both focus handlers lets GTK's own handling go on.
  self->shell_.handle_window_event(self->def_.label, WindowEvent::Focused);
  return FALSE;
}

int GtkViewWindow::on_focus_out(GtkWidget*, void*, void* self_ptr) {
  auto* self = static_cast<GtkViewWindow*>(self_ptr);
  self->shell_.handle_window_event(self->def_.label, WindowEvent::Unfocused);
  return FALSE;
}

int GtkViewWindow::on_decide_policy(WebKitWebView*, void* decision_ptr, int type, void*) {
  auto* decision = static_cast<WebKitPolicyDecision*>(decision_ptr);
  switch (static_cast<WebKitPolicyDecisionType>(type)) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Only app URIs may load in a view; any other navigation is dropped.
      if (uri != nullptr && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    // Other decisions, such as responses, keep WebKit's default handling.
    default:
      return FALSE;
  }
}

int GtkViewWindow::on_script_dialog(WebKitWebView*, void* dialog_ptr, void* self_ptr) {
  auto* self = static_cast<GtkViewWindow*>(self_ptr);
  auto* script = static_cast<WebKitScriptDialog*>(dialog_ptr);
  // Alerts and prompts keep WebKit's own dialog; only confirmations get a GTK one.
  if (webkit_script_dialog_get_dialog_type(script) != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  // WebKit's own dialog is drawn inside the view: assistive technologies do
  // not reach it while the page waits for the answer, and its title is the
  // page's address. A confirmation is a modal dialog of the window instead.
  auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* box =
      gtk_message_dialog_new(GTK_WINDOW(self->window_), flags, GTK_MESSAGE_QUESTION,
                             GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(script));
  gtk_window_set_title(GTK_WINDOW(box), self->def_.title.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(box), "Annuller", GTK_RESPONSE_CANCEL, "OK", GTK_RESPONSE_OK,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  // The dialog outlives this signal; the box's destroy handler drops this reference.
  webkit_script_dialog_ref(script);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, int response, void* p) {
                     // The answer is set before the box is destroyed, so the close in the destroy
                     // handler returns it to the page.
                     webkit_script_dialog_confirm_set_confirmed(
                         static_cast<WebKitScriptDialog*>(p), response == GTK_RESPONSE_OK);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   script);
  // Also when the window goes first: the page must not wait for ever.
  g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget*, void* p) {
                     auto* script = static_cast<WebKitScriptDialog*>(p);
                     webkit_script_dialog_close(script);
                     webkit_script_dialog_unref(script);
                   }),
                   script);
  gtk_widget_show(box);
  return TRUE;
}

int GtkViewWindow::on_message(void*, void* value_ptr, void* reply_ptr, void* self_ptr) {
  auto* self = static_cast<GtkViewWindow*>(self_ptr);
  auto* value = static_cast<JSCValue*>(value_ptr);
  auto* reply = static_cast<WebKitScriptMessageReply*>(reply_ptr);
  std::string message;
  // A message that is not an object reaches the shell as an empty string.
  if (jsc_value_is_object(value)) {
    char* text = jsc_value_to_json(value, 0);
    if (text != nullptr) message = text;
    g_free(text);
  }
  // The sink may run later on another thread, so the reply and the context are kept alive until
  // its posted work ends and releases both.
  webkit_script_message_reply_ref(reply);
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  GtkShell* shell = &self->shell_;
  // The page's promise always resolves, with the envelope text; JavaScript
  // values are touched on the main thread only.
  auto sink = [shell, reply, context](std::string envelope) {
    shell->queue().run_or_post([reply, context, envelope = std::move(envelope)] {
      JSCValue* answer = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  };
  self->shell_.handle_page_call(*self, std::move(message), std::move(sink));
  // TRUE: the reply is answered through the sink, later or at once.
  return TRUE;
}

std::string GtkViewWindow::current_uri() const {
  if (view_ == nullptr) return {};
  const char* uri = webkit_web_view_get_uri(view_);
  return uri == nullptr ? std::string() : std::string(uri);
}

void GtkViewWindow::evaluate(const std::string& script) {
  // Fire and forget: no callback, and the script's result is dropped.
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool GtkViewWindow::shown() const {
  return window_ != nullptr && gtk_widget_get_visible(window_);
}

int GtkViewWindow::scale() const {
  // At least 1, and 1 after the window is destroyed, so callers can divide by it.
  return window_ == nullptr ? 1 : std::max(1, gtk_widget_get_scale_factor(window_));
}

Result<void> GtkViewWindow::show() {
  return fire([](GtkViewWindow& w) {
    // From now on current_monitor uses the window's real position.
    w.shown_once_ = true;
    // Pages given up on after their process kept ending come back when wanted.
    w.shell_.revive_pages(&w);
    // Only a transparent window that is hidden now: a show of a visible window keeps its picture.
    if (w.page_width_ > 0 && !gtk_widget_get_visible(w.window_)) {
      // The picture of the last showing is void; WebKit may still hold it.
      w.release_pictures();
      w.apply(w.gate_.restart(FrameGate::Clock::now()));
    }
    gtk_widget_show(w.window_);
    if (w.sticky_) gtk_window_stick(GTK_WINDOW(w.window_));
    if (w.above_) gtk_window_set_keep_above(GTK_WINDOW(w.window_), TRUE);
  });
}

Result<void> GtkViewWindow::hide() {
  return fire([](GtkViewWindow& w) {
    gtk_widget_hide(w.window_);
    // Pictures are dropped while hidden and sampled anew on the next draw.
    w.release_pictures();
  });
}

Result<void> GtkViewWindow::set_focus() {
  return fire([](GtkViewWindow& w) {
    GdkWindow* gdk = gtk_widget_get_window(w.window_);
    // The X server's time lets the window manager honour the activation; other backends fall back
    // to GDK_CURRENT_TIME.
    guint32 time = gdk != nullptr && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk)
                                                             : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(w.window_), time);
  });
}

Result<void> GtkViewWindow::set_always_on_top(bool on) {
  return fire([on](GtkViewWindow& w) {
    w.above_ = on;
    gtk_window_set_keep_above(GTK_WINDOW(w.window_), on);
  });
}

Result<void> GtkViewWindow::set_visible_on_all_workspaces(bool on) {
  return fire([on](GtkViewWindow& w) {
    w.sticky_ = on;
    if (on) {
      gtk_window_stick(GTK_WINDOW(w.window_));
    } else {
      gtk_window_unstick(GTK_WINDOW(w.window_));
    }
  });
}

Result<void> GtkViewWindow::set_ignore_cursor_events(bool ignore) {
  return fire([ignore](GtkViewWindow& w) {
    if (ignore) {
      // An empty input shape lets every pointer event through.
      cairo_region_t* none = cairo_region_create();
      gtk_widget_input_shape_combine_region(w.window_, none);
      cairo_region_destroy(none);
    } else {
      gtk_widget_input_shape_combine_region(w.window_, nullptr);
    }
  });
}

Result<void> GtkViewWindow::set_position(int32_t x, int32_t y) {
  return fire([x, y](GtkViewWindow& w) {
    // GTK places in logical pixels.
    int s = w.scale();
    // floor, not integer division: x = -3 at scale 2 gives -2, where division would give -1.
    gtk_window_move(GTK_WINDOW(w.window_), static_cast<int>(std::floor(double(x) / s)),
                    static_cast<int>(std::floor(double(y) / s)));
  });
}

Result<Size> GtkViewWindow::outer_size() {
  // Runs on the main thread and waits for its result.
  return shell_.queue().call<Size>([this]() -> Result<Size> {
    if (!alive()) return fail("window " + def_.label + " is closed");
    int s = scale();
    int width = 0;
    int height = 0;
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // Mapped, the frame extents include the decorations; otherwise only the content size is known.
    // Either is scaled to device pixels.
    if (gdk != nullptr && gtk_widget_get_mapped(window_)) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      width = frame.width;
      height = frame.height;
    } else {
      gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    }
    return Size{static_cast<uint32_t>(std::max(0, width * s)),
                static_cast<uint32_t>(std::max(0, height * s))};
  });
}

Result<std::optional<Monitor>> GtkViewWindow::current_monitor() {
  return shell_.queue().call<std::optional<Monitor>>(
      [this]() -> Result<std::optional<Monitor>> {
        if (!alive()) return fail("window " + def_.label + " is closed");
        GdkWindow* gdk = gtk_widget_get_window(window_);
        if (gdk == nullptr) return std::optional<Monitor>();
        // Where a window is realized says nothing before it first shows.
        if (!shown_once_) return primary_monitor();
        GdkDisplay* display = gdk_window_get_display(gdk);
        const std::vector<ScreenMonitor> monitors = read_monitors(display);
        if (!monitors.empty()) {
          GdkRectangle frame{};
          gdk_window_get_frame_extents(gdk, &frame);
          const int s = scale();
          const PixelRect at{frame.x * s, frame.y * s, frame.width * s, frame.height * s};
          // RandR monitors are matched by the frame's device rectangle; no match gives no monitor,
          // not the primary.
          const std::optional<size_t> i = monitor_of(monitors, at);
          if (!i) return std::optional<Monitor>();
          return std::optional<Monitor>(to_monitor(monitors[*i], display, s));
        }
        // Servers without RandR monitors fall back to GDK's monitor for the window.
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
        if (monitor == nullptr) return std::optional<Monitor>();
        return std::optional<Monitor>(to_monitor(monitor));
      });
}

Result<std::optional<Monitor>> GtkViewWindow::primary_monitor() {
  return shell_.queue().call<std::optional<Monitor>>(
      [this]() -> Result<std::optional<Monitor>> {
        if (!alive()) return fail("window " + def_.label + " is closed");
        GdkDisplay* display = gtk_widget_get_display(window_);
        const std::vector<ScreenMonitor> monitors = read_monitors(display);
        if (!monitors.empty()) {
          // primary_of is dereferenced only when there are monitors.
          const Monitor primary = to_monitor(monitors[*primary_of(monitors)], display, scale());
          return std::optional<Monitor>(primary);
        }
        GdkMonitor* monitor = gdk_primary_monitor(display);
        if (monitor == nullptr) return std::optional<Monitor>();
        return std::optional<Monitor>(to_monitor(monitor));
      });
}

Result<void> GtkViewWindow::apply_sidebar_background() {
  return shell_.queue().call<void>([this]() -> Result<void> {
    if (!alive()) return fail("window " + def_.label + " is closed");
    make_transparent();
    // Succeeds only if the RGBA visual was chosen before realization, as build() does for
    // transparent windows.
    if (gtk_widget_get_visual(window_) !=
        gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      return fail("the screen offers no transparent visual");
    }
    return {};
  });
}

void GtkViewWindow::begin_drag() {
  if (window_ == nullptr) return;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk == nullptr) return;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
  if (pointer == nullptr) return;
  int root_x = 0;
  int root_y = 0;
  // The pointer's root position is where the window manager starts the move.
  gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &mask);
  // The first held button of 1 to 3 drives the drag.
  int button = (mask & GDK_BUTTON1_MASK)   ? 1
               : (mask & GDK_BUTTON2_MASK) ? 2
               : (mask & GDK_BUTTON3_MASK) ? 3
                                           : 0;
  // With no button down there is nothing that would end the drag.
  if (button == 0) return;
  gdk_window_begin_move_drag_for_device(gdk, pointer, button, root_x, root_y, GDK_CURRENT_TIME);
}

void GtkViewWindow::open_file_dialog(const json& options_in, std::function<void(json)> done) {
  // Options that are not an object count as none.
  const json options = options_in.is_object() ? options_in : json::object();
  bool multiple = flag(options, "multiple");
  bool directory = flag(options, "directory");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      directory ? "Vælg mappe" : "Vælg fil", GTK_WINDOW(window_),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  auto filters = options.find("filters");
  // Filters are ignored when choosing a folder; an extension "*" matches every file.
  if (!directory && filters != options.end() && filters->is_array()) {
    for (const json& f : *filters) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      auto name = f.find("name");
      if (name != f.end() && name->is_string()) {
        gtk_file_filter_set_name(filter, name->get<std::string>().c_str());
      }
      auto extensions = f.find("extensions");
      if (extensions != f.end() && extensions->is_array()) {
        for (const json& e : *extensions) {
          if (!e.is_string()) continue;
          std::string ext = e.get<std::string>();
          gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : any_case_pattern(ext).c_str());
        }
      }
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }

  struct Pending {
    std::function<void(json)> done;
    bool multiple;
  };
  // Kept on the heap for the response, which frees it along with the dialog.
  auto* pending = new Pending{std::move(done), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, void* p) {
                     auto* pending = static_cast<Pending*>(p);
                     json answer = nullptr;
                     // Escape and the window's close answer other codes: all are a cancel.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // URIs, not file names: only escaped does a name that is
                       // not UTF-8 go through the page's JSON unchanged.
                       GSList* files = gtk_file_chooser_get_uris(GTK_FILE_CHOOSER(d));
                       json paths = json::array();
                       for (GSList* it = files; it != nullptr; it = it->next) {
                         paths.push_back(static_cast<char*>(it->data));
                       }
                       g_slist_free_full(files, g_free);
                       // With multiple the answer is an array of URIs, otherwise the first URI
                       // alone; a cancel, or an accept with no file, answers null.
                       if (pending->multiple) {
                         answer = std::move(paths);
                       } else if (!paths.empty()) {
                         answer = paths.front();
                       }
                     }
                     pending->done(std::move(answer));
                     delete pending;
                     g_object_unref(d);
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace vokari::platform
