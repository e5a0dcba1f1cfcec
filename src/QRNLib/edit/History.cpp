// The edit history's stacks and the application of a step.
#include "edit/History.h"

#include "api/Engine.h"
#include "edit/NodeSelection.h"
#include "edit/NodeWriteBack.h"
#include "format/QRN.h"
#include "format/QRNNode.h"
#include "platform/Log.h"
#include "platform/NativeFile.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarnix::history {

namespace {

struct Snapshot {
    QRNNode* node = nullptr;
    uint32_t count = 0;
    NodeSelection selection;  // selection mode
    uint64_t position = 0;    // disk mode: where the block starts in the undo file
    uint64_t length = 0;      // disk mode: bytes written there
    bool stored = false;      // disk mode: the whole block reached the file
};

struct Step {
    int mode = kSelectionMode;
    std::string folder;
    std::string path;  // the undo file (disk mode)
    platform::NativeFile file;
    uint64_t end = 0;  // the undo file's write position
    std::vector<Snapshot> snapshots;

    ~Step() { platform::closeFile(file); }
};

using StepList = std::vector<std::unique_ptr<Step>>;

struct Tracker {
    std::mutex stacksMutex;  // both stacks
    StepList undoStack;
    StepList redoStack;

    std::mutex snapshotMutex;  // the current step, its snapshots and `recorded`
    std::unique_ptr<Step> current = std::make_unique<Step>();
    std::unordered_set<const QRNNode*> recorded;
    std::atomic<bool> recording{false};

    std::mutex fileMutex;  // writes to an undo file
    std::atomic<uint64_t> fileCounter{0};
    std::atomic<int64_t> freeSpace{0};
    std::atomic<FreeSpaceProbe> probe{nullptr};

