#pragma once
// The selection camera of each window and the level-of-detail pass that a
// camera change queues on the camera pool.
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace tarnix {

struct SelectionCamera {
    int window = 0;
    glm::dmat4 view{1.0};
    glm::dmat4 projection{1.0};
    glm::dvec3 position{0.0};
    double orthoFactor = 1.0;
    int viewportPixels = 1;
};

// Stores the camera as its window's selection camera and queues a pass for
// the window; a pass still queued for the window is replaced. With `wait`,
// returns once the camera pool is idle (when a cloud is open).
void submitCamera(const SelectionCamera& camera, bool wait, bool loadAll);
// The last selection camera given for `window`, or a default one.
SelectionCamera selectionCamera(int window);
// The level-of-detail pass over every enabled cloud, on the calling thread.
void lodPass(const SelectionCamera& camera, bool loadAll);

} // namespace tarnix
