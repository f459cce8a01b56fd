#pragma once
// Reads the string fields of a client's request document (the sign-in form
// field, the save upload body) with the MessagePack reader, bounded by the
// number of fields the endpoint reads and safe to call from many threads.

#include <map>
#include <string>
#include <vector>

enum class FieldsResult {
    Ok,
    NotADocument, // not exactly one MessagePack map with string keys
    Missing,      // a wanted key is absent
    WrongType,    // a wanted key holds something other than a string
};

// On Ok, out holds every wanted key with its raw string bytes.
FieldsResult ReadStringFields(const std::string& body, const std::vector<std::string>& keys,
                              std::map<std::string, std::string>& out);
