// Region and wholesale selection over the open clouds: which clouds take
// part, the region in each cloud's coordinates, the one-shot filters.
#include "edit/SelectionCalls.h"

#include "api/Engine.h"
#include "edit/History.h"
#include "edit/Paint.h"
#include "edit/Regions.h"
#include "edit/SelectionContext.h"
#include "format/QRN.h"
#include "render/ClipBox.h"
#include "render/RenderState.h"

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <shared_mutex>

namespace tarnix {

namespace {

enum class Gate { Any, Writable };

bool eligible(const PointCloud& cloud, Gate gate)
{
    if (!cloud.enabled.load() || !cloud.container || !cloud.container->valid || !cloud.container->root) return false;
    if (cloud.settings().masked) return false;
    return gate == Gate::Any || cloud.writable;
}

// The filters as they are now; the clip box is held active for the
// renderer while the selection runs.
void takeFilters(SelectionContext& ctx)
{
    ctx.clip = clipBox().snapshot();
    const RenderState state = renderState().snapshot();
    ctx.match = state.match;
    ctx.classes = state.classes;
    ctx.editor = state.editor;
}

// The one-shot filters are used up by a region selection: the clip box,
// the colour and intensity match and, unless kept, the painter's arming.
void consumeFilters(bool disarmEditor)
{
    clipBox().deactivate();
    renderState().update([&](RenderState& s) {
        s.match.matchColour = false;
        s.match.matchIntensity = false;
        if (disarmEditor) s.editor.armed = false;
    });
}

// The clip box for one cloud: its transform is the cloud's W, and an exempt
// cloud is handled without it (the clouds after it still use it).
void prepareClip(SelectionContext& ctx, PointCloud& cloud, const glm::dmat4& w, bool wasActive)
{
    // Painting writes through the journal of the cloud being walked.
    ctx.journal = ctx.editor.armed ? ctx.session.journalFor(cloud) : nullptr;
    ctx.clip.transform = w;
    ctx.clip.active = wasActive && !cloud.settings().properties.clipExempt;
}

class SelectionRun {
public:
    SelectionRun() : lock_(engine().registryLock) { clipBox().holdForSelection(true); }
    ~SelectionRun() { clipBox().holdForSelection(false); }

private:
    std::shared_lock<platform::RwLock> lock_;
};

} // namespace

void selectByVolume(const double* volume, int count, bool deselect, bool outside)
{
    SelectionRun run;
    SelectionContext ctx;
    takeFilters(ctx);
    ctx.deselect = deselect;
    ctx.outside = outside;
    const bool clipWasActive = ctx.clip.active;
    if (volume && (count == 4 || count == 15)) {
        // The sphere and box regions of every cloud must outlive the jobs.
        std::vector<std::unique_ptr<PlaneSet>> boxes;
        std::vector<std::unique_ptr<Sphere>> spheres;
        for (auto& cloud : engine().cloudRegistry) {
            if (!eligible(*cloud, count == 4 ? Gate::Writable : Gate::Any)) continue;
            const glm::dmat4 w = cloud->worldTransform();
            prepareClip(ctx, *cloud, w, clipWasActive);
            QRNNode& root = *cloud->container->root;
            if (count == 4) {
                auto sphere = std::make_unique<Sphere>();
                sphere->centre = glm::dvec3(glm::inverse(w) * glm::dvec4(volume[0], volume[1], volume[2], 1.0));
                sphere->radius = volume[3];
                root.selectPointsBySphere(*sphere, ctx);
                spheres.push_back(std::move(sphere));
            } else {
                auto box = std::make_unique<PlaneSet>(PlaneSet::fromWorldBox(volume, w));
                root.selectPointsByCube(*box, ctx);
                boxes.push_back(std::move(box));
            }
            // The clip transform belongs to this cloud: wait before the next.
            ctx.jobs.wait();
        }
    }
    ctx.jobs.wait();
    consumeFilters(true);
}

void selectByScreen(const double view[16], const double projection[16], const int viewport[4], const int* polygon,
                    int vertexCount, bool deselect, bool outside)
{
    SelectionRun run;
    SelectionContext ctx;
    takeFilters(ctx);
    ctx.deselect = deselect;
    ctx.outside = outside;
    const bool clipWasActive = ctx.clip.active;
    if (view && projection && viewport && polygon && vertexCount >= 3) {
        for (auto& cloud : engine().cloudRegistry) {
            if (!eligible(*cloud, Gate::Writable)) continue;
            const glm::dmat4 w = cloud->worldTransform();
            prepareClip(ctx, *cloud, w, clipWasActive);
            const PolygonSelection shape(glm::make_mat4(view) * w, glm::make_mat4(projection), viewport, polygon,
                                         vertexCount);
            cloud->container->root->selectPointsByPolygon(shape, ctx);
            ctx.jobs.wait();
        }
    }
    consumeFilters(true);
}

void selectAllInClouds()
{
    SelectionRun run;
    SelectionContext ctx;
    takeFilters(ctx);
    const bool clipWasActive = ctx.clip.active;
    const bool filtered = ctx.clip.active || !ctx.noPointFilters();
    if (!filtered) history::dropSelectionSteps();
    for (auto& cloud : engine().cloudRegistry) {
        if (!eligible(*cloud, Gate::Any)) continue;
        QRNNode& root = *cloud->container->root;
        if (filtered) {
            const glm::dmat4 w = cloud->worldTransform();
            prepareClip(ctx, *cloud, w, clipWasActive);
            Sphere everything{nodeCentre(root), 9999999999.0};
            root.selectPointsBySphere(everything, ctx);
            ctx.jobs.wait();
        } else if (ctx.editor.armed) {
            ctx.journal = ctx.session.journalFor(*cloud);
            paintAllPoints(root, ctx);
            ctx.jobs.wait();
        } else {
            root.selectAll();
        }
    }
    consumeFilters(false);
}

void clearAllSelections()
{
    history::dropSelectionSteps();
    std::shared_lock<platform::RwLock> lock(engine().registryLock);
    for (auto& cloud : engine().cloudRegistry)
        if (cloud->enabled.load() && cloud->container && cloud->container->root) cloud->container->root->clearSelection();
}

void invertAllSelections()
{
    std::shared_lock<platform::RwLock> lock(engine().registryLock);
    for (auto& cloud : engine().cloudRegistry)
        if (eligible(*cloud, Gate::Any)) cloud->container->root->invertSelection();
}

} // namespace tarnix
