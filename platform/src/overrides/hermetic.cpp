// The gate of tests, benchmarks and the demo's programs: the hermetic
// overrides of the environment count.
#include "platform/testoverrides.h"

bool platform::HonoursTestOverrides()
{
    return true;
}
