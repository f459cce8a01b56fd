#pragma once
// Suites that run once on each store: SQLite, and PostgreSQL in the server
// the test command starts. A suite derives OnEachStore, takes GetParam()
// for its service's or store's kind and is instantiated with
// VELTRA_ON_EACH_STORE.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/servicefixture/referenceservice.h"
#include "tests/servicefixture/testpostgres.h"
#include "tests/support/tempfolder.h"

class OnEachStore : public ::testing::TestWithParam<StoreKind> {
protected:
    // Options for a reference service on this test's store.
    static ReferenceServiceOptions OnStore(ReferenceServiceOptions options = ReferenceServiceOptions())
    {
        options.store = GetParam();
        return options;
    }
};

inline std::string StoreParamName(const ::testing::TestParamInfo<StoreKind>& info)
{
    return StoreKindName(info.param);
}

#define VELTRA_ON_EACH_STORE(suite)                                                                         \
    INSTANTIATE_TEST_SUITE_P(Store, suite, ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres), \
                             StoreParamName)

// Fresh databases of one kind for store-level tests: files in a temporary
// folder, or schemas of their own in the test server; all removed at the end.
class FreshDatabases {
public:
    explicit FreshDatabases(StoreKind kind) : m_kind(kind), m_folder("veltra-store") {}

    // The location ServiceStore::Open takes; empty (with a test failure)
    // when no database could be made.
    std::string Make(const std::string& name)
    {
        if (m_kind == StoreKind::Sqlite)
            return m_folder.Utf8(name);
        m_schemas.push_back(std::make_unique<TestSchema>());
        EXPECT_TRUE(m_schemas.back()->Made()) << m_schemas.back()->Error();
        return m_schemas.back()->Uri();
    }

private:
    StoreKind m_kind;
    test_support::TempFolder m_folder;
    std::vector<std::unique_ptr<TestSchema>> m_schemas;
};
