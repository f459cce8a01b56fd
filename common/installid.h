#pragma once
// The installation's id for staged rollouts (common/rolloutcohort.h): the
// value "InstallId" under "HKEY_LOCAL_MACHINE\SOFTWARE\TARNHOLME\Veltra\",
// made by the updater (which runs with the rights to write there) the first
// time it finds none; the launcher only reads it.

#include <string>

// The stored id; false when there is none or the value is not an id.
bool ReadInstallId(std::string& id);
// The stored id, or a new one (128 bits from the system's random source)
// written in its place; false when none can be made or stored.
bool EnsureInstallId(std::string& id);
// The cohort of the stored id; -1 when there is none.
int InstalledCohort();
