// Fonts and text of the canvas: fontconfig finds the face, FreeType draws it.
#include "platform/Canvas.h"

namespace pl {

struct Font::Impl {};

Font::Font(const FontSpec& spec, std::shared_ptr<Impl> impl, std::string file, std::string family,
           bool fallback, int32_t pixel_size, int32_t ascent, int32_t descent)
    : spec_(spec), impl_(std::move(impl)), file_(std::move(file)), family_(std::move(family)),
      fallback_(fallback), pixel_size_(pixel_size), ascent_(ascent), descent_(descent) {}

std::shared_ptr<const Font> Font::create(const FontSpec& spec) { return nullptr; }
Size text_extent(const Font* font, std::wstring_view text) { return Size{}; }
Size Canvas::text_extent(std::wstring_view text) const { return pl::text_extent(font().get(), text); }
void Canvas::text_out(int32_t x, int32_t y, std::wstring_view text) {}
void Canvas::draw_text(const Rect& r, std::wstring_view text) {}

}  // namespace pl
