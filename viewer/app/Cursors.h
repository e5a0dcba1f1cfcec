#pragma once
// The mouse cursor: the widget's own over the panel (the hand over widgets
// that act on a click), the crosshair over the 3D view.
struct GLFWwindow;
struct GLFWcursor;

namespace viewer {

class Cursors {
public:
    Cursors();
    ~Cursors();
    // Call once per frame after the panel was drawn.
    void update(GLFWwindow* window);

private:
    GLFWcursor* arrow_;
    GLFWcursor* hand_;
    GLFWcursor* beam_;
    GLFWcursor* crosshair_;
    GLFWcursor* current_ = nullptr;
};

} // namespace viewer
