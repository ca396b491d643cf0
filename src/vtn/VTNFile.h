// A stub file class of the VTN format; nothing builds it and it has no state of its own.
#pragma once

#include "base_lib/ZEBExport.h"
#include "base_lib/ZEBMemoryPool.h"
#include "base_lib/ZEBObject.h"
#include "vtn/ZEBVtnBufferedFile.h"

class ZEB_API VTNFile : public ZEBGenericMP<VTNFile, 10>, public ZEBObject {
public:
    ~VTNFile() override = default;
    VTNFile& operator=(const VTNFile&) = default;

protected:
    // The stream is not kept.
    explicit VTNFile(vtn::BufferedFile* stream) {}
};