    // One step is applied at a time, so two steps touching the same node
    // never interleave; clear() waits on it too.
    std::mutex applyMutex;
};

// Never destroyed: jobs and hosts may still call in while statics go.
Tracker& tracker()
{
    static Tracker* t = new Tracker;
    return *t;
}

int64_t measureFreeSpace(const std::string& folder)
{
    FreeSpaceProbe p = tracker().probe.load();
    const uint64_t bytes = p ? p(folder) : platform::freeDiskSpace(folder.empty() ? std::string(".") : folder);
    return bytes > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
}

// Creates the next undo file of the step's folder and measures the room
// left on its disk.
void openUndoFile(Step& step)
{
    Tracker& t = tracker();
#ifdef _WIN32
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    std::string path = step.folder;
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += separator;
    path += "undo_" + std::to_string(++t.fileCounter);
    step.path = path;
    step.end = 0;
    step.file = platform::openFile(path, true, platform::OpenRule::CreateOrTruncate);
    if (!step.file.valid())
        logError("Undo file %s could not be created: %s\n", path.c_str(),
                 platform::errorMessage(platform::lastError()).c_str());
    t.freeSpace = measureFreeSpace(step.folder);
}

// The node's present state as a step of `step.mode` keeps it; disk mode
// appends its data block to the step's file.
Snapshot capture(QRNNode& node, Step& step)
{
    Snapshot s;
    s.node = &node;
    if (step.mode == kDiskMode) {
        std::vector<uint8_t> block;
        std::shared_lock<platform::RwLock> guard(node.lock);
        s.count = node.pointCount;
        const bool read = node.readData(block, true);
        guard.unlock();
        if (!read) {
            logError("Undo file %s: node %llu could not be read, so it cannot be undone.\n", step.path.c_str(),
                     static_cast<unsigned long long>(node.index));
            return s;
        }
        std::lock_guard<std::mutex> fileGuard(tracker().fileMutex);
        s.position = step.end;
        s.length = block.size();
        s.stored = step.file.valid() && (block.empty() || platform::writeAt(step.file, step.end, block.data(), block.size()));
        if (s.stored) {
            step.end += block.size();
        } else if (step.file.valid()) {
            logError("Undo file %s: node %llu could not be written (%s), so it cannot be undone.\n",
                     step.path.c_str(), static_cast<unsigned long long>(node.index),
                     platform::errorMessage(platform::lastError()).c_str());
        }
        return s;
    }
    std::shared_lock<platform::RwLock> guard(node.lock);
    s.count = node.pointCount;
    if (step.mode == kSelectionMode) s.selection = node.selection;
    return s;
}

// Switches recording and forgets which nodes were recorded; every open
// cloud is visited so a start with no cloud open leaves recording off.
void setRecording(bool on)
{
    Tracker& t = tracker();
    std::shared_lock<platform::RwLock> lock(engine().registryLock);
    std::lock_guard<std::mutex> guard(t.snapshotMutex);
    t.recorded.clear();
    t.recording = on && !engine().cloudRegistry.empty();
}

PointCloud* cloudOf(const QRNNode& node)
{
    for (auto& cloud : engine().cloudRegistry)
        if (cloud->container.get() == node.tree) return cloud.get();
    return nullptr;
}

// Puts S's snapshots back over their nodes and returns the step that
// reverses it. The caller holds the registry lock shared.
std::unique_ptr<Step> apply(Step& s)
{
    auto r = std::make_unique<Step>();
    r->mode = s.mode;
    r->folder = s.folder;
    platform::NativeFile in;
    if (s.mode == kDiskMode) {
        platform::closeFile(s.file);
        in = platform::openFile(s.path, false, platform::OpenRule::ExistingOnly);
        if (!in.valid()) logError("Undo file %s could not be opened: nothing of it is undone.\n", s.path.c_str());
        openUndoFile(*r);
    }
    EditSession session;
    // Disk mode: the old bytes of every node the step rewrites are saved in
    // their cloud's journal with one flush per cloud, not one per node.
    std::unordered_map<const QRNNode*, uint64_t> journalled;
    if (s.mode == kDiskMode) {
        std::unordered_map<PointCloud*, std::vector<QRNNode*>> byCloud;
        for (const Snapshot& snap : s.snapshots)
            if (PointCloud* cloud = cloudOf(*snap.node); cloud && inPlaceEditable(*snap.node))
                byCloud[cloud].push_back(snap.node);
        for (auto& [cloud, nodes] : byCloud) {
            const std::vector<uint64_t> saved = journalNodes(nodes, session.journalFor(*cloud));
            for (size_t k = 0; k < saved.size(); ++k) journalled[nodes[k]] = saved[k];
        }
    }
    int failed = 0;
    for (Snapshot& snap : s.snapshots) {
        QRNNode& node = *snap.node;
        PointCloud* cloud = cloudOf(node);
        if (!cloud) continue;  // its cloud has gone: nothing to put back
        r->snapshots.push_back(capture(node, *r));
        if (s.mode == kSelectionMode) {
            {
                std::unique_lock<platform::RwLock> guard(node.lock);
                node.selection = std::move(snap.selection);
            }
            node.refreshSelection();
        } else if (s.mode == kCountMode) {
            if (!inPlaceEditable(node)) continue;
            std::unique_lock<platform::RwLock> guard(node.lock);
            if (snap.count == node.pointCount || snap.count > node.storedCount) continue;
            const uint32_t before = node.pointCount;
            node.pointCount = snap.count;
            if (!writeRecordBack(node, session.journalFor(*cloud))) node.pointCount = before;
        } else {
            const uint64_t length = node.blockLength();
            std::vector<uint8_t> block;
            bool ok = in.valid() && snap.stored && length <= snap.length;
            if (ok) {
                block.resize(length);
                ok = length == 0 || platform::readAt(in, snap.position, block.data(), length);
            }
            if (!ok) {
                ++failed;
                continue;
            }
            std::unique_lock<platform::RwLock> guard(node.lock);
            if (inPlaceEditable(node)) {
                const auto saved = journalled.find(&node);
                const uint64_t length = saved == journalled.end() ? 0 : saved->second;
                if (!writeBack(node, block, session.journalFor(*cloud), length)) ++failed;
            } else {
                node.uncache(false);
            }
        }
    }
    if (failed)
        logError("Undo file %s: %d node(s) could not be read back or written and were left as they are.\n",
                 s.path.c_str(), failed);
    if (s.mode == kDiskMode) {
        platform::closeFile(in);
        if (!platform::removeFile(s.path)) logWarning("Undo file %s could not be deleted.\n", s.path.c_str());
        platform::closeFile(r->file);
    }
    return r;
}

// The job of undo (fromUndo) and redo: applies the newest step of one
// stack and pushes its reverse onto the other.
void applyNewest(bool fromUndo)
{
    Tracker& t = tracker();
    std::shared_lock<platform::RwLock> lock(engine().registryLock);
    std::lock_guard<std::mutex> applying(t.applyMutex);
    std::unique_ptr<Step> step;
    {
        std::lock_guard<std::mutex> guard(t.stacksMutex);
        StepList& from = fromUndo ? t.undoStack : t.redoStack;
        if (from.empty()) return;
        step = std::move(from.back());
        from.pop_back();
    }
    std::unique_ptr<Step> reverse = apply(*step);
    std::lock_guard<std::mutex> guard(t.stacksMutex);
    (fromUndo ? t.redoStack : t.undoStack).push_back(std::move(reverse));
}

void queue(bool fromUndo)
{
    Tracker& t = tracker();
    {
        std::lock_guard<std::mutex> guard(t.stacksMutex);
        if ((fromUndo ? t.undoStack : t.redoStack).empty()) return;
    }
    engine().writablePool.submit([fromUndo] { applyNewest(fromUndo); });
}

} // namespace

