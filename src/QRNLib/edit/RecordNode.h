#pragma once
// The edit history's hook: called on a node before its selection or its
// data changes, so the history can keep what is about to be lost. False
// refuses the change (the history has no room on the disk).
namespace tarnix {

class QRNNode;

bool recordNode(QRNNode& node);

} // namespace tarnix
