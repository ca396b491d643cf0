#pragma once

#include <cstddef>

#include "base_lib/ZEBExport.h"

// Block allocator behind the strings and buffers the library hands out. Blocks come in
// size classes of whole kibibytes; a block's 16-byte header holds its class, so every
// returned address is aligned for any type. Callers release what they receive with ZEBFree.
constexpr std::size_t kZEBBlockHeader = 16;

ZEB_API void* ZEBMalloc(std::size_t size);
ZEB_API void ZEBFree(void* p);
ZEB_API void* ZEBRealloc(void* p, std::size_t size);

// Usable bytes of a block returned by ZEBMalloc/ZEBRealloc.
ZEB_API std::size_t ZEBBlockUsableSize(const void* p);
