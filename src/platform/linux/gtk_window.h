#pragma once
// One window of the manifest: a GtkWindow holding one WebKitWebView. The
// object lives as long as the shell; its widgets exist from the shell's
// start until the window is closed.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/json.h"
#include "platform/app_config.h"
#include "platform/linux/frame_gate.h"
#include "platform/linux/window_shape.h"
#include "platform/shell.h"

typedef struct _cairo_surface cairo_surface_t;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;

namespace vokari::platform {

class GtkShell;

class GtkViewWindow : public Window {
 public:
  GtkViewWindow(GtkShell& shell, WindowDef def);
  ~GtkViewWindow() override;

  const std::string& label() const override { return def_.label; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> set_always_on_top(bool on) override;
  Result<void> set_visible_on_all_workspaces(bool on) override;
  Result<void> set_ignore_cursor_events(bool ignore) override;
  Result<void> set_position(int32_t x, int32_t y) override;
  Result<Size> outer_size() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<void> apply_sidebar_background() override;

  // Whether the widgets exist (built and not closed).
  bool alive() const { return alive_.load(); }
  // Whether the view's web process ended and its page is not loaded again yet.
  bool page_dead() const { return page_dead_; }
  // Whether the window is shown (main thread).
  bool shown() const;

  // Main thread. Creates the window and its view; the first view is given the
  // context, every later one shares the process of `related`.
  void build(WebKitWebContext* context, WebKitSettings* settings, WebKitWebView* related);
  void load_page();
  // Loads the page again after its web process ended; what was shown is void.
  void reload_page();
  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return window_; }
  // The URI the view shows now ("" when none).
  std::string current_uri() const;
  void evaluate(const std::string& script);
  // Starts a move drag with the pointer's current position and button.
  void begin_drag();
  // The file-open dialog; `done` gets the chosen path(s) or null.
  void open_file_dialog(const json& options, std::function<void(json)> done);

 private:
  // Runs a fire-and-forget operation on the main thread.
  Result<void> fire(std::function<void(GtkViewWindow&)> op);
  void make_transparent();
  static void on_composited_changed(void* screen, void* self);
  static void on_after_paint(void* clock, void* self);
  static void on_process_terminated(WebKitWebView* view, int reason, void* self);
  int scale() const;
  static void on_destroy(GtkWidget* widget, void* self);
  static int on_delete(GtkWidget* widget, void* event, void* self);
  static int on_focus_in(GtkWidget* widget, void* event, void* self);
  static int on_focus_out(GtkWidget* widget, void* event, void* self);
  static int on_draw(GtkWidget* widget, void* cr, void* self);
  // Transparent views show only pictures painted into a clear buffer (see
  // frame_gate.h).
  static int on_view_draw(GtkWidget* widget, void* cr, void* self);
  static void on_view_realize(GtkWidget* widget, void* self);
  static void on_layout_allocate(GtkWidget* widget, void* allocation, void* self);
  void fit_view(int width, int height);
  // Looks at WebKit's picture right after it changed.
  void sample();
  void apply(FrameGate::Step step);
  void release_pictures();
  static int on_decide_policy(WebKitWebView* view, void* decision, int type, void* self);
  static int on_message(void* manager, void* value, void* reply, void* self);
  // confirm() as a modal dialog of the window.
  static int on_script_dialog(WebKitWebView* view, void* dialog, void* self);

  GtkShell& shell_;
  WindowDef def_;
  std::atomic<bool> alive_{false};
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Reapplied at every show: the window manager forgets them on hide.
  bool sticky_ = false;
  bool above_ = false;
  // Main thread. A window never shown is on the primary monitor, wherever it
  // was realized.
  bool shown_once_ = false;
  bool page_dead_ = false;
  // Overlays follow the screen's compositing with a shape (window_shape.h).
  std::unique_ptr<WindowShape> shape_;
  void* screen_ = nullptr;  // GdkScreen*
  unsigned long composited_handler_ = 0;
  // The view painted its picture in the frame under way.
  bool view_painted_ = false;

  // Transparent views: the page's size in the window (0 for other views),
  // whether the view is now 2 pixels wider than that (else 1), WebKit's
  // picture with the marker column, and the picture shown.
  FrameGate gate_;
  int page_width_ = 0;
  int page_height_ = 0;
  bool wide_ = false;
  int picture_scale_ = 0;
  cairo_surface_t* live_ = nullptr;
  cairo_surface_t* shown_ = nullptr;
  bool sampling_ = false;
};

}  // namespace vokari::platform
