#pragma once
// How large a save package may be, in both directions: the launcher uploads
// only what its download can bring back, and the service takes every upload
// of that size (service/handlers.h sets its body limit from here).

#include <cstddef>

#include "buildsettings.h"

// The largest download reply the launcher reads, and the service's default
// body limit for an upload (a build setting for makers, in MiB).
constexpr std::size_t kSaveDownloadLimit = std::size_t(VELTRA_SAVE_DOWNLOAD_LIMIT_MIB) * 1024 * 1024;

// Room for what travels around the package: the download reply's return
// code and digest, the upload request's digest and session key (a service's
// session key is a few dozen bytes; this leaves it a hundred times that).
constexpr std::size_t kSaveDocumentRoom = 4096;

// The largest save package, up or down: its download reply, and its upload
// request, fit within kSaveDownloadLimit.
constexpr std::size_t kSavePackageLimit = kSaveDownloadLimit - kSaveDocumentRoom;
