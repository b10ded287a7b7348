#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Support/ResourceBounds.h"

namespace Tavrin::Support {
namespace {

// The level of a refusal, none when the charge was counted.
std::optional<BoundLevel> LevelOf(const std::optional<BoundRefusal>& refusal) {
    return refusal ? std::optional<BoundLevel>(refusal->level) : std::nullopt;
}

// A charge goes to the data-source connection, its client and the server at once; the first tally whose
// bound it would exceed refuses it whole, the narrowest first, and what is given back makes room on all
// three.
TEST(ResourceBounds, AChargeCountsOnEveryTallyAboveAndTheFullOneRefusesIt) {
    ResourceBounds bounds;
    bounds.SetLimits(Resource::kStatements, {.connection = 2, .client = 3, .server = 5});
    const std::shared_ptr<ResourceTally> client = bounds.NewClient();
    const std::shared_ptr<ResourceTally> first = client->NewConnection();
    const std::shared_ptr<ResourceTally> second = client->NewConnection();
    const std::shared_ptr<ResourceTally> other = bounds.NewClient()->NewConnection();

    ResourceCharge a(first, Resource::kStatements);
    EXPECT_EQ(LevelOf(a.TryAdd(2)), std::nullopt);
    const std::optional<BoundRefusal> full = a.TryAdd(1);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->level, BoundLevel::kConnection);
    EXPECT_EQ(full->bound, 2u);
    EXPECT_STREQ(full->setting, "MaxStatementsPerConnection");
    EXPECT_STREQ(full->error, "TooManyStatements");
    ResourceCharge b(second, Resource::kStatements);
    EXPECT_EQ(LevelOf(b.TryAdd(1)), std::nullopt);
    const std::optional<BoundRefusal> client_full = b.TryAdd(1);
    EXPECT_EQ(LevelOf(client_full), BoundLevel::kClient) << "the client's third is its last";
    EXPECT_STREQ(client_full->setting, "MaxStatementsPerClient");
    EXPECT_STREQ(client_full->error, "TooManyClientStatements");
    EXPECT_EQ(client->Get(Resource::kStatements), 3u);
    EXPECT_EQ(second->Get(Resource::kStatements), 1u);

    ResourceCharge c(other, Resource::kStatements);
    EXPECT_EQ(LevelOf(c.TryAdd(2)), std::nullopt);
    EXPECT_EQ(LevelOf(c.TryAdd(1)), BoundLevel::kConnection) << "its own bound is named first";
    ResourceCharge e(bounds.NewClient()->NewConnection(), Resource::kStatements);
    const std::optional<BoundRefusal> server_full = e.TryAdd(1);
    EXPECT_EQ(LevelOf(server_full), BoundLevel::kServer) << "the server's five are taken";
    EXPECT_EQ(server_full->bound, 5u);
    EXPECT_STREQ(server_full->error, "TooManyServerStatements");
    EXPECT_EQ(e.Get(), 0u);
    EXPECT_EQ(c.Get(), 2u);
    EXPECT_EQ(bounds.GetServerCount(Resource::kStatements), 5u);

