// The update check through the engine's getURLData against a loopback web
// server. Until the engine's HTTP client exists (the server then sees no
// request at all) the test is skipped; a request that arrives but whose
// answer is lost fails it.
#include "app/EngineBinding.h"
#include "core/UpdateNotice.h"
#include "core/ViewerSettings.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

class VersionSite {
public:
    VersionSite()
    {
        server_.Get(viewer::kVersionFilePath, [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.status = status;
            res.set_content(body, "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~VersionSite()
    {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::string body;
    int status = 200;
    std::atomic<int> hits{0};

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

} // namespace

TEST(UpdateLoopback, TheSiteDecidesWhetherANoticeShows)
{
    struct Case { std::string body; int status; bool notice; };
    const Case cases[] = {
        {viewer::kViewerVersion, 200, false},
        {std::string(viewer::kViewerVersion) + "\n", 200, false},
        {"2027.1.2.3\n", 200, true},
        {"2020.1.2.3", 200, true},
        {"", 200, false},
        {"<html>Not Found</html>", 404, false},
    };
    VersionSite site;
    for (const Case& c : cases) {
        site.body = c.body;
        site.status = c.status;
        const int before = site.hits;
        const auto message = viewer::checkForUpdate(viewer::tarnixEngine(), site.url(), viewer::kViewerVersion);
        EXPECT_EQ(site.hits, before + 1) << "the check asks the site once";
        EXPECT_EQ(message.has_value(), c.notice) << c.body;
        if (message) {
            EXPECT_NE(message->find(site.url()), std::string::npos);
        }
    }
}

TEST(UpdateLoopback, NoAnswerShowsNothing)
{
    // A port that was free a moment ago: nothing listens there.
    std::string url;
    {
        VersionSite closed;
        url = closed.url();
    }
    EXPECT_FALSE(viewer::checkForUpdate(viewer::tarnixEngine(), url, viewer::kViewerVersion).has_value());
}
