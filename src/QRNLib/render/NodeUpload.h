#pragma once
// Copying a node's packed records into pages of a GPU pool.
#include "format/PackedRecords.h"

namespace tarnix {

class QRNNode;
struct NodeCacheState;
class StagingRing;
class VRAMPool;

// Uploads a ready node that holds no pages yet: its Gaussian records into
// the Gaussian pool for a splat node, its point records into the point pool
// otherwise, one page per 1024 records, appending a PageRecord per page to
// the state. When the pool runs out the node keeps the pages it got. The
// caller holds the state's mutex. Returns the number of pages taken.
int uploadNode(const QRNNode& node, NodeCacheState& state, VRAMPool& points, VRAMPool& gaussians,
               StagingRing& ring);

} // namespace tarnix
