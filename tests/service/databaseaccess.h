#pragma once
// A statement run on a service's database from outside, as an operator or
// another program would: the SQLite file, or the PostgreSQL schema of the
// location's search path.

#include <gtest/gtest.h>

#include <string>

#include <libpq-fe.h>
#include <sqlite3.h>

#include "service/store.h"

inline void ExecuteOnDatabase(const std::string& location, const std::string& statement)
{
    if (!IsPostgresLocation(location)) {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(location.c_str(), &db));
        char* error = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error)) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
        return;
    }
    PGconn* connection = PQconnectdb(location.c_str());
    ASSERT_EQ(CONNECTION_OK, PQstatus(connection)) << PQerrorMessage(connection);
    PGresult* result = PQexec(connection, statement.c_str());
    EXPECT_EQ(PGRES_COMMAND_OK, PQresultStatus(result)) << PQerrorMessage(connection);
    PQclear(result);
    PQfinish(connection);
}
