/*
 * Replaces and frees a layer's name and caption, each held as a cloned block.
 */
#include "layers/ZEBLayer.h"

#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBMalloc.h"

ZEBLayer::~ZEBLayer() {
    ZEBFree(m_name);
    ZEBFree(m_caption);
}

void ZEBLayer::SetCaption(const char* caption) {
    if (caption == m_caption) return;
    // Cloned before the free, so a caption pointing into the old text is still readable.
    char* copy = ZEBBase::ZEBCloneMultiByte(caption);
    ZEBFree(m_caption);
    m_caption = copy;
}

void ZEBLayer::SetName(const char* name) {
    if (name == m_name) return;
    char* copy = ZEBBase::ZEBCloneMultiByte(name);
    ZEBFree(m_name);
    m_name = copy;
}

