#pragma once

#include <cstddef>

#include "base_lib/ZEBExport.h"

// Block allocator behind the strings and buffers the library hands out. Blocks come in
// size classes of whole kibibytes, class k = (size + 16) >> 10 holding (k + 1) KiB. Blocks
// of the small classes (below kZEBFirstHeapClass, up to 16 KiB) are carved five at a time
// and, when released, go on one free list per class for reuse; larger blocks come from the
// heap one at a time and go back to it when released, so a buffer grown through many sizes
// costs about its final size. A block's 16-byte header holds its class, so every returned
// address is aligned for any type. Callers release what they receive with ZEBFree. Sizes
// whose class arithmetic would overflow give null.
constexpr std::size_t kZEBBlockHeader = 16;
constexpr std::size_t kZEBFirstHeapClass = 16;

ZEB_API void* ZEBMalloc(std::size_t size);
ZEB_API void ZEBFree(void* p);
ZEB_API void* ZEBRealloc(void* p, std::size_t size);

// Entries of the per-class free-list table (kZEBFirstHeapClass after the first small
// request); 0 before it and when every block comes from the plain heap.
ZEB_API std::size_t ZEBBlockClassCount();

// Usable bytes of a block returned by ZEBMalloc/ZEBRealloc.
ZEB_API std::size_t ZEBBlockUsableSize(const void* p);
