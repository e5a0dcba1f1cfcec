// Point clouds that are not QRN files: converted first, then opened.
#include "ViewerFixture.h"

using viewertest::ViewerTest;

namespace {

// Records every source it accepts and refuses a new start while Running; the tests set the outcome
// by writing `current`, which the viewer picks up through status on its next frame.
class FakeConverter final : public viewer::CloudConverter {
public:
    bool start(const std::string& source) override
    {
        if (current.state == viewer::Conversion::State::Running) return false;
        started.push_back(source);
        // Clearing `current` drops the output and message left by the previous run.
        current = {};
        current.state = viewer::Conversion::State::Running;
        current.source = source;
        return true;
    }
    viewer::Conversion status() override { return current; }
    void acknowledge() override { current = {}; }

    viewer::Conversion current;
    std::vector<std::string> started;
};

} // namespace

TEST_F(ViewerTest, APointCloudIsConvertedThenOpenedUnderItsOwnName)
{
    FakeConverter converter;
    viewer->setConverter(&converter);
    viewer->openLocalFile("/data/scan.las");
    EXPECT_EQ(converter.started, std::vector<std::string>{"/data/scan.las"});
    frame();
    // While the conversion runs, no file is handed to the engine.
    EXPECT_TRUE(engine.loadedFiles.empty());
    EXPECT_EQ(viewer->conversion().state, viewer::Conversion::State::Running);

    converter.current.state = viewer::Conversion::State::Done;
    // The frame after Done loads the converted file, yet the panel keeps the source's name,
    // scan.las.
    converter.current.output = "/cache/scan-1.qrn";
    frame();
    ASSERT_EQ(engine.loadedFiles.size(), 1u);
    EXPECT_EQ(engine.loadedFiles[0], L"/cache/scan-1.qrn");
    EXPECT_EQ(viewer->cloudId(), 7);
    EXPECT_EQ(viewer->fields().fileName, "scan.las");
    // Detached before the local converter goes out of scope, so the viewer keeps no pointer to it.
    viewer->setConverter(nullptr);
}

TEST_F(ViewerTest, AFailedConversionSaysSoAndASecondOneWaits)
{
    FakeConverter converter;
    viewer->setConverter(&converter);
    viewer->openLocalFile("a.ply");
    // A.ply is still Running, so the second start is refused and one message is shown.
    viewer->openLocalFile("b.ply");
    ASSERT_EQ(viewer->messages().size(), 1u);  // still busy with a.ply
    viewer->messages().dismiss();
    converter.current.state = viewer::Conversion::State::Failed;
    converter.current.message = "bad header";
    frame();
    ASSERT_EQ(viewer->messages().size(), 1u);
    // The failure is reported with the source name and the converter's message on a second line.
    EXPECT_EQ(viewer->messages().front().text, "Can not convert a.ply:\nbad header");
    EXPECT_TRUE(engine.loadedFiles.empty());
    viewer->setConverter(nullptr);
}

TEST_F(ViewerTest, WithoutAConverterOtherFilesLoadNothing)
{
    // With no converter set, a non-QRN file loads nothing, though its name is still shown.
    viewer->openLocalFile("scan.las");
    EXPECT_TRUE(engine.loadedFiles.empty());
    EXPECT_EQ(viewer->fields().fileName, "scan.las");
}
