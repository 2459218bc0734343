#include "platform/linux/pixbuf.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace vokari::platform {

Result<GdkPixbuf*> pixbuf_of(const Image& image) {
  size_t bytes_needed = size_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.rgba.size() < bytes_needed) {
    return fail("the icon has no pixels");
  }
  GBytes* bytes = g_bytes_new(image.rgba.data(), bytes_needed);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                static_cast<int>(image.width),
                                                static_cast<int>(image.height),
                                                static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace vokari::platform
