#pragma once
// Every option of "serve", in one table that the command line and the
// configuration file both read: an option is a key of the file by being a
// row here. Flags given on the command line override the file's keys.
//
//   # /etc/veltra/service.conf
//   db = postgresql://veltra@db.example.com/veltra
//   https = 0.0.0.0:443
//   app-key-file = app.key       # under systemd: from $CREDENTIALS_DIRECTORY
//   proxy-protocol-from = 10.0.0.5/32
//   proxy-protocol-from = 10.0.0.6/32

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "service/server.h"

struct ServeOptionRow {
    const char* name;        // "--name" on the command line, "name" in the file
    const char* value;       // what the value is, for the help ("HOST:PORT"); nullptr: a flag without one
    const char* help;
    // Names a file that holds a secret: a relative name is looked up in
    // $CREDENTIALS_DIRECTORY when the service manager set it.
    bool secretFile = false;
    // Takes the value (a flag: "true"); false with the reason in `error`.
    std::function<bool(ServeOptions& options, const std::string& value, std::string& error)> apply;
    // The effective value for check-config ("" when unset).
    std::function<std::string(const ServeOptions& options)> show;
    bool repeatable = false; // each occurrence adds one
};

const std::vector<ServeOptionRow>& ServeOptionTable();

constexpr const char* kDefaultConfigFile = "/etc/veltra/service.conf";

// Reads the configuration file (when `path` names one, or the default file
// exists), then the command line over it, and checks what the options need
// together. False with the reason; usageError tells a mistake of the words
// from one of the file.
bool ReadServeOptions(const std::vector<std::string>& args, ServeOptions& options, std::string& error,
                      bool& usageError);

void PrintServeHelp(std::FILE* out);
// The effective settings, one "key = value" line each, with the database
// password masked.
void PrintEffectiveSettings(const ServeOptions& options, std::FILE* out);

// A PostgreSQL URI with its password replaced by "***".
std::string MaskedLocation(const std::string& location);
