#pragma once
// The container of one cloud: the header and the whole node tree, built from
// the header and node table when it is constructed. The point data stays in
// the byte source. Shared by the cloud and every job that works on a node.
#include "format/CloudJobs.h"
#include "format/QRNHeader.h"
#include "format/QRNNode.h"

#include <memory>
#include <vector>

namespace tarnix {

class PointCloudFile;

class QRN : public std::enable_shared_from_this<QRN> {
public:
    // Trees deeper than this are refused: a real tree halves its boxes far
    // fewer times, and every walk of a tree may then recurse safely.
    static constexpr int kMaxDepth = 512;

    explicit QRN(std::shared_ptr<PointCloudFile> file);
    virtual ~QRN();
    QRN(const QRN&) = delete;
    QRN& operator=(const QRN&) = delete;

    bool isSplat() const { return header && QRNHeader::splatVersion(header->version); }
    int depth() const { return depth_; }

    bool valid = false;
    QRNNode* root = nullptr;
    std::unique_ptr<QRNHeader> header;
    std::shared_ptr<PointCloudFile> file;
    std::vector<QRNNode*> nodes;  // pre-order: element i has index i; every node the tree reaches
    CloudJobs jobs;               // the jobs working on this cloud's nodes
    double bounds[6] = {0, 0, 0, 0, 0, 0};

private:
    bool checkHeader() const;
    bool buildTree();

    std::unique_ptr<QRNNode[]> storage_;  // every node, in pre-order
    int depth_ = 0;
};

} // namespace tarnix
