#pragma once
// Whether this program honours the hermetic overrides of the tests and the
// demo: the service address (VELTRA_SERVICE_*), the installation folder
// (VELTRA_INSTALL_DIR), the registry roots and the computer's name
// (VELTRA_REGISTRY_*, VELTRA_COMPUTER_NAME), and the updater's MD5-only road
// when an installation ships no update keys.
//
// The answer is fixed when a program is linked, not read at run time: the
// programs players get link the gate that answers false, so nothing another
// process of the player can set (its environment above all) changes which
// service, keys, installation or machine-wide store they use. Tests, the
// benchmarks and the hermetic twins of the programs (updater_hermetic,
// launcher_hermetic) link the gate that answers true; CMake picks one per
// program from its VELTRA_HERMETIC property (cmake/VeltraHelpers.cmake).

namespace platform {

bool HonoursTestOverrides();

} // namespace platform
