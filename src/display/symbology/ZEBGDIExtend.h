#pragma once

#include <cstdint>

#include "base_lib/ZEBExport.h"

namespace pl {
class Canvas;
}

// Copies between canvases used by the renderer.
class ZEB_API ZEBGDIExtend {
public:
    ZEBGDIExtend() = delete;

    // Stretch copy of the source rectangle into the destination rectangle; source pixels of
    // exactly the key colour are left out. False when a size is not positive.
    static bool TransparentBlt2(pl::Canvas& dst, int x, int y, int width, int height, pl::Canvas& src,
                                int srcX, int srcY, int srcWidth, int srcHeight, unsigned int keyColor);

    // Blends the source's non-white pixels over the destination with the constant opacity
    // alpha / 255 (values above 255 count as 255); white source pixels leave the destination
    // untouched, so a shape painted on a white scratch canvas appears translucent. op is the
    // blend operation: 0, source over, is the only one; others draw nothing and give false.
    static bool AlphaBlendBlt2(pl::Canvas& dst, int x, int y, int width, int height, pl::Canvas& src,
                               int srcX, int srcY, int srcWidth, int srcHeight, unsigned int op,
                               unsigned int alpha);
};
