// GLX pyramids: open, then every block of every level and the block lists of the extent.
#include <vector>

#include "FuzzSet.h"
#include "raster/ZEBRasterGlx.h"

// Opens the input as a pyramid and, level by level, asks for the pixel size, the block list of the
// full extent, and the envelope and bytes of its blocks. One buffer of the header's block_bytes
// serves all the reads, so no read may write more than that.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzz::write_single(data, size, "pyramid.glx");
    ZEBRasterGlx* glx = ZEBRasterGlx::open_glx(path.c_str());
    if (!glx) return 0;
    const ZEBRasterHead* head = glx->get_glx_head();
    const ZEBRasterViewHead* levels = glx->get_view_head();
    std::vector<unsigned char> block(head->block_bytes);
    size_t blocks_read = 0;
    for (uint32_t l = 0; l < head->level_count; ++l) {
        double minx, miny, maxx, maxy;
        glx->get_view_pixel(int(l));
        int fc, cc, fr, rc, wx, wy, ww, wh;
        glx->get_block_list(int(l), head->grid_minx, head->grid_miny, head->grid_maxx, head->grid_maxy, fc, cc, fr, rc,
                            wx, wy, ww, wh);
        for (uint32_t r = 0; r <= levels[l].block_rows; ++r)
            for (uint32_t c = 0; c <= levels[l].block_cols; ++c) {
                glx->get_block_envlope(int(l), int(c), int(r), minx, miny, maxx, maxy);
                // The count runs across all levels, and the break leaves only the column loop:
                // past 4096, each further row asks for one envelope and stops.
                if (++blocks_read > 4096) break;
                glx->read_view_block_byte(int(l), int(c), int(r), block.data());
            }
    }
    // Valid levels run from 0 to level_count - 1; these two calls ask just outside each end.
    glx->read_view_block_byte(-1, 0, 0, block.data());
    glx->read_view_block_byte(int(head->level_count), 0, 0, block.data());
    ZEBReleaseObject(glx);
    return 0;
}
