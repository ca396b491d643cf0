#pragma once

#include <new>

// Test doubles that count their destruction. They take their memory from the heap, since the
// pooled classes only hand out slots of their own size.
template <class Base>
struct Counting : Base {
    static inline int released = 0;
    using Base::Base;
    ~Counting() override { ++released; }
    static void* operator new(std::size_t n) { return ::operator new(n); }
    static void operator delete(void* p) { ::operator delete(p); }
};