    a.Release();
    EXPECT_EQ(bounds.GetServerCount(Resource::kStatements), 3u);
    EXPECT_EQ(client->Get(Resource::kStatements), 1u);
    ResourceCharge d(bounds.NewClient()->NewConnection(), Resource::kStatements);
    EXPECT_EQ(LevelOf(d.TryAdd(1)), std::nullopt) << "room made on the server";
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

// A tally keeps the tallies above it alive; a charge without a tally counts on the process's server tally.
TEST(ResourceBounds, AConnectionsTallyOutlivesItsClientsOwnerAndAChargeWithoutOneGoesToTheServer) {
    ResourceBounds bounds;
    std::shared_ptr<ResourceTally> connection = bounds.NewClient()->NewConnection();
    ResourceCharge held(connection, Resource::kStoredResultBytes);
    EXPECT_EQ(LevelOf(held.TryAdd(100)), std::nullopt);
    EXPECT_EQ(bounds.GetServerCount(Resource::kStoredResultBytes), 100u);
    connection.reset();
    held.Release();
    EXPECT_EQ(bounds.GetServerCount(Resource::kStoredResultBytes), 0u);

    const std::uint64_t before = ResourceBounds::Process().GetServerCount(Resource::kParameterBytes);
    ResourceCharge loose(nullptr, Resource::kParameterBytes);
    EXPECT_EQ(LevelOf(loose.TryAdd(7)), std::nullopt);
    EXPECT_EQ(ResourceBounds::Process().GetServerCount(Resource::kParameterBytes), before + 7);
}

// A bound set while amounts are held holds for the next charge: a lowered one refuses until what is held
// falls below it, and a raised one makes room at once.
TEST(ResourceBounds, ABoundSetWhileAmountsAreHeldHoldsForTheNextCharge) {
    ResourceBounds bounds;
    const std::shared_ptr<ResourceTally> client = bounds.NewClient();
    ResourceCharge held(client->NewConnection(), Resource::kParameterBytes);
    EXPECT_EQ(LevelOf(held.TryAdd(600)), std::nullopt);
    bounds.SetLimits(Resource::kParameterBytes, {.client = 500});
    EXPECT_EQ(held.Get(), 600u) << "what is held stays";
    const std::optional<BoundRefusal> refused = held.TryAdd(1);
    EXPECT_EQ(LevelOf(refused), BoundLevel::kClient);
    EXPECT_EQ(refused->bound, 500u);
    EXPECT_STREQ(refused->setting, "MaxParameterBytesPerClient");
    EXPECT_STREQ(refused->error, "ParameterDataTooLarge");
    EXPECT_EQ(LevelOf(client->Refuses(Resource::kParameterBytes, 1)), BoundLevel::kClient);
    bounds.SetLimits(Resource::kParameterBytes, {.client = 1000});
    EXPECT_EQ(LevelOf(client->Refuses(Resource::kParameterBytes, 400)), std::nullopt);
    EXPECT_EQ(LevelOf(client->Refuses(Resource::kParameterBytes, 401)), BoundLevel::kClient);

    bounds.SetResultsPerExecution(5);
    EXPECT_EQ(bounds.GetResultsPerExecution(), 5u);
    bounds.ResetLimits();
    EXPECT_EQ(bounds.GetResultsPerExecution(), kNoBound);
    EXPECT_EQ(bounds.GetLimits(Resource::kParameterBytes).client,
              Describe(Resource::kParameterBytes).defaults.client);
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

// The table "What one client can make the server hold" of docs/limits.md names, for each resource of the
// bounds, the setting of each level with its default, and first in the client's column the most one client
// can hold: so that neither the table nor the object changes alone, and no client's sum reaches the server's.
TEST(ResourceBounds, TheLimitsPagesTableOfWhatOneClientCanHoldMatchesTheBounds) {
    const char* source = std::getenv("TAVRIN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::ifstream file(std::string(source) + "/docs/limits.md");
    ASSERT_TRUE(file.is_open());
    std::map<std::string, std::vector<std::string>> rows;
    bool in_table = false;
    for (std::string line; std::getline(file, line);) {
        if (line == "## What one client can make the server hold") {
            in_table = true;
        } else if (in_table && line.starts_with("#")) {
            break;
        } else if (in_table && line.starts_with("| ")) {
            std::vector<std::string> cells = Cells(line);
            // The resource, its three levels, and what the client is told.
            if (cells.size() == 5) {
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
        for (int level = 0; level < 3; ++level) {
            if (settings[level] == nullptr) {
                continue;
            }
            const std::string& cell = row->second[static_cast<std::size_t>(level) + 1];
            bool found = false;
            for (auto match = std::sregex_iterator(cell.begin(), cell.end(), named);
                 match != std::sregex_iterator(); ++match) {
                if ((*match)[3] == settings[level]) {
                    found = true;
                    EXPECT_EQ(Figure((*match)[1], (*match)[2]), limits[level]) << settings[level];
                }
            }
            EXPECT_TRUE(found) << settings[level] << " is not named with its figure";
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
