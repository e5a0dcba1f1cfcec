#include "format/PointCloudFile.h"

#include "format/QRNHeader.h"
#include "platform/Log.h"

#include <algorithm>
#include <climits>

namespace tarnix {

bool PointCloudFile::readHeader(QRNHeader& header)
{
    uint8_t bytes[QRNHeader::kLength];
    if (!read(bytes, 0, 0, QRNHeader::kLength)) {
        logError("The file is shorter than a QRN header (124 bytes) or cannot be read.\n");
        return false;
    }
    header.parse(bytes);

    // The buffer is sized for the widest record (21 bytes) so that it holds
    // the whole table whatever the version; it never reaches past the source.
    const uint64_t nodes = header.nodeCount > 0 ? static_cast<uint64_t>(header.nodeCount) : 0;
    const uint64_t record = header.version == 17 ? 14 : 21;
    uint64_t length = QRNHeader::kLength + nodes * record;
    length = std::min<uint64_t>(length, size());
    length = std::min<uint64_t>(length, INT_MAX);
    length = std::max<uint64_t>(length, QRNHeader::kLength);
    table_.assign(length, 0);
    if (!read(table_.data(), 0, 0, static_cast<int>(length))) {
        table_.clear();
        logError("The node table cannot be read.\n");
        return false;
    }
    return true;
}

} // namespace tarnix
