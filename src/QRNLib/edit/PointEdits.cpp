// Edits of the stored points, written straight into the cloud's file:
// deleting (moving the selected records behind the node's point count),
// restoring, classifying and baking a colour grade.
#include "edit/ColourGrader.h"
#include "edit/EditCalls.h"
#include "edit/NodeJobs.h"
#include "edit/NodeWriteBack.h"
#include "edit/History.h"
#include "edit/Paint.h"
#include "edit/RecordNode.h"

#include "api/Engine.h"
#include "format/QRN.h"
#include "format/QRNNode.h"
#include "platform/Log.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace tarnix {

namespace {

// A cloud is usable only when its container is valid and has a root node.
bool usable(const PointCloud& cloud)
{
    return cloud.container && cloud.container->valid && cloud.container->root;
}

// Children first, then the node's own job; a node that does not qualify
// ends the walk for its subtree.
template <class Qualifies, class Submit>
void editWalk(QRNNode& node, Qualifies& qualifies, Submit& submit)
{
    // The check comes first, so a node that fails it hides its whole subtree. Children are visited
    // before their parent, so the collected lists run leaves first.
    if (!qualifies(node)) return;
    for (QRNNode* child : node.childNodes()) editWalk(*child, qualifies, submit);
    submit(node);
}

bool hasSelection(QRNNode& node)
{
    std::shared_lock<platform::RwLock> guard(node.lock);
    return node.selection.hasStorage();
}

// Moves the selected records behind the unselected ones, in their stored
// order, and lowers the point count past them.
void deleteJob(QRNNode& node, EditJournal* journal, uint64_t journalled)
{
    // The history takes the node's state before the lock is taken and before anything in the node
    // changes.
    recordNode(node);
    std::unique_lock<platform::RwLock> guard(node.lock);
    const uint32_t n = node.pointCount;
    if (n == 0 || !node.selection.hasStorage()) return;
    std::vector<uint8_t> block;
    if (!node.readData(block, true)) return;
    const size_t size = recordBytes(node.isSplat);
    if (block.size() < size * n) return;
    // Example: with n = 4 and bits 1 and 3 selected, moved holds records 0, 2, 1, 3 and remaining
    // is 2. The deleted records stay in the file behind the count, where restoreCloud can bring
    // them back.
    std::vector<uint8_t> moved(block.size());
    size_t kept = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (!node.selection.test(i)) std::memcpy(&moved[size * kept++], &block[size * i], size);
    const size_t remaining = kept;
    for (uint32_t i = 0; i < n; ++i)
        if (node.selection.test(i)) std::memcpy(&moved[size * kept++], &block[size * i], size);
    // Only stale bits at or beyond the count were set, so the storage is dropped and the file is
    // left unwritten.
    if (remaining == n) {
        node.selection.release();  // nothing selected below the count
        return;
    }
    // The count is lowered before writeBack so that the record it writes carries the new count.
    node.pointCount = static_cast<uint32_t>(remaining);
    if (!writeBack(node, moved, journal, journalled)) {
        node.pointCount = n;  // the file was left as it was: so is the node
        return;
    }
    // The selection is released only after a successful write, because its bits index the record
    // order from before the move.
    node.selection.release();
}

void classifyJob(QRNNode& node, EditJournal* journal, uint64_t journalled, uint8_t value)
{
    recordNode(node);
    std::unique_lock<platform::RwLock> guard(node.lock);
    const uint32_t n = node.pointCount;
    if (n == 0) return;
    std::vector<uint8_t> block;
    // The class is byte 16 of each 17-byte record. Only non-splat nodes reach this job, because of
    // the qualifier in setClassOfSelected.
    if (!node.readData(block, true) || block.size() < size_t{17} * n) return;
    bool changed = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (!node.selection.test(i)) continue;
        block[size_t{17} * i + 16] = value;
        changed = true;
    }
    // A node with no selected point below its count is not rewritten.
    if (changed) writeBack(node, block, journal, journalled);
}

uint8_t toByte(double v)
{
    // The value is clamped to 0..1 and then rounded: 0.5 gives 127.5, which becomes 128.
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

void bakeJob(QRNNode& node, EditJournal* journal, uint64_t journalled, const ColourGrader& grader)
{
    // No recordNode here: bakeCloudColours records each node in its qualifier while it walks the
    // tree.
    std::unique_lock<platform::RwLock> guard(node.lock);
    const uint32_t n = node.pointCount;
    if (n == 0) return;
    const size_t size = recordBytes(node.isSplat);
    std::vector<uint8_t> block;
    if (!node.readData(block, true) || block.size() < size * n) return;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* r = block.data() + size * i + 12;
        double in[3], out[3];
        if (node.isSplat) {
            for (int c = 0; c < 3; ++c) {
                float f;
                std::memcpy(&f, r + 4 * c, 4);
                // Splat floats pass through their byte form, so the grader sees one of 256 levels
                // per channel.
                in[c] = splatColourByte(f) / 255.0;
            }
            grader.grade(in, out);
            for (int c = 0; c < 3; ++c) {
                // The graded value is stored with the inverse of the splat colour mapping and
                // without clamping: an output of 0.5 becomes 0.0.
                const float f = static_cast<float>((out[c] - 0.5) / 0.15);
                std::memcpy(r + 4 * c, &f, 4);
            }
        } else {
            for (int c = 0; c < 3; ++c) in[c] = r[c] / 255.0;
            grader.grade(in, out);
            for (int c = 0; c < 3; ++c) r[c] = toByte(out[c]);
        }
    }
    writeBack(node, block, journal, journalled);
}

