#pragma once
// Process-wide libraries both programs start on the GUI thread before any
// worker runs (sockets for the plain-HTTP client, the image formats of the
// pictures) and release when they end, with libcurl, which the first
// transfer sets up.

#include <chrono>

// How long the end of a program waits for its workers: a revoked worker
// ends at its next piece of work, a request at its time-out at the latest.
constexpr std::chrono::milliseconds kWorkerShutdownBound{15000};

class wxAppTraits;

// The traits each program's application object creates (its CreateTraits
// override, before InitialiseLibraries): the toolkit's own, except that
// sockets never hand their descriptors to the GUI thread's loop (see the
// comment in libraries.cpp).
wxAppTraits* CreateApplicationTraits();

void InitialiseLibraries();
// Waits, at most bound, until no worker (client/worker.h) runs any more, and
// then destroys the service client and shuts down the libraries it uses. A
// worker still running after the bound keeps them: they are left to the end
// of the process, and the function returns false.
bool ReleaseLibraries(std::chrono::milliseconds bound = kWorkerShutdownBound);
