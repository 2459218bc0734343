/*
 * Wraps an icon image's RGBA bytes in a new GdkPixbuf, four bytes per pixel with alpha, and
 * encodes such a pixbuf to PNG in memory.
 */
#include "platform/linux/pixbuf.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace vokari::platform {

Result<GdkPixbuf*> pixbuf_of(const Image& image) {
  size_t bytes_needed = size_t{image.width} * image.height * 4;
  // Bytes beyond width times height times four are ignored, since only that many are copied.
  if (image.width == 0 || image.height == 0 || image.rgba.size() < bytes_needed) {
    return fail("the icon has no pixels");
  }
  GBytes* bytes = g_bytes_new(image.rgba.data(), bytes_needed);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                static_cast<int>(image.width),
                                                static_cast<int>(image.height),
                                                static_cast<int>(image.width * 4));
  // g_bytes_new copied the pixels; dropping this reference leaves the pixbuf the only owner.
  g_bytes_unref(bytes);
  return pixbuf;
}

Result<std::string> png_of(const Image& image) {
  Result<GdkPixbuf*> pixbuf = pixbuf_of(image);
  if (!pixbuf) return fail(std::move(pixbuf.error()));
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  bool ok = gdk_pixbuf_save_to_buffer(*pixbuf, &buffer, &size, "png", &error, nullptr);
  // The pixbuf is released whether or not encoding succeeded.
  g_object_unref(*pixbuf);
  if (!ok) {
    std::string message = error != nullptr ? error->message : "cannot encode the icon";
    g_clear_error(&error);
    return fail(message);
  }
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

}  // namespace vokari::platform
