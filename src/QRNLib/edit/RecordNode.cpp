#include "edit/RecordNode.h"

namespace tarnix {

bool recordNode(QRNNode&)
{
    return true;
}

} // namespace tarnix
