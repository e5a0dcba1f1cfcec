// Edits a cloud in a loop until it is killed: restore, paint every point
// one colour, classify and delete the points of a moving box. The crash
// test kills it at random moments and checks the file.
#include "TarnixEngine.h"
#include "edit/NodeWriteBack.h"
#include "format/PointCloudFile.h"
#include "format/QRNNode.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Now and then the write of a node is torn: half of its new bytes reach the
// file, then the process dies, as in a power cut in the middle of a write.
void tearNow(tarnix::QRNNode& node, const std::vector<uint8_t>& block)
{
    if (std::rand() % 40 != 0) return;
    node.file->write(block.data(), static_cast<int64_t>(node.dataOffset), static_cast<int>(block.size() / 2));
    kill(getpid(), SIGKILL);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    const std::string utf8 = argv[1];
    const std::wstring path(utf8.begin(), utf8.end());
    std::srand(static_cast<unsigned>(getpid()));
    tarnix::setWriteBackProbe(tearNow);
    initEngine();
    const int id = loadPointCloudFile(path.c_str());
    if (id < 0) return 3;
    for (int k = 1;; ++k) {
        restorePointCloud(id);
        const unsigned char colour[3] = {static_cast<unsigned char>(k), static_cast<unsigned char>(k * 7),
                                         static_cast<unsigned char>(k * 13)};
        activateColourProcess(colour, 100, 100);
        selectAllPoints();
        selectPointsByVolume(nullptr, 0, false, false);  // uses up the painter
        const double c = 1 + (k % 6);
        const double box[15] = {c, 4, 4, 1, 0, 0, 1.5, 0, 1, 0, 3, 0, 0, 1, 3};
        selectPointsByVolume(box, 15, false, false);
        setLasValueOnSelectedPoints(k);
        deleteSelectedPoints();
        clearSelectedPoints();
    }
}
