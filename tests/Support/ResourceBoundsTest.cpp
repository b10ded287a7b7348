#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Support/ResourceBounds.h"

namespace Tavrin::Support {
namespace {

// A charge goes to the data-source connection, its client and the server at once; the first share whose
// bound it would exceed refuses it whole, the narrowest first, and what is given back makes room on all
// three.
TEST(ResourceBounds, AChargeCountsOnEveryShareAboveAndTheFullOneRefusesIt) {
    ResourceBounds bounds;
    bounds.SetLimits(Resource::kStatements, {.connection = 2, .client = 3, .server = 5});
    const std::shared_ptr<ResourceShare> client = bounds.NewClient();
    const std::shared_ptr<ResourceShare> first = client->NewConnection();
    const std::shared_ptr<ResourceShare> second = client->NewConnection();
    const std::shared_ptr<ResourceShare> other = bounds.NewClient()->NewConnection();

    ResourceCharge a(first, Resource::kStatements);
    EXPECT_EQ(a.TryAdd(2), Share::kNone);
    EXPECT_EQ(a.TryAdd(1), Share::kConnection);
    EXPECT_EQ(a.LimitOf(Share::kConnection), 2u);
    EXPECT_STREQ(a.SettingOf(Share::kConnection), "MaxStatementsPerConnection");
    ResourceCharge b(second, Resource::kStatements);
    EXPECT_EQ(b.TryAdd(1), Share::kNone);
    EXPECT_EQ(b.TryAdd(1), Share::kClient) << "the client's third is its last";
    EXPECT_STREQ(b.SettingOf(Share::kClient), "MaxStatementsPerClient");
    EXPECT_EQ(client->Get(Resource::kStatements), 3u);
    EXPECT_EQ(second->Get(Resource::kStatements), 1u);

    ResourceCharge c(other, Resource::kStatements);
    EXPECT_EQ(c.TryAdd(2), Share::kNone);
    EXPECT_EQ(c.TryAdd(1), Share::kConnection) << "its own bound is named first";
    ResourceCharge e(bounds.NewClient()->NewConnection(), Resource::kStatements);
    EXPECT_EQ(e.TryAdd(1), Share::kServer) << "the server's five are taken";
    EXPECT_EQ(e.Get(), 0u);
    EXPECT_EQ(c.Get(), 2u);
    EXPECT_EQ(bounds.GetServerCount(Resource::kStatements), 5u);

    a.Release();
    EXPECT_EQ(bounds.GetServerCount(Resource::kStatements), 3u);
    EXPECT_EQ(client->Get(Resource::kStatements), 1u);
    ResourceCharge d(bounds.NewClient()->NewConnection(), Resource::kStatements);
    EXPECT_EQ(d.TryAdd(1), Share::kNone) << "room made on the server";
    {
        ResourceCharge moved = std::move(b);
        EXPECT_EQ(b.Get(), 0u);
        EXPECT_EQ(moved.Get(), 1u);
    }
    EXPECT_EQ(client->Get(Resource::kStatements), 0u);
    EXPECT_EQ(bounds.GetServerCount(Resource::kStatements), 3u);
    EXPECT_EQ(other->Get(Resource::kStatements), 2u);
    EXPECT_EQ(bounds.GetServerCount(Resource::kParameterBytes), 0u) << "each resource counts apart";
}

// A share keeps the shares above it alive; a charge without a share counts on the process's server share.
TEST(ResourceBounds, AConnectionsShareOutlivesItsClientsOwnerAndAChargeWithoutOneGoesToTheServer) {
    ResourceBounds bounds;
    std::shared_ptr<ResourceShare> connection = bounds.NewClient()->NewConnection();
    ResourceCharge held(connection, Resource::kStoredResultBytes);
    EXPECT_EQ(held.TryAdd(100), Share::kNone);
    EXPECT_EQ(bounds.GetServerCount(Resource::kStoredResultBytes), 100u);
    connection.reset();
    held.Release();
    EXPECT_EQ(bounds.GetServerCount(Resource::kStoredResultBytes), 0u);

    const std::uint64_t before = ResourceBounds::Process().GetServerCount(Resource::kParameterBytes);
    ResourceCharge loose(nullptr, Resource::kParameterBytes);
    EXPECT_EQ(loose.TryAdd(7), Share::kNone);
    EXPECT_EQ(ResourceBounds::Process().GetServerCount(Resource::kParameterBytes), before + 7);
}

// The most one client can hold is its own bound or its data-source connections' bounds together,
// whichever is less; every default leaves room for others below the server's bound.
TEST(ResourceBounds, OneClientsSumStaysBelowTheServersBoundByDefault) {
    ResourceBounds bounds;
    bounds.SetLimits(Resource::kStatements, {.connection = 10, .client = 1000, .server = 5000});
    bounds.SetLimits(Resource::kDataSourceConnections, {.client = 3, .server = 100});
    EXPECT_EQ(bounds.GetClientSum(Resource::kStatements), 30u);
    EXPECT_EQ(bounds.GetClientSum(Resource::kDataSourceConnections), 3u);
    bounds.SetLimits(Resource::kDataSourceConnections, {});
    EXPECT_EQ(bounds.GetClientSum(Resource::kStatements), 1000u);
    bounds.ResetLimits();
    for (const ResourceDescription& description : kResourceDescriptions) {
        SCOPED_TRACE(description.name);
        EXPECT_NE(description.server_setting, nullptr);
        // A client bound set, or fixed where a client cannot hold more.
        EXPECT_TRUE(description.client_setting != nullptr || description.defaults.client != kNoBound);
        EXPECT_LT(bounds.GetClientSum(description.resource), description.defaults.server);
    }
}

// "12", "64 MiB", "1 GiB" as a number.
std::uint64_t Figure(const std::string& number, const std::string& unit) {
    std::uint64_t value = std::stoull(number);
    if (unit == "KiB") {
        value <<= 10;
    } else if (unit == "MiB") {
        value <<= 20;
    } else if (unit == "GiB") {
        value <<= 30;
    }
    return value;
}

std::vector<std::string> Cells(const std::string& row) {
    std::vector<std::string> cells;
    std::string cell;
    for (std::size_t i = 1; i < row.size(); ++i) {
        if (row[i] == '|') {
            cells.push_back(cell);
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return cells;
}

// The README's table "What one client can make the server hold" names, for each resource of the bounds,
// the setting of each share with its default, and first in the client's column the most one client can
// hold: so that neither the table nor the object changes alone, and no client's sum reaches the server's.
TEST(ResourceBounds, TheReadmesTableOfWhatOneClientCanHoldMatchesTheBounds) {
    const char* source = std::getenv("TAVRIN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::ifstream file(std::string(source) + "/README.md");
    ASSERT_TRUE(file.is_open());
    std::map<std::string, std::vector<std::string>> rows;
    bool in_table = false;
    for (std::string line; std::getline(file, line);) {
        if (line == "### What one client can make the server hold") {
            in_table = true;
        } else if (in_table && line.starts_with("#")) {
            break;
        } else if (in_table && line.starts_with("| ")) {
            std::vector<std::string> cells = Cells(line);
            if (cells.size() == 4) {
                rows[cells[0].substr(1, cells[0].size() - 2)] = cells;
            }
        }
    }
    const std::regex named(R"re((\d+)(?: (KiB|MiB|GiB))? \("(\w+)"\))re");
    const std::regex leading(R"re(^ (\d+)(?: (KiB|MiB|GiB))?)re");
    const ResourceBounds bounds;
    for (const ResourceDescription& description : kResourceDescriptions) {
        SCOPED_TRACE(description.name);
        const auto row = rows.find(description.name);
        ASSERT_NE(row, rows.end()) << "no row in the table";
        const char* settings[] = {description.connection_setting, description.client_setting,
                                  description.server_setting};
        const std::uint64_t limits[] = {description.defaults.connection, description.defaults.client,
                                        description.defaults.server};
        for (int share = 0; share < 3; ++share) {
            if (settings[share] == nullptr) {
                continue;
            }
            const std::string& cell = row->second[static_cast<std::size_t>(share) + 1];
            bool found = false;
            for (auto match = std::sregex_iterator(cell.begin(), cell.end(), named);
                 match != std::sregex_iterator(); ++match) {
                if ((*match)[3] == settings[share]) {
                    found = true;
                    EXPECT_EQ(Figure((*match)[1], (*match)[2]), limits[share]) << settings[share];
                }
            }
            EXPECT_TRUE(found) << settings[share] << " is not named with its figure";
        }
        std::smatch sum;
        const std::string& client = row->second[2];
        ASSERT_TRUE(std::regex_search(client, sum, leading)) << "the client's column begins with its sum";
        EXPECT_EQ(Figure(sum[1], sum[2]), bounds.GetClientSum(description.resource));
        EXPECT_LT(Figure(sum[1], sum[2]), description.defaults.server);
    }
}

}  // namespace
}  // namespace Tavrin::Support
