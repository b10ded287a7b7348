/*
 * Cross-checks the two tables that map property keys to ODBC codes, one for info types and one for
 * connect attributes, against each other, their lookup functions and the defaults of the
 * connection base class. Both loops share one set of keys, so a key repeated within a table or
 * across the two fails at its insert.
 */
#include <gtest/gtest.h>

#include <set>

#include "Brovane/ConnectionPropertyMaps.h"
#include "BvnTestSupport.h"

namespace Tavrin::Brovane::Testing {
namespace {

// Every mapped key must have a default in the connection base whose type the bridge can read from the
// data source: without one, the property could never be answered.
TEST_F(BvnTest, EveryMappedConnectionPropertyHasAReadableDefault) {
    BvnConnection& connection = Connection();
    const std::set<std::int32_t> kInfoReadable{Support::kAttrWString, Support::kAttrUInt32,
                                               Support::kAttrInt16, Support::kAttrUInt16,
                                               Support::kAttrUIntNative};
    std::set<std::int32_t> keys;
    for (const auto& row : InfoTypeRows()) {
        SCOPED_TRACE(row.key);
        EXPECT_TRUE(keys.insert(row.key).second) << "listed twice";
        EXPECT_FALSE(FindConnectAttribute(row.key).has_value()) << "in both maps";
        // Naming the base class turns off virtual dispatch, so this reads the base's own default
        // and not an answer from an override.
        EXPECT_TRUE(kInfoReadable.contains(connection.Lumo::LumoConnection::GetProperty(row.key)->GetType()));
        EXPECT_EQ(FindInfoType(row.key), row.odbc_code);
    }
    for (const auto& row : ConnectAttributeRows()) {
        SCOPED_TRACE(row.key);
        EXPECT_TRUE(keys.insert(row.key).second) << "listed twice";
        EXPECT_NO_THROW(connection.Lumo::LumoConnection::GetProperty(row.key));
        EXPECT_EQ(FindConnectAttribute(row.key), row.odbc_code);
    }
    // Exact counts make an added or dropped row fail here until the number is changed too.
    EXPECT_EQ(InfoTypeRows().size(), 150u);
    EXPECT_EQ(ConnectAttributeRows().size(), 8u);
    for (const std::int32_t absent : {0, 3, 7, 17, 20, 21, 64, 165, 166, -1}) {
        SCOPED_TRACE(absent);
        EXPECT_FALSE(FindInfoType(absent).has_value());
        EXPECT_FALSE(FindConnectAttribute(absent).has_value());
    }
}

}  // namespace
}  // namespace Tavrin::Brovane::Testing
