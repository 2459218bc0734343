#pragma once
// The bounding shape of an overlay window on a screen that no compositor
// composites: there the clear pixels of a window with an alpha channel show
// black, so the window is cut to what its picture shows (opaque_parts). With
// a compositor it has no shape. Main thread.

#include <cstdint>

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_region cairo_region_t;
typedef struct _GdkWindow GdkWindow;

namespace vokari::platform {

class WindowShape {
 public:
  explicit WindowShape(GdkWindow* window);
  ~WindowShape();
  WindowShape(const WindowShape&) = delete;
  WindowShape& operator=(const WindowShape&) = delete;

  // The window shows `picture` from its next paint on (nullptr: nothing).
  // It loses at once what the picture no longer covers and gains the rest
  // once painted(): gained before, that part would show its old clear pixels.
  void picture_changed(cairo_surface_t* picture);
  // The window's last paint is on the screen.
  void painted();
  // The screen's compositing started or stopped; `picture` is on the screen.
  void compositing_changed(cairo_surface_t* picture);

 private:
  // Composited: no shape (nullptr); otherwise the picture's opaque parts.
  cairo_region_t* wanted(cairo_surface_t* picture) const;
  // Takes `region` (nullptr: no shape) and sets it unless it is set already.
  void set(cairo_region_t* region);

  GdkWindow* window_;
  bool composited_;
  cairo_region_t* set_ = nullptr;      // on the window now; nullptr: no shape
  cairo_region_t* pending_ = nullptr;  // to set once painted
};

}  // namespace vokari::platform
