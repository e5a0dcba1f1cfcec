#pragma once
// What a build writes, fixed when it is created: the output encoding and the
// shape of one point while it is being built.
#include <cstdint>

namespace tarnix::build {

// A leaf holds at most this many points; so does every node after compile.
constexpr uint32_t kNodePoints = 32767;
// Bytes of the splat attribute block: 56 floats.
constexpr int kSplatBlockBytes = 224;
// Bytes of one hierarchy record of the versions the builder writes.
constexpr uint64_t kHierarchyRecordBytes = 17;

struct BuildFormat {
    int mode = 30;  // 20, 21, 30 or 31: the file's version
    bool splat() const { return mode == 21 || mode == 31; }
    bool compressed() const { return mode == 30 || mode == 31; }
    // Bytes of a point's attribute block: 5 (red, green, blue, intensity,
    // class) or the 224-byte splat block.
    int attributeBytes() const { return splat() ? kSplatBlockBytes : 5; }
    // A scratch-slot record: three float offsets, then the attribute block.
    int recordLength() const { return 12 + attributeBytes(); }
    // Finest position step of a node: 1 mm for points, 0.1 mm for splats.
    double resolutionCap() const { return splat() ? 10000.0 : 1000.0; }

    static bool knownMode(unsigned mode) { return mode == 20 || mode == 21 || mode == 30 || mode == 31; }
};

} // namespace tarnix::build
