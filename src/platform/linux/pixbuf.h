#pragma once
// Images of the shell interface as GdkPixbufs.

#include <string>

#include "core/error.h"
#include "platform/shell.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace vokari::platform {

// A new pixbuf holding a copy of the pixels (the caller unrefs it); fails
// when the image has no pixels.
Result<GdkPixbuf*> pixbuf_of(const Image& image);

// The image as a PNG file's content.
Result<std::string> png_of(const Image& image);

}  // namespace vokari::platform
