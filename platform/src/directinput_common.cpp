// The parts of the DirectInput-shaped layer both backends share.
#include "platform/directinput.h"

#include <cstring>

namespace platform::dinput {

bool operator==(const Guid& a, const Guid& b)
{
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3
        && std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

// {6F1D2B61-D5A0-11CF-BFC7-444553540000}, the value dinput.h gives
// GUID_SysKeyboard.
const Guid kSysKeyboard = {0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

} // namespace platform::dinput
