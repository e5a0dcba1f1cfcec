#pragma once
// What one selection call hands its node walks and jobs: the engine-wide
// filters as they were when the call began (clip box, colour match, class
// table, point painter), the call's flags and its node jobs. The jobs read
// it while the call waits for them, so it lives on the caller's stack.
#include "edit/NodeJobs.h"
#include "edit/NodeWriteBack.h"
#include "render/ClipBox.h"
#include "render/RenderState.h"

#include <glm/vec3.hpp>

#include <atomic>
#include <cstdint>

namespace tarnix {

class QRNNode;

struct SelectionContext {
    ClipBoxState clip;
    Match match;
    Classifications classes;
    PointEditor editor;
    bool deselect = false;
    bool outside = false;
    // Painting writes through the journal of the cloud being walked (null:
    // the cloud keeps its edits in memory). The session outlives the jobs.
    EditSession session;
    EditJournal* journal = nullptr;
    NodeJobs jobs;

    // No colour, intensity or class filter: whole nodes may be decided
    // from their bounds.
    bool noPointFilters() const { return !match.matchColour && !match.matchIntensity && !classes.anyHidden; }
    // 2 with the clip box off, else the box's test of the node's sphere.
    int clipResult(const QRNNode& node) const;
    // The clip, match and class tests of one point (position in cloud
    // coordinates; red, green, blue, intensity, class).
    bool passesFilters(const glm::dvec3& p, const uint8_t attr[5]) const
    {
        if (clip.active && !clip.pointInside(p)) return false;
        if ((match.matchColour || match.matchIntensity) && !match.accepts(attr)) return false;
        if (classes.anyHidden && classes.table[attr[4]][3] != 0) return false;
        return true;
    }
};

// The node centre: the midpoint of its box.
glm::dvec3 nodeCentre(const QRNNode& node);

} // namespace tarnix
