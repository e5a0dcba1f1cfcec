// Placeholder for picking until the proximity search lands: it reports no
// point, so hosts link and behave as when nothing is under the cursor.
#include "TarnixEngine.h"

extern "C" {

TARNIX_API int findClosestPoint(const double*, const double*, const int*, int, int, double*, uint8_t*)
{
    return -1;
}

} // extern "C"
