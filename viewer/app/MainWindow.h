#pragma once
// The viewer's window: 1200 x 900, resizable, with depth and stencil
// buffers and an OpenGL 4.6 core context, or 4.5 where 4.6 is not offered.
struct GLFWwindow;

namespace viewer {

struct WindowRequest {
    int width = 1200;
    int height = 900;
    bool visible = true;
};

// Creates the window, makes its context current and loads the GL functions;
// null (with a message on standard error) when no such context exists.
// glfwInit must have succeeded.
GLFWwindow* createMainWindow(const WindowRequest& request);
// Gives the window the program's icon.
void setWindowIcon(GLFWwindow* window);

} // namespace viewer
