#include "platform/linux/window_shape.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <cairo.h>
#include <gdk/gdkx.h>

#include <vector>

#include "platform/linux/picture_shape.h"

namespace vokari::platform {

namespace {

bool same(const cairo_region_t* a, const cairo_region_t* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return cairo_region_equal(a, b);
}

}  // namespace

WindowShape::WindowShape(GdkWindow* window)
    : window_(window), composited_(gdk_screen_is_composited(gdk_window_get_screen(window))) {
  // Where the shape grows, the screen keeps showing what lay behind until
  // the window paints there, instead of a clear background.
  XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), None);
  set(wanted(nullptr));
}

WindowShape::~WindowShape() {
  if (set_ != nullptr) cairo_region_destroy(set_);
  if (pending_ != nullptr) cairo_region_destroy(pending_);
}

cairo_region_t* WindowShape::wanted(cairo_surface_t* picture) const {
  if (composited_) return nullptr;
  if (picture == nullptr) return cairo_region_create();
  cairo_surface_flush(picture);
  const std::vector<PixelRect> parts = opaque_parts(
      cairo_image_surface_get_data(picture), cairo_image_surface_get_stride(picture),
      cairo_image_surface_get_width(picture), cairo_image_surface_get_height(picture));
  std::vector<cairo_rectangle_int_t> rects;
  rects.reserve(parts.size());
  for (const PixelRect& r : parts) rects.push_back({r.x, r.y, r.width, r.height});
  return cairo_region_create_rectangles(rects.data(), static_cast<int>(rects.size()));
}

void WindowShape::set(cairo_region_t* region) {
  if (same(region, set_)) {
    if (region != nullptr) cairo_region_destroy(region);
    return;
  }
  Display* display = GDK_WINDOW_XDISPLAY(window_);
  const Window xid = GDK_WINDOW_XID(window_);
  if (region == nullptr) {
    XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
  } else {
    // Device pixels, as the picture's.
    std::vector<XRectangle> rects(static_cast<size_t>(cairo_region_num_rectangles(region)));
    for (size_t i = 0; i < rects.size(); ++i) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(region, static_cast<int>(i), &r);
      rects[i] = {static_cast<short>(r.x), static_cast<short>(r.y),
                  static_cast<unsigned short>(r.width), static_cast<unsigned short>(r.height)};
    }
    XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rects.data(),
                            static_cast<int>(rects.size()), ShapeSet, YXBanded);
  }
  if (set_ != nullptr) cairo_region_destroy(set_);
  set_ = region;
}

void WindowShape::picture_changed(cairo_surface_t* picture) {
  if (pending_ != nullptr) cairo_region_destroy(pending_);
  pending_ = nullptr;
  cairo_region_t* want = wanted(picture);
  if (want == nullptr || set_ == nullptr || picture == nullptr) {
    set(want);
    return;
  }
  cairo_region_t* kept = cairo_region_copy(set_);
  cairo_region_intersect(kept, want);
  set(kept);
  if (same(want, set_)) {
    cairo_region_destroy(want);
  } else {
    pending_ = want;
  }
}

void WindowShape::painted() {
  if (pending_ == nullptr) return;
  cairo_region_t* want = pending_;
  pending_ = nullptr;
  set(want);
}

void WindowShape::compositing_changed(cairo_surface_t* picture) {
  composited_ = gdk_screen_is_composited(gdk_window_get_screen(window_));
  if (pending_ != nullptr) cairo_region_destroy(pending_);
  pending_ = nullptr;
  set(wanted(picture));
}

}  // namespace vokari::platform
