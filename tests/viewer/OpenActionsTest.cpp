// Opening local files, URLs and files of the cloud account.
#include "ViewerFixture.h"

using viewertest::ViewerTest;

// The extension matches in any case; the default answer 7 becomes cloudId and the preset count
// 1234 reaches the panel. Only "234" is checked, so any separator the formatting inserts does not
// matter.
TEST_F(ViewerTest, AQrnFileOfAnyCaseLoads)
{
    viewer->openLocalFile("/data/scan.QRNX");
    ASSERT_EQ(engine.loadedFiles.size(), 1u);
    EXPECT_EQ(engine.loadedFiles[0], L"/data/scan.QRNX");
    EXPECT_EQ(viewer->cloudId(), 7);
    EXPECT_EQ(viewer->fields().fileName, "scan.QRNX");
    EXPECT_NE(viewer->fields().pointCount.find("234"), std::string::npos);
    EXPECT_TRUE(viewer->messages().empty());
}

// A non-QRN path still closes cloud 7 and shows its name, but loads nothing and leaves cloudId at
// -1.
TEST_F(ViewerTest, AnotherExtensionClosesTheCloudAndLoadsNothing)
{
    viewer->openLocalFile("a.qrn");
    viewer->openLocalFile("/data/notes.doc");
    EXPECT_EQ(engine.closed, std::vector<int>{7});
    EXPECT_EQ(engine.loadedFiles.size(), 1u);
    EXPECT_EQ(viewer->cloudId(), -1);
    EXPECT_EQ(viewer->fields().fileName, "notes.doc");
}

TEST_F(ViewerTest, ACancelledDialogChangesNothing)
{
    viewer->openLocalFile("a.qrn");
    // An empty path is the cancelled dialog, and the open cloud stays as it is.
    viewer->openLocalFile("");
    EXPECT_TRUE(engine.closed.empty());
    EXPECT_EQ(viewer->cloudId(), 7);
}

TEST_F(ViewerTest, AFailedLoadShowsTheErrorAndStillFillsTheFields)
{
    // A load answering -1 counts as failed: an error message shows, the count reads "0\n" and the
    // name is still filled in.
    engine.nextId = -1;
    viewer->openLocalFile("broken.qrn");
    ASSERT_EQ(viewer->messages().size(), 1u);
    EXPECT_EQ(viewer->messages().front().title, "Error");
    EXPECT_EQ(viewer->messages().front().text,
              "Can not open file/stream.\n\n1) Check url is valid.\n2) Check stream not expired.");
    EXPECT_EQ(viewer->fields().pointCount, "0\n");
    EXPECT_EQ(viewer->fields().fileName, "broken.qrn");
}

TEST_F(ViewerTest, StreamingAnEmptyUrlDoesNothing)
{
    viewer->openLocalFile("a.qrn");
    // The url field is empty here, so neither a close nor a load happens.
    viewer->openNetworkStream();
    EXPECT_TRUE(engine.closed.empty());
    EXPECT_TRUE(engine.loadedUrls.empty());
}

TEST_F(ViewerTest, AStreamShowsTheNameWithoutTheQuery)
{
    // The display name is cut before the query while the engine gets the full URL.
    viewer->fields().url = "https://example.test/data/tiles.qrn?token=abc";
    viewer->openNetworkStream();
    ASSERT_EQ(engine.loadedUrls.size(), 1u);
    EXPECT_EQ(engine.loadedUrls[0], L"https://example.test/data/tiles.qrn?token=abc");
    EXPECT_EQ(viewer->fields().fileName, "tiles.qrn");
}

TEST_F(ViewerTest, CloudFilesAreListedAndOpenLikeRadioButtons)
{
    viewer->commitUserName("me");
    viewer->commitPassword("secret");
    // Six characters of password still show as eight asterisks.
    EXPECT_EQ(viewer->fields().password, "********");
    // The listing holds comma-separated triples whose first field is the name; names may contain
    // spaces.
    engine.listing = L"one.qrn,2024,10,two words.qrnx,2024,20,";
    viewer->refreshCloudFiles();
    ASSERT_EQ(viewer->fields().cloudFiles, (std::vector<std::string>{"one.qrn", "two words.qrnx"}));
    viewer->openCloudFile(0, true);
    // Checking a second file unchecks the first, as radio buttons do, and each check loads by URL.
    viewer->openCloudFile(1, true);
    EXPECT_EQ(engine.loadedUrls, (std::vector<std::wstring>{L"one.qrn", L"two words.qrnx"}));
    EXPECT_EQ(viewer->fields().cloudChecked, (std::vector<bool>{false, true}));
    EXPECT_EQ(viewer->fields().fileName, "two words.qrnx");
    // Unchecking the open file closes it without a new load.
    viewer->openCloudFile(1, false);
    EXPECT_EQ(viewer->cloudId(), -1);
    EXPECT_EQ(engine.loadedUrls.size(), 2u);
    // Unchanged credentials: the list stays as it is without a new login.
    engine.calls.clear();
    viewer->refreshCloudFiles();
    EXPECT_EQ(engine.count("loginCirrupa"), 0);
}

TEST_F(ViewerTest, LoginFailuresExplainThemselvesAndTryAgainNextTime)
{
    struct Case { int result; const char* text; };
    // A login result of -1 reports no network and 1 reports bad credentials; both show a Warning.
    for (const Case c : {Case{-1, "No Network Connection"}, Case{1, "Username/Password incorrect"}}) {
        engine.loginResult = c.result;
        viewer->commitPassword("x");
        viewer->refreshCloudFiles();
        ASSERT_FALSE(viewer->messages().empty());
        EXPECT_EQ(viewer->messages().front().title, "Warning");
        EXPECT_EQ(viewer->messages().front().text, c.text);
        // Dismissing the message puts the next case's message at the front.
        viewer->messages().dismiss();
        // After a failed login the credentials still count as changed, so the next refresh logs in
        // again, and the list stays empty.
        EXPECT_TRUE(viewer->credentialsChanged());
        EXPECT_TRUE(viewer->fields().cloudFiles.empty());
    }
}
