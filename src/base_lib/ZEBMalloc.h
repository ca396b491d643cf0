#pragma once

#include <cstddef>

#include "base_lib/ZEBExport.h"

// Block allocator behind the strings and buffers the library hands out. Blocks come in
// size classes of whole kibibytes, class k = (size + 16) >> 10 holding (k + 1) KiB; released
// blocks go on one free list per class and memory is never given back. A block's 16-byte
// header holds its class, so every returned address is aligned for any type. Callers release
// what they receive with ZEBFree. Sizes whose class arithmetic would overflow give null.
constexpr std::size_t kZEBBlockHeader = 16;

ZEB_API void* ZEBMalloc(std::size_t size);
ZEB_API void ZEBFree(void* p);
ZEB_API void* ZEBRealloc(void* p, std::size_t size);

// Entries of the per-class free-list table (1024 after the first request, more once a larger
// class is asked for); 0 before any request and when blocks come from the plain heap.
ZEB_API std::size_t ZEBBlockClassCount();

// Usable bytes of a block returned by ZEBMalloc/ZEBRealloc.
ZEB_API std::size_t ZEBBlockUsableSize(const void* p);
