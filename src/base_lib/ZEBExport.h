#pragma once

// Engine classes and free functions are part of the library's public interface.
#define ZEB_API __attribute__((visibility("default")))
// Flat exports keep their plain names.
#define ZEB_EXPORT_C extern "C" __attribute__((visibility("default")))
