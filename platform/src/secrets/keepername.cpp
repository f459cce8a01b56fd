/*
 * Gives each keeper a fixed lower-case name; KeyFile shares "keyfile" with values outside the
 * enum.
 */
#include "platform/usersecrets.h"

namespace platform {

const char* SecretKeeperName(SecretKeeper keeper)
{
    switch (keeper) {
    case SecretKeeper::SystemProtection:
        return "dpapi";
    case SecretKeeper::Keyring:
        return "keyring";
    case SecretKeeper::KeyFile:
        break;
    }
    return "keyfile";
}

} // namespace platform
