#pragma once
// The "serve" subcommand: the plain-HTTP and HTTPS listeners over one store,
// until SIGTERM or SIGINT.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/savelimits.h"

struct ServeOptions {
    std::string dbPath;
    std::string dbPasswordFile;  // the PostgreSQL password, kept out of the URI and the process list
    std::string httpEndpoint;  // "host:port", empty: no plain-HTTP listener
    std::string httpsEndpoint; // "host:port", empty: no HTTPS listener
    std::string certPath;
    std::string keyPath;
    std::string portFile;      // receives "http=PORT" and "https=PORT" lines
    std::string appKeyFile;
    std::string noticePath;
    std::string patchDir;
    std::int64_t sessionTtl = 86400;
    std::size_t maxBody = kSaveDownloadLimit; // at least the largest save upload
    std::uint64_t maxBufferedBytes = 0; // all requests held in memory together; 0: DefaultRequestBudget()
    int threads = 32;          // per listener
    int quickThreads = 0;      // per listener, for quick requests; 0: two per processor, at least four
    std::map<std::string, int> answerCodes; // tests: path -> fixed return code
    std::string logPath;       // standard error goes here (created 0600); empty: stays
    int headDeadlineMs = 10000;       // TLS handshake, and a request head, each in total
    int connectionsPerAddress = 64;   // per listener
    int signInDelayMs = 1000;         // the first delay after repeated failed sign-ins; 0: none
    std::string statementKeyPath;         // the online key that signs version answers
    std::string statementCertificatePath; // and its certificate
    bool noStatements = false;            // run without one: every answer unsigned
    bool allowExpiring = false;           // start even with a certificate that runs out soon
    bool refusePlainSessions = false; // save calls over plain HTTP refused (else answered and counted)
    std::vector<std::string> proxyProtocolFrom; // balancers that send PROXY headers (CIDR)
    std::string adminEndpoint;        // "host:port" of /healthz, /readyz, /metrics; empty: none
    int drainSeconds = 5;             // after SIGTERM: replies close their connections this long
    bool unknownInstallsIn = false;   // a version check without a cohort is inside every rollout
    int offerFlushSeconds = 60;       // how often the offers made are written to the store
};

// Returns the process exit code; reasons for failing go to stderr.
int Serve(const ServeOptions& options);
