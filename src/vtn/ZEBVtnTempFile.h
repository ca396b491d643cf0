// Disk-backed store of point runs for the VTN writer's piece pass. A run is an int32 point count
// followed by 28-byte points (x, y, z doubles, int32 flag: 1 for a point made on a cut line) and
// is named by the byte offset of its count. Runs are cut at axis-parallel lines: lines at their
// crossings, polygon rings by tracing the closed pieces on each side.
#pragma once

#include <cstdint>
#include <vector>

#include "base_lib/ZEBExport.h"
#include "vtn/ZEBVtnBufferedFile.h"

class ZEB_API ZEBVtnTempFile {
public:
    // Side codes of a classified point and the side words of annotated points.
    static constexpr uint8_t kOnLine = 0, kAbove = 1, kBelow = 16;
    static constexpr int32_t kSideAbove = 256, kSideBelow = 4096, kMarkStart = 16, kMarkEnd = 1;
    static constexpr int64_t kPointSize = 28;

    // Opens an unlinked temporary file in the system's temporary folder (is_open tells).
    ZEBVtnTempFile();
    ZEBVtnTempFile(const ZEBVtnTempFile&) = delete;
    ZEBVtnTempFile& operator=(const ZEBVtnTempFile&) = delete;

    bool is_open() const { return m_file.is_open(); }
    // False once any read or write of the store failed.
    bool good() const { return m_good; }
    bool is_polygon() const { return m_polygon; }
    // Sides whose polygon tracing ran away and yielded no runs, since construction.
    int runaway_count() const { return m_runaways; }

    // Start a new part; the runs of the previous part are discarded.
    void begin_line();
    void begin_polygon();
    // Appends a source point (flag 0) to the first run, at offset 0.
    void add_point(double x, double y, double z);
    // Point count of the run at offset (-1 when it is not a run of this store); the next
    // read_point returns its first point.
    int seek_run(int64_t offset);
    bool read_point(double& x, double& y, double& z, int& flag);
    // Cuts a run at the line x = value (axis 0) or y = value (axis 1). Returns the offsets of
    // the runs below the line (smaller coordinate), then those above, with both counts. A run
    // on one side only comes back as itself; one too short to cut (fewer than 2 points, 3 for
    // polygons) yields nothing.
    std::vector<int64_t> split_run(int64_t offset, double value, int axis, int& low_count, int& high_count);
    // Signed area of the ring (closed implicitly) greater than 0.
    bool is_counter_clockwise(int64_t offset);

    struct Point {
        double x, y, z;
        int32_t flag;
    };
    // The whole run at offset (false, with run empty, when it cannot be read).
    bool load_run(int64_t offset, std::vector<Point>& run);
    // One point of the annotated sequence: the point, its side word (0 ordinary, else a side
    // bit plus a start or end mark) and the side code it lies on.
    struct Annotated {
        Point p;
        int32_t side;
        uint8_t code;
    };
    struct Pair {
        int32_t first, second;  // indices into the annotated sequence: end mark, start mark
        bool used;
    };

    // The steps of a split, over a run held in memory.
    static uint8_t classify_run(const std::vector<Point>& run, double value, int axis, std::vector<uint8_t>& codes);
    static void annotate_run(const std::vector<Point>& run, const std::vector<uint8_t>& codes, double value,
                             int axis, bool polygon, std::vector<Annotated>& out);
    static void cut_line_runs(const std::vector<Point>& run, const std::vector<uint8_t>& codes, double value, int axis,
                              std::vector<std::vector<Point>>& low, std::vector<std::vector<Point>>& high);
    static void pair_crossings(std::vector<Annotated>& ann, int axis, bool ccw, uint8_t side, std::vector<Pair>& pairs);
    // False when the tracing ran away (out then holds nothing).
    static bool trace_polygon_runs(const std::vector<Annotated>& ann, std::vector<Pair>& pairs, uint8_t side,
                                   std::vector<std::vector<Point>>& out);
    static bool ring_is_counter_clockwise(const std::vector<Point>& run);
    // The ring clipped to one side of the line (points on the line count as inside), as a
    // single ring; its signed area is the ring's area on that side whatever the ring's shape.
    static void clip_ring_to_side(const std::vector<Point>& run, const std::vector<uint8_t>& codes, double value,
                                  int axis, uint8_t side, std::vector<Point>& out);
    // The cut of split_run over a run held in memory. A run on one side only is not copied:
    // the result names its side (a run lying on the line counts as below); one too short to
    // cut gives nothing; otherwise the pieces below go to low and those above to high.
    // runaways counts the sides whose tracing ran away.
    enum class Split { kNothing, kWholeLow, kWholeHigh, kCut };
    static Split split_points(const std::vector<Point>& run, double value, int axis, bool polygon,
                              std::vector<std::vector<Point>>& low, std::vector<std::vector<Point>>& high,
                              int& runaways);
    // same_area of the traced rings against the ring clip_ring_to_side would give, without
    // making that ring.
    static bool clipped_area_agrees(const std::vector<Point>& run, const std::vector<uint8_t>& codes, double value,
                                    int axis, uint8_t side, const std::vector<std::vector<Point>>& rings);
    // The traced rings hold the clipped ring's signed area.
    static bool same_area(const std::vector<std::vector<Point>>& rings, const std::vector<Point>& clip);

private:
    int64_t append_run(const std::vector<Point>& run);
    bool write_i32(int64_t off, int32_t v);

    vtn::BufferedFile m_file;
    std::vector<unsigned char> m_bytes;  // byte image of the run being read or written
    std::vector<Point> m_run;            // the run split_run is cutting
    bool m_polygon = false;
    int32_t m_firstCount = 0;
    int64_t m_writePos = 4;
    int64_t m_readPos = 4;
    bool m_good = true;
    int m_runaways = 0;
};
