#pragma once
// The schema of both stores as one ordered list of named steps: step i
// takes a database from schema i to schema i + 1. Steps only add (tables,
// columns with defaults, indexes, triggers), never rename or drop, so a
// build also serves the schema of the build after it. Add a step at the end,
// with its SQLite and PostgreSQL text, and raise ServiceStore::kSchemaVersion;
// never edit a step that has shipped. The names make two branches that both
// add a step conflict here, where the order is decided.

#include <cstddef>

struct Migration {
    const char* name;
    const char* sqlite;
    const char* postgres;
};

extern const Migration kMigrations[];
extern const std::size_t kMigrationCount;
