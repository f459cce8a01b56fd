#pragma once
// The PostgreSQL server the test command starts for the service's tests
// (scripts/service-postgres.sh, run as a CTest fixture), and schemas of their
// own in it, so tests running side by side never see each other's tables.

#include <string>

// Which store a reference service or a store test runs on.
enum class StoreKind { Sqlite, Postgres };

// The name a parameterised test shows for the kind.
std::string StoreKindName(StoreKind kind);

// The server's address, or empty with `error` set when no server was
// started for this run. VELTRA_TEST_POSTGRES_STATE names another state
// folder of scripts/service-postgres.sh.
std::string TestPostgresUri(std::string& error);

// A fresh schema in the test server, dropped again on destruction. Uri()
// names the database with that schema as the search path, so the service
// and its admin commands all find their tables there.
class TestSchema {
public:
    TestSchema();
    ~TestSchema();
    TestSchema(const TestSchema&) = delete;
    TestSchema& operator=(const TestSchema&) = delete;

    bool Made() const { return !m_uri.empty(); }
    const std::string& Uri() const { return m_uri; }
    const std::string& Error() const { return m_error; }

private:
    std::string m_server;
    std::string m_name;
    std::string m_uri;
    std::string m_error;
};
