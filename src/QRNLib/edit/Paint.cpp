// Painting stored colours with the point painter: tint at a density and
// blend, brightness, contrast. Colours change in the node's block, which is
// then written back whole.
#include "edit/Paint.h"

#include "edit/NodeWriteBack.h"
#include "edit/RecordNode.h"
#include "edit/SelectionContext.h"
#include "format/QRNNode.h"
#include "render/RenderState.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace tarnix {

namespace {

// Counts points for the density rule, shared by every paint job; the rule
// is statistical, so its steps need no lock, only atomic access.
std::atomic<int> paintCounter{0};

} // namespace

uint32_t recordBytes(bool splat)
{
    return splat ? 236 : 17;
}

uint8_t splatColourByte(float f)
{
    const float v = std::round(f * 38.25f + 127.5f);
    return !(v >= 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}

float splatColourFloat(uint8_t c)
{
    return (static_cast<float>(c) / 255.0f - 0.5f) / 0.15f;
}

void recordColour(const std::vector<uint8_t>& block, bool splat, uint32_t i, uint8_t rgb[3])
{
    const uint8_t* r = block.data() + size_t{recordBytes(splat)} * i + 12;
    if (!splat) {
        std::memcpy(rgb, r, 3);
        return;
    }
    for (int c = 0; c < 3; ++c) {
        float f;
        std::memcpy(&f, r + 4 * c, 4);
        rgb[c] = splatColourByte(f);
    }
}

void storeRecordColour(std::vector<uint8_t>& block, bool splat, uint32_t i, const uint8_t rgb[3])
{
    uint8_t* r = block.data() + size_t{recordBytes(splat)} * i + 12;
    if (!splat) {
        std::memcpy(r, rgb, 3);
        return;
    }
    for (int c = 0; c < 3; ++c) {
        const float f = splatColourFloat(rgb[c]);
        std::memcpy(r + 4 * c, &f, 4);
    }
}

void paintColour(const PointEditor& editor, uint8_t rgb[3])
{
    switch (editor.mode) {
    case 0: {
        if (editor.density != 100) {
            const int count = paintCounter.load(std::memory_order_relaxed) + 1;
            paintCounter.store(count > 99 ? 0 : count, std::memory_order_relaxed);
            if (count < 100 - editor.density) return;
        }
        const float blend = static_cast<float>(editor.blend);
        for (int c = 0; c < 3; ++c) {
            // The kept share of the old colour is multiplied before it is
            // divided, so a blend of 0 keeps every byte exactly.
            const int kept = static_cast<int>(static_cast<float>(rgb[c]) * (100.0f - blend) / 100.0f) & 0xFF;
            const float v = static_cast<float>(editor.tint[c]) * blend / 100.0f + static_cast<float>(kept);
            rgb[c] = static_cast<uint8_t>(static_cast<int>(v));
        }
        break;
    }
    case 1:
        for (int c = 0; c < 3; ++c) rgb[c] = static_cast<uint8_t>(std::clamp(rgb[c] + editor.amount, 0, 255));
        break;
    default: {
        const float k = (static_cast<float>(editor.amount) / 10.0f + 10.0f) / 10.0f;
        for (int c = 0; c < 3; ++c) {
            const float v = ((static_cast<float>(rgb[c]) / 255.0f - 0.5f) * k + 0.5f) * 255.0f;
            rgb[c] = static_cast<uint8_t>(static_cast<int>(std::clamp(v, 0.0f, 255.0f)));
        }
        break;
    }
    }
}

namespace {

// Paints the points that `wanted` picks in the node's block under the node
// lock and writes the block back.
template <class Wanted>
void paintBlock(QRNNode& node, const PointEditor& editor, EditJournal* journal, Wanted wanted)
{
    if (!inPlaceEditable(node) || !node.file || node.pointCount == 0) return;
    std::unique_lock<platform::RwLock> guard(node.lock);
    std::vector<uint8_t> block;
    if (!node.readData(block, true)) return;
    const uint32_t n = node.pointCount;
    if (block.size() < size_t{recordBytes(node.isSplat)} * n) return;
    for (uint32_t i = 0; i < n; ++i) {
        if (!wanted(i)) continue;
        uint8_t rgb[3];
        recordColour(block, node.isSplat, i, rgb);
        paintColour(editor, rgb);
        storeRecordColour(block, node.isSplat, i, rgb);
    }
    writeBack(node, block, journal);
}

} // namespace

void paintNodePoints(QRNNode& node, const std::vector<uint32_t>& hits, const PointEditor& editor,
                     EditJournal* journal)
{
    paintBlock(node, editor, journal, [&](uint32_t i) { return (hits[i >> 5] >> (i & 31)) & 1u; });
}

void paintAllPoints(QRNNode& node, SelectionContext& ctx)
{
    if (!inPlaceEditable(node) || node.isSplat || !recordNode(node)) return;
    for (QRNNode* child : node.childNodes()) paintAllPoints(*child, ctx);
    if (node.pointCount == 0) return;
    QRNNode* target = &node;
    const PointEditor* editor = &ctx.editor;
    EditJournal* journal = ctx.journal;
    ctx.jobs.submit(node, [target, editor, journal] {
        paintBlock(*target, *editor, journal, [](uint32_t) { return true; });
    });
}

} // namespace tarnix
