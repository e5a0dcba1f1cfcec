#pragma once
// The engine-side bodies of the selection exports. Each takes the registry
// lock shared for its whole run and returns when its node jobs are done.
#include <cstdint>

namespace tarnix {

void selectByVolume(const double* volume, int count, bool deselect, bool outside);
void selectByScreen(const double view[16], const double projection[16], const int viewport[4], const int* polygon,
                    int vertexCount, bool deselect, bool outside);
void selectAllInClouds();
void clearAllSelections();
void invertAllSelections();

uint64_t selectedPointCount();
void readSelectedPoints(double* positions, uint8_t* attributes, float* extended, int64_t offset, int64_t count);
int readNodeSelections(uint8_t* flags, int cloudId, int nodeIndex);
uint32_t windowPointCount(unsigned window);
void readWindowPoints(unsigned window, double* positions, uint8_t* attributes, uint64_t offset, uint64_t count);

} // namespace tarnix
