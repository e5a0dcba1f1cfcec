// QRNViewer [PATH-OR-URL]: shows a point cloud in a window with an orbit
// camera and a control panel. With --screenshot OUT.png [--size WxH] it
// draws the cloud in a hidden window until the view is fully loaded, saves
// the window as a PNG and exits.
#include "app/EngineBinding.h"
#include "core/Options.h"
#include "app/ViewerApp.h"

#include <GLFW/glfw3.h>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    std::string error;
    const auto options = viewer::parseOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "QRNViewer: %s\nusage: QRNViewer [--screenshot OUT.png [--size WxH]] [PATH-OR-URL]\n",
                     error.c_str());
        return 2;
    }
    try {
        if (!glfwInit()) {
            std::fprintf(stderr,
                         "QRNViewer: no display to open a window on. Run it on a desktop, or use\n"
                         "  QRNViewer --screenshot OUT.png [--size WxH] CLOUD  under xvfb-run for a picture.\n");
            return 1;
        }
        int code = 1;
        {
            viewer::ViewerApp app(*options, viewer::tarnixEngine());
            if (app.ok()) code = app.run();
        }
        glfwTerminate();
        return code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Caught a fatal error: %s\n", e.what());
        return -1;
    }
}
