/*
 * Turns an icon into a private icon theme folder a panel can load: a name is derived from the
 * pixels, then either a PNG of the largest image is written or, for a template, SVG drawings per
 * theme size plus a scalable one. template_svg first splits each opaque run into a light and a
 * dark part, then merges equal pixels into as few rectangles as the rows allow.
 */
#include "platform/linux/panel_icon.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "platform/linux/pixbuf.h"

namespace vokari::platform {

namespace {

// The sizes of hicolor's fixed folders, each drawn exactly at its size.
constexpr std::array<uint32_t, 13> kThemeSizes = {16, 22, 24, 32, 36, 48, 64,
                                                  72, 96, 128, 192, 256, 512};

}  // namespace

std::string panel_icon_name(const Icon& icon, bool as_template) {
  // Each byte is folded in by xor then multiply on 64 bits; the template flag goes first, so the
  // same pixels as a template and as a plain icon get different names, and width and height go in
  // as four bytes each, low byte first.
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&](uint8_t b) { hash = (hash ^ b) * 1099511628211ull; };
  mix(as_template ? 1 : 0);
  for (const Image& image : icon) {
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<uint8_t>(image.width >> shift));
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<uint8_t>(image.height >> shift));
    for (uint8_t b : image.rgba) mix(b);
  }
  char name[32];
  // "vokari-" plus 16 hex digits takes 23 characters, within the buffer.
  std::snprintf(name, sizeof name, "vokari-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

namespace {

bool well_formed(const Image& image) {
  // Requires exactly four bytes per pixel; template_svg reads alpha without bounds checks and
  // relies on this.
  return image.width > 0 && image.height > 0 &&
         image.rgba.size() == size_t{image.width} * image.height * 4;
}

Result<void> write_template(const PrivateFolder& theme, const Icon& icon,
                            const std::string& name) {
  auto hicolor = theme.folder("hicolor");
  if (!hicolor) return fail(std::move(hicolor.error()));
  auto put = [&](const std::string& size_folder, const Image& image) -> Result<void> {
    auto dir = hicolor->folder(size_folder);
    if (!dir) return fail(std::move(dir.error()));
    auto apps = dir->folder("apps");
    if (!apps) return fail(std::move(apps.error()));
    const std::string svg = template_svg(image);
    // The symbolic name for the item; the other for the system tray, which
    // asks for "-panel" first and, drawing it itself, never recolours it.
    if (auto written = apps->write(name + "-symbolic.svg", svg); !written) return written;
    return apps->write(name + "-symbolic-panel.svg", svg);
  };
  // The largest is chosen by width among all images, including those whose size has no folder of
  // its own.
  const Image* largest = nullptr;
  for (const Image& image : icon) {
    if (largest == nullptr || image.width > largest->width) largest = &image;
    // Only square images of a listed size get a fixed folder, named like "32x32".
    const bool theme_size = image.width == image.height &&
                            std::ranges::find(kThemeSizes, image.width) != kThemeSizes.end();
    if (!theme_size) continue;
    const std::string size = std::to_string(image.width);
    if (auto written = put(size + "x" + size, image); !written) return written;
  }
  // Every other size scales the largest drawing.
  return put("scalable", *largest);
}

}  // namespace

std::string template_svg(const Image& mask) {
  const uint32_t w = mask.width;
  const uint32_t h = mask.height;
  auto alpha = [&](uint32_t x, uint32_t y) { return mask.rgba[(size_t{y} * w + x) * 4 + 3]; };
  // Each pixel's tone: 0 clear, else 1 light or 2 dark, with its alpha.
  std::vector<uint8_t> tone(size_t{w} * h, 0);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w;) {
      if (alpha(x, y) == 0) {
        ++x;
        continue;
      }
      uint32_t end = x;
      while (end < w && alpha(end, y) != 0) ++end;
      // The light part takes the left half, rounded up: a run of 5 gets 3 light and 2 dark pixels,
      // a run of 1 only a light one.
      const uint32_t light = (end - x + 1) / 2;
      for (uint32_t i = x; i < end; ++i) tone[size_t{y} * w + i] = i - x < light ? 1 : 2;
      x = end;
    }
  }
  char head[160];
  std::snprintf(head, sizeof head,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%u\" height=\"%u\" "
                "viewBox=\"0 0 %u %u\" shape-rendering=\"crispEdges\">\n",
                w, h, w, h);
  std::string svg = head;
  // One rectangle per run of a row, drawn down over the rows below that
  // repeat it.
  std::vector<bool> done(size_t{w} * h, false);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w;) {
      const size_t at = size_t{y} * w + x;
      if (tone[at] == 0 || done[at]) {
        ++x;
        continue;
      }
      const uint8_t a = alpha(x, y);
      auto same = [&](uint32_t px, uint32_t py) {
        const size_t i = size_t{py} * w + px;
        return tone[i] == tone[at] && alpha(px, py) == a && !done[i];
      };
      // A rectangle grows right over pixels of the same tone and alpha that are not yet drawn.
      uint32_t end = x;
      while (end < w && same(end, y)) ++end;
      uint32_t bottom = y + 1;
      while (bottom < h) {
        // A row below joins only if its matching pixels span exactly x to end, with a non-matching
        // pixel or the edge on each side, so a wider run below is left for a rectangle of its own.
        bool row_same = (x == 0 || !same(x - 1, bottom)) && (end == w || !same(end, bottom));
        for (uint32_t i = x; row_same && i < end; ++i) row_same = same(i, bottom);
        if (!row_same) break;
        ++bottom;
      }
      for (uint32_t py = y; py < bottom; ++py) {
        for (uint32_t px = x; px < end; ++px) done[size_t{py} * w + px] = true;
      }
      char rect[160];
      std::snprintf(rect, sizeof rect,
                    "<rect x=\"%u\" y=\"%u\" width=\"%u\" height=\"%u\" fill=\"%s\"", x, y,
                    end - x, bottom - y, tone[at] == 1 ? "#ffffff" : "#000000");
      svg += rect;
      // Fully opaque rectangles carry no opacity attribute; others get alpha over 255 to three
      // decimals, so 128 gives 0.502.
      if (a != 255) {
        char opacity[48];
        std::snprintf(opacity, sizeof opacity, " fill-opacity=\"%.3f\"", a / 255.0);
        svg += opacity;
      }
      svg += "/>\n";
      x = end;
    }
  }
  svg += "</svg>\n";
  return svg;
}

Result<PanelIcon> write_panel_icon(const PrivateFolder& icons, const Icon& icon,
                                   bool as_template) {
  // Every image must be well formed; one bad image fails the whole icon.
  if (icon.empty() || !std::ranges::all_of(icon, well_formed)) {
    return fail("the icon has no pixels");
  }
  const std::string name = panel_icon_name(icon, as_template);
  auto theme = icons.folder(name);
  if (!theme) return fail(std::move(theme.error()));
  if (as_template) {
    if (auto written = write_template(*theme, icon, name); !written) {
      return fail(std::move(written.error()));
    }
    // The name handed back is the symbolic one; the "-panel" file sits beside it under the same
    // theme folder.
    return PanelIcon{theme->path(), name + "-symbolic"};
  }
  // Drawn as it is, in the largest size given.
  const Image& largest =
      *std::ranges::max_element(icon, {}, [](const Image& image) { return image.width; });
  auto png = png_of(largest);
  if (!png) return fail(std::move(png.error()));
  if (auto written = theme->write(name + ".png", *png); !written) {
    return fail(std::move(written.error()));
  }
  return PanelIcon{theme->path(), name};
}

}  // namespace vokari::platform
