/*
 * Gives a test a PostgreSQL schema of its own in a server that is already running. The address is
 * read from a "uri" file in the state folder; the TestSchema constructor creates a randomly named
 * schema over a short-lived connection and only then sets m_uri. The destructor goes by m_uri, so
 * a schema that was not created is not dropped.
 */
#include "tests/servicefixture/testpostgres.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include <libpq-fe.h>

namespace {

bool Execute(const std::string& uri, const std::string& sql, std::string& error)
{
    PGconn* conn = PQconnectdb(uri.c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    // libpq prints notices to stderr unless a processor takes them.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr); // "drop cascades to ..."
    if (ok) {
        PGresult* result = PQexec(conn, sql.c_str());
        ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
    }
    // The message belongs to the connection, so it is copied before PQfinish frees it.
    if (!ok)
        error = PQerrorMessage(conn);
    PQfinish(conn);
    return ok;
}

std::string FreshSchemaName()
{
    std::random_device random;
    std::uniform_int_distribution<unsigned long long> digits;
    return "test_" + std::to_string(digits(random));
}

} // namespace

std::string StoreKindName(StoreKind kind)
{
    return kind == StoreKind::Sqlite ? "Sqlite" : "Postgres";
}

std::string TestPostgresUri(std::string& error)
{
    // Benchmarks start a server of their own and point here.
    const char* state = std::getenv("VELTRA_TEST_POSTGRES_STATE");
    std::ifstream file(std::string(state && *state ? state : VELTRA_TEST_POSTGRES_STATE) + "/uri");
    std::string uri((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!uri.empty() && (uri.back() == '\n' || uri.back() == '\r'))
        uri.pop_back();
    if (uri.empty())
        error = "no test PostgreSQL server: run the tests through ctest, which starts one "
                "(scripts/service-postgres.sh start " VELTRA_TEST_POSTGRES_STATE ")";
    return uri;
}

TestSchema::TestSchema()
{
    m_server = TestPostgresUri(m_error);
    if (m_server.empty())
        return;
    m_name = FreshSchemaName();
    if (!Execute(m_server, "CREATE SCHEMA " + m_name, m_error))
        return;
    // %3D is an encoded "=" within the options value: the server gets -csearch_path=test_... on
    // each connection opened with this URI.
    m_uri = m_server + "?options=-csearch_path%3D" + m_name;
}

TestSchema::~TestSchema()
{
    if (m_uri.empty())
        return;
    std::string ignored;
    Execute(m_server, "DROP SCHEMA " + m_name + " CASCADE", ignored);
}
