#pragma once
// The engine-side bodies of the edit exports. Each takes the registry lock
// shared and returns when its node jobs have written their nodes back.
namespace tarnix {

struct ColourGrader;

void deleteSelected();
void restoreCloud(int cloudId);
void setClassOfSelected(int value);
void bakeCloudColours(int cloudId, ColourGrader grader);

} // namespace tarnix
