#pragma once
// Process-wide libraries both programs start on the GUI thread before any
// worker runs (sockets for the plain-HTTP client, libcurl for HTTPS, the
// image formats of the pictures) and release when they end.

void InitialiseLibraries();
// Destroys the service client first: it owns a socket of the layer that is
// shut down after it.
void ReleaseLibraries();
