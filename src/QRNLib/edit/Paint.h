#pragma once
// Painting with the armed point painter: the per-point step of a selection
// job and the whole-subtree paint.
#include <cstdint>
#include <vector>

namespace tarnix {

class EditJournal;
class QRNNode;
struct PointEditor;
struct SelectionContext;

// Repaints the points of `node` whose bit is set in `hits` (one bit per
// stored point) in a copy of the node's block and writes the block back.
// Nodes that cannot be rewritten in place are left alone.
void paintNodePoints(QRNNode& node, const std::vector<uint32_t>& hits, const PointEditor& editor,
                     EditJournal* journal);
// Paints every point of the subtree's in-place editable point nodes; the
// node jobs go to ctx.jobs and write through ctx.journal.
void paintAllPoints(QRNNode& node, SelectionContext& ctx);

// The painter's rule for one colour (three bytes, changed in place).
void paintColour(const PointEditor& editor, uint8_t rgb[3]);
// Colour bytes of a splat's colour floats and back.
uint8_t splatColourByte(float f);
float splatColourFloat(uint8_t c);
// Reads and writes the colour of record i of a format-20 or 21 block.
void recordColour(const std::vector<uint8_t>& block, bool splat, uint32_t i, uint8_t rgb[3]);
void storeRecordColour(std::vector<uint8_t>& block, bool splat, uint32_t i, const uint8_t rgb[3]);
uint32_t recordBytes(bool splat);

} // namespace tarnix
