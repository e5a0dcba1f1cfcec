/*
 * Forwards the edit hook to history::record, whose false refuses the change.
 */
#include "edit/RecordNode.h"

#include "edit/History.h"

namespace tarnix {

bool recordNode(QRNNode& node)
{
    return history::record(node);
}

} // namespace tarnix
