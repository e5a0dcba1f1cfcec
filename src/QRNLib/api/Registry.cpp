#include "api/Registry.h"

#include "api/Engine.h"
#include "edit/EditJournal.h"
#include "edit/History.h"
#include "format/FileMemoryMap.h"
#include "format/QRN.h"
#include "platform/Log.h"
#include "platform/NativeFile.h"
#include "platform/Text.h"

#include <mutex>
#include <shared_mutex>

namespace tarnix {

namespace {

// The next id is the number of open clouds, moved past any id an open cloud
// still holds, so that every open cloud stays reachable by its id.
int freeCloudId(Engine& e)
{
    int id = e.nextCloudId;
    while (e.find(id)) ++id;
    return id;
}

// Drops every node's records and pages, telling the host's cache callback.
void releaseTree(QRN& container)
{
    if (container.root) container.root->uncache(true);
}

// Builds the container over an opened source and, when it is valid, adds
// the cloud under the next id. The caller holds the registry lock.
int addCloud(std::unique_lock<platform::RwLock>&, std::shared_ptr<PointCloudFile> file, const std::wstring& path,
             bool writable)
{
    Engine& e = engine();
    auto cloud = std::make_unique<PointCloud>(std::move(file), path, freeCloudId(e), writable);
    if (!cloud->container->valid) return -1;  // destroyed here, the source released

    logLine("NODES: %d\nPOINTS: %lld\n\n", static_cast<int>(cloud->container->nodes.size()),
            static_cast<long long>(cloud->container->header->pointCount));
    const int id = cloud->id;
    e.cloudRegistry.push_back(std::move(cloud));
    ++e.nextCloudId;
    return id;
}

} // namespace

int openLocalCloud(const std::wstring& path)
{
    Engine& e = engine();
    logLine("Loading Point Cloud..\n%s\n", platform::toUtf8(path).c_str());
    if (!e.engineReady.load()) return -1;

    uint64_t size;
    {
        platform::NativeFile probe = platform::openFile(platform::toUtf8(path), false, platform::OpenRule::ExistingOnly);
        if (!probe.valid()) {
            logFault("Cannot open the file.\n");
            return -1;
        }
        size = platform::fileSize(probe);
        platform::closeFile(probe);
    }
    if (size < 124) {
        logFault("The file is too short to be a QRN file (%llu bytes).\n", static_cast<unsigned long long>(size));
        return -1;
    }

    std::unique_lock<platform::RwLock> lock(e.registryLock);
    bool writable = true;
    for (const auto& cloud : e.cloudRegistry)
        if (cloud->path == path) writable = false;

    // An edit cut short by a crash is rolled back before the file is read.
    // A second opening leaves the journal to the first, which owns it.
    if (writable) EditJournal::recover(platform::toUtf8(path));

    auto file = std::make_shared<FileMemoryMap>();
    file->open(path, writable, size);
    writable = !file->isReadOnly();
    return addCloud(lock, file, path, writable);
}

int registerCloud(std::shared_ptr<PointCloudFile> file, const std::wstring& path)
{
    Engine& e = engine();
    std::unique_lock<platform::RwLock> lock(e.registryLock);
    return addCloud(lock, std::move(file), path, false);
}

void closeCloud(int id)
{
    // No history step may outlive the nodes it refers to.
    history::clear();
    Engine& e = engine();
    std::shared_ptr<QRN> tree;
    {
        std::shared_lock<platform::RwLock> lock(e.registryLock);
        PointCloud* cloud = e.find(id);
        if (!cloud) return;
        tree = cloud->container;
        cloud->enabled = false;
    }
    // No job of the cloud's nodes runs after this: new ones are refused, the
    // queued ones withdrawn, the running ones waited for. The jobs of other
    // clouds go on. Closes of other clouds, or of this one from another
    // thread, may overlap: each waits for the same tickets.
    if (tree) {
        tree->jobs.close();
        e.writablePool.discardOwned(tree.get());
        e.readOnlyPool.discardOwned(tree.get());
        tree->jobs.waitForTickets();
    }
    {
        std::shared_lock<platform::RwLock> lock(e.registryLock);
        if (PointCloud* cloud = e.find(id); cloud && cloud->container == tree) {
            cloud->file->setEnabled(false);
            if (tree) releaseTree(*tree);
        }
    }
    {
        std::unique_lock<platform::RwLock> lock(e.registryLock);
        for (auto it = e.cloudRegistry.begin(); it != e.cloudRegistry.end(); ++it) {
            if ((*it)->id == id && (*it)->container == tree) {
                e.cloudRegistry.erase(it);
                --e.nextCloudId;
                break;
            }
        }
    }
}

void closeAllClouds()
{
    Engine& e = engine();
    for (;;) {
        int id;
        {
            std::shared_lock<platform::RwLock> lock(e.registryLock);
            if (e.cloudRegistry.empty()) return;
            id = e.cloudRegistry.front()->id;
        }
        closeCloud(id);
    }
}

} // namespace tarnix
