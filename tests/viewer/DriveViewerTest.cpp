// The real program in a visible window under Xvfb, driven with xdotool like
// a user: a drag turns the view, a double click asks for a pick, the
// panel's Options popup toggles X-Ray. The screen is read back through
// Xlib and compared before and after each step. The pointer rests a moment
// before each press and each button is held a while, as a hand does: the
// panel sees a press only in a frame after the pointer arrived, and the
// camera reads the buttons once a frame.
#include "QrnWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Picture = std::vector<unsigned long>;

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The pixels of a square of the screen around (cx, cy).
Picture grab(Display* display, int cx, int cy, int half)
{
    Picture picture;
    XImage* image = XGetImage(display, DefaultRootWindow(display), cx - half, cy - half, 2 * half, 2 * half,
                              AllPlanes, ZPixmap);
    if (!image) return picture;
    for (int y = 0; y < 2 * half; ++y)
        for (int x = 0; x < 2 * half; ++x) picture.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return picture;
}

int difference(const Picture& a, const Picture& b)
{
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// Waits until two grabs 400 ms apart agree (the view has settled).
Picture settled(Display* display, int cx, int cy, int half)
{
    Picture last = grab(display, cx, cy, half);
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        Picture now = grab(display, cx, cy, half);
        if (difference(now, last) == 0) return now;
        last = std::move(now);
    }
    return last;
}

class ViewerProcess {
public:
    explicit ViewerProcess(const std::string& cloud)
    {
        pid_ = fork();
        if (pid_ == 0) {
            setenv("TARNIX_UPDATE_SITE", "", 1);
            setenv("TARNIX_GPU_POOL_MIB", "64", 1);
            setenv("TARNIX_LOG", "none", 1);
            execl(QRNVIEWER_PATH, QRNVIEWER_PATH, cloud.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~ViewerProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

} // namespace

TEST(QRNViewerProgram, DrivenWithTheMouseAndThePanel)
{
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE(run("command -v xdotool > /dev/null")) << "needs xdotool (scripts/deps installs it)";
    // The display may still be starting on a loaded machine.
    Display* display = nullptr;
    for (int attempt = 0; attempt < 50 && !display; ++attempt) {
        display = XOpenDisplay(nullptr);
        if (!display) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_NE(display, nullptr) << "cannot open the X display";

    qrntest::TempDir dir;
    // One node of 60,000 points filling the unit box evenly, so that the
    // middle of the window is covered however the view is turned.
    qrntest::TestCloud cloud;
    cloud.version = 20;
    {
        qrntest::TestNode node;
        node.childFlags = 4;
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int i = 0; i < 60000; ++i) {
            qrntest::TestPoint p;
            p.x = unit(rng);
            p.y = unit(rng);
            p.z = unit(rng);
            p.r = static_cast<uint8_t>(rng());
            p.g = static_cast<uint8_t>(rng());
            p.b = static_cast<uint8_t>(rng());
            node.points.push_back(p);
        }
        cloud.nodes.push_back(node);
    }
    qrntest::writeFile(dir.file("cube.qrn"), qrntest::encodeQrn(cloud));
    ViewerProcess viewer(dir.file("cube.qrn").string());
    ASSERT_TRUE(run("timeout 30 xdotool search --sync --onlyvisible --name 'Mireth QRN Viewer' > /dev/null"));
    ASSERT_TRUE(run("xdotool search --onlyvisible --name 'Mireth QRN Viewer' windowmove --sync 0 0"));

    // The middle of the 1200 x 900 window, clear of the panel and the logo.
    const int cx = 700, cy = 450, half = 150;
    const Picture start = settled(display, cx, cy, half);
    ASSERT_FALSE(start.empty());

    // Drag to the right with the left button: the view turns.
    ASSERT_TRUE(run("xdotool mousemove 800 600 sleep 0.3 mousedown 1 sleep 0.5 mousemove 850 600 sleep 0.5 "
                    "mousemove 950 600 sleep 0.5 mouseup 1"));
    const Picture turned = settled(display, cx, cy, half);
    EXPECT_GT(difference(start, turned), 2000);

    // A double click over the cloud picks the point there and the view
    // glides to it, so the picture changes; with nothing picked it would
    // stay as it was (nothing else moves the view meanwhile).
    ASSERT_TRUE(run("xdotool mousemove 700 450 sleep 0.2 click --repeat 2 --delay 80 1"));
    const Picture picked = settled(display, cx, cy, half);
    EXPECT_TRUE(viewer.alive());
    EXPECT_GT(difference(turned, picked), 2000);

    // Options, then its fourth check box, X-Ray: the points are drawn
    // differently. (Options sits at the same place as in the README's
    // picture; the popup opens at the cursor.)
    ASSERT_TRUE(run("xdotool mousemove 60 351 sleep 0.3 mousedown 1 sleep 0.3 mouseup 1 sleep 1 "
                    "mousemove 80 448 sleep 0.3 mousedown 1 sleep 0.3 mouseup 1 sleep 0.5 "
                    "mousemove 1100 200 sleep 0.3 mousedown 1 sleep 0.3 mouseup 1"));
    const Picture xray = settled(display, cx, cy, half);
    EXPECT_GT(difference(picked, xray), 2000);
    EXPECT_TRUE(viewer.alive());
    XCloseDisplay(display);
}
