/*
 * Checks the bytes that dispatcher versions 3 to 6 write when they describe columns, parameters
 * and results. A test lets a dispatcher write through writer_ into a chain of small blocks, and
 * Read decodes the chain from first_ by a string of forms into one line of text for comparison.
 * Read starts at the front each time, so a case that needs an empty stream must call NewBlock
 * first. Refusals show up in two ways, as a thrown exception or as an error posted to the
 * DiagnosticsManager.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ClientCodec/HeapBufferManager.h"
#include "DispatcherTestSupport.h"
#include "Lumo/IParameterManager.h"
#include "Lumo/IParameterMetadata.h"
#include "Lumo/LumoColumnInfo.h"
#include "Lumo/LumoResultSetColumn.h"
#include "Lumo/LumoResultSetColumns.h"
#include "Lumo/LumoResults.h"
#include "Lumo/LumoRowCountResult.h"
#include "Lumo/LumoSimpleResultSet.h"
#include "Protocol/BufferDescriptorReader.h"
#include "Protocol/BufferDescriptorWriter.h"
#include "Server/Dispatch/LumoBkpActionDispatcherVersions.h"
#include "Server/Dispatch/ServerMessages.h"
#include "TypedDataWrapper/SqlTypeClassifier.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::Server {
namespace {

using Support::tavrin_wstring;
using Testing::DispatcherTest;

// A column as a data store describes it.
struct ColumnShape {
    std::int16_t sql_type = 12;
    bool is_unsigned = false;
    std::uint32_t length = 40;
    Support::EncodingId encoding = 1;
    const char16_t* name = u"city";
    const char16_t* label = u"City";
    bool unnamed = false;
};

// Builds a column from a shape. Type 0 bypasses the factory and leaves the metadata
// default-constructed, which gives the test of a column without an SQL type its input. Length and
// encoding are set after creation and so override what the factory chose.
std::unique_ptr<Lumo::LumoResultSetColumn> MakeColumn(const ColumnShape& shape) {
    std::unique_ptr<TypedDataWrapper::SqlTypeMetadata> metadata =
        shape.sql_type == 0 ? std::make_unique<TypedDataWrapper::SqlTypeMetadata>()
                            : TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(
                                  shape.sql_type, shape.is_unsigned, false);
    metadata->SetLengthOrIntervalPrecision(shape.length);
    metadata->SetEncoding(shape.encoding);
    auto info = std::make_unique<Lumo::LumoColumnInfo>();
    info->name = tavrin_wstring(shape.name);
    info->label = tavrin_wstring(shape.label);
    info->table_name = tavrin_wstring(u"customers");
    info->schema_name = tavrin_wstring(u"main");
    info->catalog_name = tavrin_wstring(u"");
    info->length = shape.length;
    info->nullable = 1;
    // 0x103 is 259, whose low byte is 3, and 3 is what the expected column items hold.
    info->searchable = 0x103;  // only the low byte travels
    info->updatable = 2;
    info->auto_increment = true;
    info->unnamed = shape.unnamed;
    return std::make_unique<Lumo::LumoResultSetColumn>(std::move(metadata), std::move(info), 1);
}

// Answers with fixed values and ignores the setters, so the expected items do not depend on what
// was called before. The precision -2 tests sign extension: it travels in 32 bits as 4294967296 -
// 2 = 4294967294. The public name, sql_type and unnamed are open for a test to change.
class Parameter final : public Lumo::IParameterMetadata {
public:
    std::uint32_t GetLength() override { return 30; }
    std::uint32_t GetColumnSize() override { return 30; }
    tavrin_wstring GetName() override { return name; }
    std::int32_t GetNumPrecRadix() override { return 10; }
    std::uint32_t GetInputOutputType() override { return Lumo::kParamInputOutput; }
    std::int16_t GetPrecision() override { return -2; }
    std::int16_t GetScale() override { return 3; }
    Support::EncodingId GetEncoding() override { return 1; }
    std::int16_t GetSqlType() override { return sql_type; }
    std::uint32_t GetNullable() override { return 2; }
    bool IsUnsigned() override { return true; }
    std::uint16_t GetParameterNumber() override { return 1; }
    bool IsFlagged() override { return false; }
    bool IsUnnamed() override { return unnamed; }
    void SetFlagged(bool) override {}
    void SetLength(std::uint32_t) override {}
    void SetColumnSize(std::uint32_t) override {}
    void SetName(const tavrin_wstring&) override {}
    void SetInputOutputType(std::uint32_t) override {}
    void SetPrecision(std::int16_t) override {}
    void SetScale(std::int16_t) override {}
    void SetEncoding(Support::EncodingId) override {}
    void SetNullable(std::uint32_t) override {}
    void SetSqlType(std::int16_t) override {}
    void SetUnnamed(bool) override {}

    tavrin_wstring name{u"p"};
    std::int16_t sql_type = -9;
    bool unnamed = false;
};

class Parameters final : public Lumo::IParameterManager {
public:
    Lumo::IParameterMetadata& GetParameter(std::uint16_t number) override {
        // Records the numbers in the order of the requests. The map creates a Parameter the first
        // time a number is asked for, and references into a std::map stay valid when further
        // entries are added.
        asked.push_back(number);
        return parameters_[number];
    }
    std::vector<std::uint16_t> asked;

private:
    std::map<std::uint16_t, Parameter> parameters_;
};

class RowCount final : public Lumo::LumoRowCountResult {
public:
    bool HasRowCount() override { return true; }
    std::uint32_t GetRowCount() override { return 5; }
};

// Has no rows, but as many default columns as the constructor is told. The pointer from
// GetSelectColumns points into this object and must not outlive it.
class ResultSet final : public Lumo::LumoSimpleResultSet {
public:
    explicit ResultSet(int columns) {
        for (int i = 0; i < columns; ++i) {
            columns_.AddColumn(MakeColumn({}));
        }
    }
    bool GetData(std::uint16_t, TypedDataWrapper::SqlData&, std::uint32_t, std::uint32_t) override {
        return false;
    }
    bool HasRowCount() override { return false; }
    std::uint32_t GetRowCount() override { return Lumo::kRowCountUnknown; }
    Lumo::IColumns* GetSelectColumns() override { return &columns_; }

protected:
    void DoCloseCursor() override {}
    bool MoveToNextRow() override { return false; }

private:
    Lumo::LumoResultSetColumns columns_;
};

// Writes through the dispatcher into a chain and reads the items back by their wire forms.
class MetadataWritersTest : public DispatcherTest {
protected:
    // Builds a new dispatcher on each call, over the same driver context and registry. Every
    // number but 3, 4 and 5 gives version 6, so a mistyped version goes unnoticed here.
    std::unique_ptr<LumoBkpActionDispatcher> Dispatcher(int version) {
        switch (version) {
            case 3:
                return std::make_unique<LumoBkpActionDispatcherV3>(driver_context_.get(), 8192, 0, registry_);
            case 4:
                return std::make_unique<LumoBkpActionDispatcherV4>(driver_context_.get(), 8192, 0, registry_);
            case 5:
                return std::make_unique<LumoBkpActionDispatcherV5>(driver_context_.get(), 8192, 0, registry_);
            default:
                return std::make_unique<LumoBkpActionDispatcherV6>(driver_context_.get(), 8192, 0, registry_);
        }
    }

    void SetUp() override {
        DispatcherTest::SetUp();
        NewBlock();
    }

    /// Starts writing afresh into a new chain.
    void NewBlock() {
        // Small blocks, so that items run across block ends.
        pool_ = std::make_unique<Protocol::Client::HeapBufferManager>(16);
        // Here first_ keeps the head of the chain while the writer moves on into later blocks;
        // Read depends on that to start from the beginning.
        pool_->GetBuffer(first_);
        writer_ = std::make_unique<Protocol::BufferDescriptorWriter>(first_);
    }

    /// The written bytes read as the forms say: s string, 1 u8, 2 u16, 4 u32, b bool; the items joined
    /// by blanks, "<end>" when the forms ask for more than was written, "<more>" when bytes are left.
    std::string Read(const std::string& forms) const {
        Protocol::BufferDescriptorReader reader(first_);
        // Bounds the reader to what was written, for the unused rest of the last block holds no
        // items. Both marks, "<end>" and "<more>", depend on this limit.
        reader.SetLimit(writer_->GetStreamPosition());
        const Protocol::PrimitiveCodec codec;
        std::string out;
        try {
            for (const char form : forms) {
                // The separator goes in before the read. After one item 7, a second form that
                // finds no bytes left therefore gives "7 <end>". An unknown form letter adds a
                // blank and reads nothing.
                out += out.empty() ? "" : " ";
                switch (form) {
                    case 's': {
                        tavrin_wstring text;
                        codec.ReadString(reader, text);
                        out += text.IsNull() ? "<null>" : "'" + text.GetAsUTF8() + "'";
                        break;
                    }
                    case '1': {
                        std::uint8_t value = 0;
                        codec.ReadUInt8(reader, value);
                        out += std::to_string(value);
                        break;
                    }
                    case '2': {
                        std::uint16_t value = 0;
                        codec.ReadUInt16(reader, value);
                        out += std::to_string(value);
                        break;
                    }
                    case '4': {
                        std::uint32_t value = 0;
                        codec.ReadUInt32(reader, value);
                        out += std::to_string(value);
                        break;
                    }
                    case 'b': {
                        bool value = false;
                        codec.ReadBool(reader, value);
                        out += value ? "true" : "false";
                        break;
                    }
                }
            }
        } catch (const Support::ErrorException&) {
            return out + "<end>";
        }
        // Without forms, the answer is an empty text only if nothing was written, which several
        // tests use. The expected values contain no '<', so a search for it finds either mark, and
        // a null string too.
        return reader.GetRoomBeforeLimit() == 0 ? out : out + " <more>";
    }

    std::unique_ptr<Protocol::Client::HeapBufferManager> pool_;
    Protocol::BufferDescriptorPtr first_;
    std::unique_ptr<Protocol::BufferDescriptorWriter> writer_;
    Protocol::PrimitiveCodec codec_;
};

// The column items in wire order: 0 1 2 17 3 4 5 6 7 8 9 10 12 13 14 15 16.
constexpr const char* kColumnForms = "ss2b44221bb11sss2";
// Differs in the last form alone: version 3 writes the encoding, item 16, in one byte and the
// later versions in two.
constexpr const char* kColumnFormsV3 = "ss2b44221bb11sss1";

TEST_F(MetadataWritersTest, WritesTheColumnItemsOfEachVersion) {
    // VARCHAR(40) as the type factory makes it: precision 1, scale 0, unsigned as every non-numeric type.
    const std::string items = "'city' 'City' 12 true 40 40 1 0 2 true false 1 3 'customers' 'main' '' 1";
    // One expected text serves all versions, since the value 1 reads alike from one byte or two;
    // the width is checked by the forms. Read with the two-byte form, the stream of version 3
    // would end one byte short.
    for (int version = 3; version <= 6; ++version) {
        SCOPED_TRACE(version);
        NewBlock();
        auto column = MakeColumn({});
        DiagnosticsManager diagnostics(nullptr, driver_context_->GetMessageSource(), false);
        Dispatcher(version)->ColumnMetadataToBuffer(diagnostics, *column, *writer_, codec_);
        EXPECT_EQ(Read(version == 3 ? kColumnFormsV3 : kColumnForms), items);
        EXPECT_FALSE(diagnostics.HasErrors());
    }
}

TEST_F(MetadataWritersTest, AnUnnamedColumnSendsAnEmptyNameAndItsLabel) {
    // The column still has its default name 'city', so the empty text read below comes from the
    // unnamed flag.
    auto column = MakeColumn({.sql_type = 4, .is_unsigned = true, .unnamed = true});
    DiagnosticsManager diagnostics(nullptr, driver_context_->GetMessageSource(), false);
    Dispatcher(6)->ColumnMetadataToBuffer(diagnostics, *column, *writer_, codec_);
    // INTEGER, unsigned: item 17 is true.
    EXPECT_EQ(Read("ss2b"), "'' 'City' 4 true <more>");
}

TEST_F(MetadataWritersTest, TheOneByteEncodingOfVersionThreeTakesOnlyIdsUpToSix) {
    auto column = MakeColumn({.encoding = 7});
    DiagnosticsManager diagnostics(nullptr, driver_context_->GetMessageSource(), false);
    try {
        Dispatcher(3)->MetadataToBuffer(diagnostics, *column, 16, *writer_, codec_);
        ADD_FAILURE() << "encoding 7 written as one byte";
    } catch (const Support::ErrorException& error) {
        EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), "EncodingNotRecog");
        EXPECT_EQ(error.GetComponentId(), Support::kComponentSupport);
        EXPECT_EQ(error.GetDiagState(), Support::kDiagGeneralError);
    }
    EXPECT_EQ(Read(""), "");
    Dispatcher(4)->MetadataToBuffer(diagnostics, *column, 16, *writer_, codec_);
    EXPECT_EQ(Read("2"), "7");
    auto six = MakeColumn({.encoding = 6});
    // Written behind the item of version 4 without a new block, hence the form 2 and then 1. The
    // id 6 is the highest that version 3 takes; the 7 before it needed the two bytes of version 4.
    Dispatcher(3)->MetadataToBuffer(diagnostics, *six, 16, *writer_, codec_);
    EXPECT_EQ(Read("21"), "7 6");
}

TEST_F(MetadataWritersTest, RefusesAColumnWithoutAnSqlType) {
    auto column = MakeColumn({.sql_type = 0});
    DiagnosticsManager diagnostics(nullptr, driver_context_->GetMessageSource(), false);
    try {
        Dispatcher(6)->MetadataToBuffer(diagnostics, *column, 2, *writer_, codec_);
        ADD_FAILURE() << "type 0 written";
    } catch (const Support::SupportException& error) {
        EXPECT_EQ(error.GetMessageKey().GetAsUTF8(), "SQLTypeNotSupported");
        ASSERT_EQ(error.GetParameters().size(), 2u);
        EXPECT_EQ(error.GetParameters()[0].GetAsUTF8(),
                  TypedDataWrapper::SqlTypeClassifier::GetInstance().GetTypeName(0).GetAsUTF8());
        EXPECT_EQ(error.GetParameters()[1].GetAsUTF8(), "0");
    }
}

TEST_F(MetadataWritersTest, AnUnknownColumnItemIsPostedAndWritesNothing) {
    auto column = MakeColumn({});
    DiagnosticsManager diagnostics(nullptr, driver_context_->GetMessageSource(), false);
    // In the wire order above, 17 is the highest item, so 18 is unknown. Unlike the refusals of an
    // encoding or a type, this one does not throw: the caller finds the error in the diagnostics.
    Dispatcher(6)->MetadataToBuffer(diagnostics, *column, 18, *writer_, codec_);
    EXPECT_EQ(Read(""), "");
    DiagnosticTexts texts;
    diagnostics.SerializeError(texts);
    EXPECT_EQ(Describe(Protocol::RKPError(texts)), ErrorResponse(kRequestMapKeyNotRecognized));
}

TEST_F(MetadataWritersTest, DescribesEveryResultAndLeavesTheResultsOnTheFirst) {
    Lumo::LumoResults results;
    results.AddResult(std::make_unique<ResultSet>(3));
    results.AddResult(std::make_unique<RowCount>());
    DiagnosticsManager diagnostics(nullptr, driver_context_->GetMessageSource(), false);
    const ResultsMetadata described =
        Dispatcher(6)->ResultsMetadataToBuffer(diagnostics, results, *writer_, codec_);
    EXPECT_EQ(described.result_count, 2u);
    // Entry i of each list belongs to result i: first the result set with type 1, no row count and
    // 3 columns, then the row count with type 0, the count 5 and no columns.
    EXPECT_EQ(described.result_types, (Protocol::ByteList{1, 0}));
    EXPECT_EQ(described.has_row_counts, (Protocol::BoolList{false, true}));
    EXPECT_EQ(described.row_counts, (Protocol::UInt64List{Lumo::kRowCountUnknown, 5}));
    EXPECT_EQ(described.column_counts, (Protocol::UInt32List{3, 0}));
    // Three columns of 17 items; the row count adds nothing.
    EXPECT_EQ(Read(std::string(kColumnForms) + kColumnForms + kColumnForms).find("<"), std::string::npos);
    // Describing visits every result, so the position has to be set back, or whoever reads the
    // results next would begin on a later one.
    EXPECT_EQ(results.GetCurrentResult()->GetResultType(), Lumo::kResultTypeResultSet);

    Lumo::LumoResults empty;
    const ResultsMetadata nothing =
        Dispatcher(6)->ResultsMetadataToBuffer(diagnostics, empty, *writer_, codec_);
    EXPECT_EQ(nothing.result_count, 0u);
    EXPECT_TRUE(nothing.result_types.empty());
}

// Past what the count's 16 bits carry the lists stop with the count, so that a client that trusts the
// count reads every list right.
TEST_F(MetadataWritersTest, TheListsOfResultsHoldAsManyEntriesAsTheCount) {
    Lumo::LumoResults results;
    for (int i = 0; i < 70000; ++i) {
        results.AddResult(std::make_unique<RowCount>());
    }
    DiagnosticsManager diagnostics(nullptr, driver_context_->GetMessageSource(), false);
    const ResultsMetadata described =
        Dispatcher(6)->ResultsMetadataToBuffer(diagnostics, results, *writer_, codec_);
    // The number 70000 does not fit in 16 bits, and a plain cast would give 70000 - 65536 = 4464.
    // The count stops at 65535 instead, and each list stops with it.
    EXPECT_EQ(described.result_count, 65535u);
    EXPECT_EQ(described.result_types.size(), 65535u);
    EXPECT_EQ(described.has_row_counts.size(), 65535u);
    EXPECT_EQ(described.row_counts.size(), 65535u);
    EXPECT_EQ(described.column_counts.size(), 65535u);
}

TEST_F(MetadataWritersTest, WritesTheParameterItemsOfEachVersion) {
    // Items in wire order 0 1 2 3 6 4 5 7 8; SQL type -9 sign-extends to 4294967287.
    struct Case {
        int version;
        const char* forms;
        std::string items;
    };
    // Each stream begins with a u32 that stands ahead of the items, here 1. Version 3 ends after
    // item 5, version 4 adds item 7, and versions 5 and 6 add item 8 as well.
    const Case cases[] = {
        {3, "4s4444b4", "1 'p' 4294967287 30 4294967294 3 true 2"},
        {4, "4s4444b42", "1 'p' 4294967287 30 4294967294 3 true 2 1"},
        {5, "4s4444b42b", "1 'p' 4294967287 30 4294967294 3 true 2 1 true"},
        {6, "4s4444b42b", "1 'p' 4294967287 30 4294967294 3 true 2 1 true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        NewBlock();
        Parameters parameters;
        DiagnosticsManager diagnostics(nullptr, driver_context_->GetMessageSource(), false);
        Dispatcher(c.version)->ParameterMetadataToBuffer(diagnostics, &parameters, {1}, *writer_, codec_);
        EXPECT_EQ(Read(c.forms), c.items);
    }
}

TEST_F(MetadataWritersTest, NumbersEveryParameterOfEachCount) {
    Parameters parameters;
    DiagnosticsManager diagnostics(nullptr, driver_context_->GetMessageSource(), false);
    auto dispatcher = Dispatcher(4);
    // Numbering starts again at 1 for each count: 2 asks for parameters 1 and 2, 0 asks for none,
    // and 1 asks for parameter 1 again.
    dispatcher->ParameterMetadataToBuffer(diagnostics, &parameters, {2, 0, 1}, *writer_, codec_);
    EXPECT_EQ(parameters.asked, (std::vector<std::uint16_t>{1, 2, 1}));
    const std::string parameter = "s4444b42";
    // Three parameters, each with its u32 in front; the count of 0 leaves no trace in the stream.
    EXPECT_EQ(Read("4" + parameter + "4" + parameter + "4" + parameter).find("<"), std::string::npos);

    // Without a manager nothing is written; an unnamed parameter sends the empty name.
    NewBlock();
    dispatcher->ParameterMetadataToBuffer(diagnostics, nullptr, {3}, *writer_, codec_);
    EXPECT_EQ(Read(""), "");
    Parameter unnamed;
    unnamed.unnamed = true;
    // Called directly, this writes the items without the leading u32, so the name comes first. The
    // flag alone empties it, since the name member is still 'p'.
    dispatcher->ParameterSourceMetadataToBuffer(diagnostics, &unnamed, *writer_, codec_);
    EXPECT_EQ(Read("s"), "'' <more>");
}

}  // namespace
}  // namespace Tavrin::Server
