#pragma once
// A fixture for tests that go through the C interface: the engine is ready
// and every cloud is closed again after each test.
#include "QrnWriter.h"
#include "TarnixEngine.h"

#include <gtest/gtest.h>

namespace qrntest {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { initEngine(); }
    void TearDown() override { reset(); }

    // Writes the cloud to a file in the test's directory and opens it.
    int openCloud(TestCloud& cloud, const std::string& name = "cloud.qrn", Expected* expected = nullptr)
    {
        const auto path = dir.file(name);
        writeFile(path, encodeQrn(cloud, expected));
        return loadPointCloudFile(path.wstring().c_str());
    }
    int openBytes(const std::vector<uint8_t>& bytes, const std::string& name = "cloud.qrn")
    {
        const auto path = dir.file(name);
        writeFile(path, bytes);
        return loadPointCloudFile(path.wstring().c_str());
    }

    TempDir dir;
};

} // namespace qrntest
