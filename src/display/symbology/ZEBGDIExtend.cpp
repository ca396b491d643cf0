/*
 * Forwards the renderer's two canvas copies to the platform's image blits, first bringing the key
 * colour or opacity into range.
 */
#include "display/symbology/ZEBGDIExtend.h"

#include "platform/Canvas.h"

bool ZEBGDIExtend::TransparentBlt2(pl::Canvas& dst, int x, int y, int width, int height, pl::Canvas& src,
                                   int srcX, int srcY, int srcWidth, int srcHeight, unsigned int keyColor) {
    // The mask drops the top byte, so a key of 0xFF00FF00 is matched as 0x00FF00.
    return pl::blit_keyed(dst.image(), x, y, width, height, src.image(), srcX, srcY, srcWidth, srcHeight,
                          static_cast<pl::Color>(keyColor & 0xFFFFFF));
}

bool ZEBGDIExtend::AlphaBlendBlt2(pl::Canvas& dst, int x, int y, int width, int height, pl::Canvas& src,
                                  int srcX, int srcY, int srcWidth, int srcHeight, unsigned int op,
                                  unsigned int alpha) {
    if (op != 0) return false;
    if (width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0) return false;
    // Clamped before narrowing: 256 cast straight to a byte would become 0 and the shape would
    // vanish.
    const auto a = static_cast<uint8_t>(alpha > 255 ? 255 : alpha);
    // The scratch canvas is white where nothing was painted.
    return pl::blend_const(dst.image(), x, y, width, height, src.image(), srcX, srcY, srcWidth, srcHeight, a,
                           pl::kWhite);
}
