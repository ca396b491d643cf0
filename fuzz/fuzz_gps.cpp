// GPS text logs: both readers over any text, with small and growing capacities.
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "FuzzSet.h"
#include "base_lib/ZEBBase.h"
#include "base_lib/ZEBMalloc.h"
#include "coordinates/ZEBGpsLib.h"

// Runs both readers over the input written out as a file. The first fills arrays of 16 held here,
// so a count outside 0 to 16 aborts; the second hands back its own arrays, which are summed and
// then released with ZEBFree.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzz::write_single(data, size, "track.txt");
    std::wstring wide = zeb::widen(path.c_str());
    double xs[16], ys[16];
    int n = ZEBGpsLib::ReadGpsXY(wide.c_str(), xs, ys, 16);
    if (n < 0 || n > 16) std::abort();
    double* gx = nullptr;
    double* gy = nullptr;
    int m = ZEBGpsLib::ReadGpsXYByDate(wide.c_str(), 0, time_t(4102444800), 0, gx, gy);
    if (m < 0) std::abort();
    volatile double s = 0;
    for (int i = 0; i < m; ++i) s = s + gx[i] + gy[i];
    ZEBFree(gx);
    ZEBFree(gy);
    return 0;
}