// Journals the old bytes of every node a call will rewrite with one flush,
// then queues each node's job with the length saved for it.
template <class Job>
void submitJournalled(const std::vector<QRNNode*>& nodes, EditJournal* journal, NodeJobs& jobs, Job job)
{
    if (nodes.empty()) return;
    std::vector<uint64_t> saved = journalNodes(nodes, journal);
    // On failure, or with no journal, every saved length becomes 0, so each writeBack journals its
    // own block.
    if (saved.size() != nodes.size()) saved.assign(nodes.size(), 0);  // each job journals its own
    for (size_t k = 0; k < nodes.size(); ++k) {
        QRNNode* target = nodes[k];
        const uint64_t length = saved[k];
        // The job holds a raw node pointer, so the caller must wait on jobs before the node or the
        // journal can go.
        jobs.submit(*target, [target, journal, length, job] { job(*target, journal, length); });
    }
}

} // namespace

void deleteSelected()
{
    // Selection steps are dropped first, as their saved bits refer to record positions that the
    // delete reorders.
    history::dropSelectionSteps();
    // The registry stays locked for reading for the whole call, including the wait at the end.
    std::shared_lock<platform::RwLock> lock(engine().registryLock);
    EditSession session;
    NodeJobs jobs;
    for (auto& cloud : engine().cloudRegistry) {
        // Disabled, masked and non-writable clouds are skipped entirely.
        if (!usable(*cloud) || !cloud->enabled.load() || cloud->settings().masked || !cloud->writable) continue;
        EditJournal* journal = session.journalFor(*cloud);
        auto qualifies = [](QRNNode& node) { return inPlaceEditable(node); };
        std::vector<QRNNode*> touched;
        auto submit = [&](QRNNode& node) {
            if (hasSelection(node)) touched.push_back(&node);
        };
        editWalk(*cloud->container->root, qualifies, submit);
        submitJournalled(touched, journal, jobs, deleteJob);
    }
    // jobs is declared after session, so the wait, and the destructor of jobs, run before the
    // session releases the journals.
    jobs.wait();
}

void restoreCloud(int cloudId)
{
    // Runs on the calling thread: only records change, with no block rewrites and no node jobs.
    std::shared_lock<platform::RwLock> lock(engine().registryLock);
    EditSession session;
    for (auto& cloud : engine().cloudRegistry) {
        if (cloud->id != cloudId || !usable(*cloud)) continue;
        EditJournal* journal = session.journalFor(*cloud);
        auto qualifies = [](QRNNode& node) { return inPlaceEditable(node); };
        auto restore = [&](QRNNode& node) {
            std::unique_lock<platform::RwLock> guard(node.lock);
            // A node with nothing deleted is left unwritten.
            if (node.pointCount == node.storedCount) return;
            const uint32_t before = node.pointCount;
            node.pointCount = node.storedCount;
            // When the record cannot be journalled, the old count is put back; with no journal the
            // raised count is kept in memory only.
            if (!writeRecordBack(node, journal)) node.pointCount = before;
        };
        editWalk(*cloud->container->root, qualifies, restore);
    }
}

void setClassOfSelected(int value)
{
    std::shared_lock<platform::RwLock> lock(engine().registryLock);
    EditSession session;
    NodeJobs jobs;
    // Only the low byte of value is stored: 257 becomes class 1.
    const uint8_t code = static_cast<uint8_t>(value & 0xFF);
    for (auto& cloud : engine().cloudRegistry) {
        if (!usable(*cloud) || !cloud->enabled.load() || cloud->settings().masked) continue;
        auto qualifies = [](QRNNode& node) { return inPlaceEditable(node) && !node.isSplat; };
        std::vector<QRNNode*> touched;
        auto submit = [&](QRNNode& node) {
            if (hasSelection(node)) touched.push_back(&node);
        };
        editWalk(*cloud->container->root, qualifies, submit);
        // A cloud with no selected node never acquires a journal.
        if (touched.empty()) continue;
        submitJournalled(touched, session.journalFor(*cloud), jobs,
                         [code](QRNNode& node, EditJournal* journal, uint64_t length) {
                             classifyJob(node, journal, length, code);
                         });
    }
    jobs.wait();
}

void bakeCloudColours(int cloudId, ColourGrader grader)
{
    // White balance is computed once, before any job uses the grader.
    grader.computeWhiteBalance();
    std::shared_lock<platform::RwLock> lock(engine().registryLock);
    EditSession session;
    for (auto& cloud : engine().cloudRegistry) {
        if (cloud->id != cloudId || !usable(*cloud)) continue;
        const int mode = cloud->settings().properties.rgb;
        logLine("COLOUR MODE : %d\n", mode);
        // Colours are baked only when the cloud's colour mode is 1.
        if (mode != 1) continue;
        // Each cloud gets its own jobs, so every write of a cloud has finished before its root is
        // uncached.
        NodeJobs jobs;
        EditJournal* journal = session.journalFor(*cloud);
        auto qualifies = [](QRNNode& node) { return inPlaceEditable(node) && recordNode(node); };
        std::vector<QRNNode*> touched;
        auto submit = [&](QRNNode& node) {
            if (node.pointCount > 0) touched.push_back(&node);
        };
        editWalk(*cloud->container->root, qualifies, submit);
        // The jobs keep a pointer to this by-value grader; jobs.wait below returns before the
        // grader goes out of scope.
        const ColourGrader* g = &grader;
        submitJournalled(touched, journal, jobs, [g](QRNNode& node, EditJournal* j, uint64_t length) {
            bakeJob(node, j, length, *g);
        });
        jobs.wait();
        cloud->container->root->uncache(true);
    }
}

} // namespace tarnix
