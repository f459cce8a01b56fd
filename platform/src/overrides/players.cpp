// The gate of the programs players get: no hermetic override counts.
#include "platform/testoverrides.h"

bool platform::HonoursTestOverrides()
{
    return false;
}
