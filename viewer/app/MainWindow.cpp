/*
 * Creates the GLFW window with an OpenGL 4.6 core context, or 4.5 if 4.6 fails. It then loads the
 * GL functions through GLEW and sets the window icon from an embedded PNG decoded with stb_image.
 */
#include "app/MainWindow.h"

#include "ViewerResources.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <stb_image.h>

#include <cstdio>
#include <initializer_list>

namespace viewer {

GLFWwindow* createMainWindow(const WindowRequest& request)
{
    GLFWwindow* window = nullptr;
    for (const int minor : {6, 5}) {
        // The hints are reset on each try, so the second attempt differs from the first only in
        // the minor version.
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, minor);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        glfwWindowHint(GLFW_DEPTH_BITS, 24);
        glfwWindowHint(GLFW_STENCIL_BITS, 8);
        glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
        glfwWindowHint(GLFW_VISIBLE, request.visible ? GLFW_TRUE : GLFW_FALSE);
        window = glfwCreateWindow(request.width, request.height, "Mireth QRN Viewer", nullptr, nullptr);
        if (window) break;
    }
    if (!window) {
        std::fprintf(stderr, "No OpenGL 4.5 core context is available on this display.\n");
        return nullptr;
    }
    glfwMakeContextCurrent(window);
    // Core-profile contexts need glewExperimental set so that GLEW loads every entry point.
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    // GLEW built for GLX reports "no GLX display" under other platforms even
    // though the core functions loaded; only a missing function matters.
    if (status != GLEW_OK && !glCreateShader) {
        std::fprintf(stderr, "The OpenGL functions cannot be loaded: %s\n",
                     reinterpret_cast<const char*>(glewGetErrorString(status)));
        glfwDestroyWindow(window);
        return nullptr;
    }
    // Clears any error flag that glewInit left behind, so later glGetError checks see only their
    // own errors.
    glGetError();
    return window;
}

void setWindowIcon(GLFWwindow* window)
{
    int width = 0, height = 0, channels = 0;
    // Decoding always asks for 4 channels, matching the RGBA pixels that GLFWimage expects.
    unsigned char* pixels = stbi_load_from_memory(resources::kIconPng, static_cast<int>(sizeof(resources::kIconPng)),
                                                  &width, &height, &channels, 4);
    if (!pixels) return;
    const GLFWimage image{width, height, pixels};
    glfwSetWindowIcon(window, 1, &image);
    // GLFW copies the image inside glfwSetWindowIcon, so the pixels can be freed right after.
    stbi_image_free(pixels);
}

} // namespace viewer