void start(const std::string& utf8Folder, int mode)
{
    Tracker& t = tracker();
    {
        std::lock_guard<std::mutex> guard(t.snapshotMutex);
        // Going on with a step that holds snapshots keeps its mode and file,
        // and the nodes it has already recorded are not recorded twice.
        if (t.recording && !t.current->snapshots.empty()) return;
        platform::closeFile(t.current->file);
        t.current = std::make_unique<Step>();
        t.current->mode = mode;
        t.current->folder = utf8Folder;
        if (mode == kDiskMode) openUndoFile(*t.current);
    }
    setRecording(true);
}

bool stop()
{
    Tracker& t = tracker();
    setRecording(false);
    std::unique_ptr<Step> step;
    {
        std::lock_guard<std::mutex> guard(t.snapshotMutex);
        std::lock_guard<std::mutex> fileGuard(t.fileMutex);
        platform::closeFile(t.current->file);
        if (t.current->snapshots.empty()) return false;
        step = std::move(t.current);
        t.current = std::make_unique<Step>();
    }
    std::lock_guard<std::mutex> guard(t.stacksMutex);
    t.undoStack.push_back(std::move(step));
    return true;
}

void undo()
{
    queue(true);
}

void redo()
{
    queue(false);
}

void clear()
{
    Tracker& t = tracker();
    std::lock_guard<std::mutex> applying(t.applyMutex);
    {
        std::lock_guard<std::mutex> guard(t.stacksMutex);
        t.undoStack.clear();
        t.redoStack.clear();
    }
    std::lock_guard<std::mutex> guard(t.snapshotMutex);
    t.current->snapshots.clear();
    t.recorded.clear();
}

void dropSelectionSteps()
{
    Tracker& t = tracker();
    std::lock_guard<std::mutex> guard(t.stacksMutex);
    for (StepList* list : {&t.undoStack, &t.redoStack})
        std::erase_if(*list, [](const std::unique_ptr<Step>& s) { return s->mode == kSelectionMode; });
}

bool record(QRNNode& node)
{
    Tracker& t = tracker();
    if (!t.recording.load()) return true;
    Step* step;
    {
        std::lock_guard<std::mutex> guard(t.snapshotMutex);
        if (!t.recording.load() || t.recorded.count(&node)) return true;
        step = t.current.get();
        if (step->mode == kDiskMode && (t.freeSpace.load() <= kMinimumFreeSpace || !step->file.valid())) return false;
        t.recorded.insert(&node);
    }
    Snapshot s = capture(node, *step);
    if (step->mode == kDiskMode) t.freeSpace -= static_cast<int64_t>(node.bytesPerPoint) * s.count;
    std::lock_guard<std::mutex> guard(t.snapshotMutex);
    if (t.current.get() == step) step->snapshots.push_back(std::move(s));
    return true;
}

int undoCount()
{
    std::lock_guard<std::mutex> guard(tracker().stacksMutex);
    return static_cast<int>(tracker().undoStack.size());
}

int redoCount()
{
    std::lock_guard<std::mutex> guard(tracker().stacksMutex);
    return static_cast<int>(tracker().redoStack.size());
}

void setFreeSpaceProbe(FreeSpaceProbe probe)
{
    tracker().probe = probe;
}

} // namespace tarnix::history
