#pragma once
// veltra-service make-release: the maker's release from two folders, the
// installed version and the new one. Writes, into the output folder:
//
//   <version>.manifest                 every file of the new version
//   <old game MD5>-<version>.datapatch deltas and new files from the old version
//   files/<SHA-256>.zst                every file of the new version, once,
//                                      named by its content (any web server or
//                                      CDN may keep it for ever)
//
// and prints the minisign command lines that sign the manifest and the data
// patch, and the publish-patch line that announces them.

#include <string>
#include <vector>

int RunMakeRelease(const std::vector<std::string>& args);
