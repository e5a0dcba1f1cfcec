/*
 * Picks the window's mouse cursor each frame. Over the panel it uses the shape ImGui asks for;
 * over the 3D view it uses the crosshair. The four standard cursors are created once and owned
 * here, and glfwSetCursor is called only when the wanted cursor differs from the last one set.
 */
#include "app/Cursors.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <initializer_list>

namespace viewer {

Cursors::Cursors()
    : arrow_(glfwCreateStandardCursor(GLFW_ARROW_CURSOR)), hand_(glfwCreateStandardCursor(GLFW_HAND_CURSOR)),
      beam_(glfwCreateStandardCursor(GLFW_IBEAM_CURSOR)), crosshair_(glfwCreateStandardCursor(GLFW_CROSSHAIR_CURSOR))
{
    // ImGui is told not to change the cursor itself, so update is the one place that sets it.
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
}

Cursors::~Cursors()
{
    for (GLFWcursor* c : {arrow_, hand_, beam_, crosshair_})
        if (c) glfwDestroyCursor(c);
}

void Cursors::update(GLFWwindow* window)
{
    GLFWcursor* wanted = crosshair_;
    if (ImGui::GetIO().WantCaptureMouse) {
        switch (ImGui::GetMouseCursor()) {
        case ImGuiMouseCursor_Hand: wanted = hand_; break;
        case ImGuiMouseCursor_TextInput: wanted = beam_; break;
        default: wanted = arrow_; break;
        }
    }
    if (wanted != current_) {
        glfwSetCursor(window, wanted);
        current_ = wanted;
    }
}

} // namespace viewer
