/*
 * Checks that the built shared library exports its conversion functions under plain, unmangled
 * names. A helper runs nm on the library and gathers its function symbols into a set; the test
 * then looks for each expected name in that set and again through dlsym on the loaded library.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <set>
#include <sstream>
#include <string>

namespace {

// Defined dynamic symbols of the built library as nm lists them (names exactly as exported).
std::set<std::string> defined_dynamic_symbols() {
    std::set<std::string> names;
    const std::string cmd = std::string("nm -D --defined-only '") + QUENDEL_LIBRARY_PATH + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return names;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string addr, type, name;
        // A line must give address, type and name; shorter lines fail the extraction and are
        // skipped. T is global code and W a weak symbol, so data symbols stay out of the set.
        if (in >> addr >> type >> name && (type == "T" || type == "W")) names.insert(name);
    }
    ::pclose(p);
    return names;
}

TEST(LibraryExports, ConversionFunctionsCarryTheirPlainNames) {
    const auto names = defined_dynamic_symbols();
    // An empty set means that nm could not be run or listed no function, so stop before reporting
    // every name as missing.
    ASSERT_FALSE(names.empty()) << "nm could not read " << QUENDEL_LIBRARY_PATH;
    void* lib = ::dlopen(QUENDEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    for (const char* name : {"ConvertOpenProcess", "ConvertCloseProcess", "MainProgress", "SubProgress",
                             "Shp2DxfFlushTempFileProgress", "ConvertShpToVtn", "ConvertVtnToShp", "ListShpFieldName", "ListVtnFieldName",
                             "ConvertDxfToShp", "ConvertDxfToVtn", "ConvertTifToGlx", "ConvertShpToKml",
                             "ConvertShpToDxf", "ConvertShpToDxf_MergeLabel", "ConvertVtnToDxf", "ConvertVtnToDxf_MergeLabel",
                             "ConvertShpListToDxf_Begin", "ConvertShpListToDxf_AddShp", "ConvertShpListToDxf_Run"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(names.count(name), 1u);
        EXPECT_NE(::dlsym(lib, name), nullptr);
    }
    ::dlclose(lib);
}

}  // namespace
