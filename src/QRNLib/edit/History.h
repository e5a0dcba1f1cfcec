#pragma once
// The edit history: steps of recorded node states that undo and redo put
// back. Between start() and stop() every node a selection or an edit is
// about to change records its state once (recordNode). What a step keeps is
// chosen by its mode: the selection bits (0), the point counts (1) or the
// node's data block, streamed into an undo file in the given folder (2).
#include <cstdint>
#include <string>

namespace tarnix {

class QRNNode;

namespace history {

constexpr int kSelectionMode = 0;
constexpr int kCountMode = 1;
constexpr int kDiskMode = 2;

// Starts recording into the current step (or goes on with it).
void start(const std::string& utf8Folder, int mode);
// Ends recording; true when a non-empty step went onto the undo stack.
bool stop();
// Queue the application of the newest undo (redo) step on the writable
// node pool; nothing when the stack is empty.
void undo();
void redo();
// Discards both stacks. Waits for a step being applied to finish first, so
// no snapshot outlives the clouds a caller is about to close.
void clear();
// Removes every selection-mode step from both stacks, keeping the others
// in their order.
void dropSelectionSteps();
// The recordNode hook. False refuses the change: disk mode without room.
bool record(QRNNode& node);

// Sizes of the stacks, for callers that show them.
int undoCount();
int redoCount();

// A test seam: the free bytes of a folder's disk (default: the platform's
// figure). Null restores the default.
using FreeSpaceProbe = uint64_t (*)(const std::string& utf8Folder);
void setFreeSpaceProbe(FreeSpaceProbe probe);
// Recording stops taking snapshots in disk mode once this or less is free.
constexpr int64_t kMinimumFreeSpace = int64_t{1} << 30;

} // namespace history
} // namespace tarnix
