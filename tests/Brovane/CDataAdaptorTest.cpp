// The adaptor between a C buffer and a value. The driver's part is played by writing into the buffer and
// setting the length/indicator word, as SQLGetData does; the result set tests drive it with a real driver.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "BridgeTestSupport.h"
#include "Brovane/AdaptorStrategies.h"
#include "Brovane/CDataAdaptor.h"
#include "Lumo/LumoColumnInfo.h"
#include "Lumo/LumoResultSetColumn.h"
#include "Support/ErrorException.h"
#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/Registry/ConverterTables.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlConverterFactory.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlFixedLengthType.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"
#include "TypedDataWrapper/TDWExactNumericType.h"

namespace Tavrin::Brovane {
namespace {

using Testing::Catch;
using Testing::RecordingListener;
using TypedDataWrapper::ConversionStatus;
using TypedDataWrapper::OwnedPtr;
using TypedDataWrapper::SqlCData;
using TypedDataWrapper::SqlData;
using TypedDataWrapper::SqlTypeMetadata;
using TypedDataWrapper::TDWExactNumericType;

/// A value with its metadata, made as the server makes the values of its column cache.
struct Value {
    Value(SQLSMALLINT sql_type, bool attached, bool is_unsigned = false)
        : metadata(TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(
              sql_type, is_unsigned, attached)) {
        Make();
    }
    void Make() { data = TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(*metadata); }
    std::string Bytes() const {
        return std::string(reinterpret_cast<const char*>(data->GetBuffer()), data->GetLength());
    }

    std::unique_ptr<SqlTypeMetadata> metadata;
    std::unique_ptr<SqlData> data;
};

/// A result column declaring the length, as UpdateMetadata describes one.
std::unique_ptr<Lumo::LumoResultSetColumn> ColumnOfLength(SQLSMALLINT sql_type, std::uint32_t length) {
    auto info = std::make_unique<Lumo::LumoColumnInfo>();
    info->length = length;
    return std::make_unique<Lumo::LumoResultSetColumn>(
        TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(sql_type, true, true),
        std::move(info));
}

/// What the driver does in SQLGetData: bytes into the buffer (at most its length) and the indicator.
void Deliver(CDataAdaptor& adaptor, const std::string& bytes, SQLLEN indicator) {
    const auto room = static_cast<std::size_t>(adaptor.GetBufferLength());
    std::memcpy(adaptor.GetBuffer(), bytes.data(), std::min(room, bytes.size()));
    *adaptor.GetLengthIndicator() = indicator;
}

struct Moved {
    std::int32_t status = -1;
    SQLLEN length = 0;
};

Moved Move(CDataAdaptor& adaptor, RecordingListener* listener = nullptr) {
    Moved moved;
    adaptor.MoveData(listener, moved.status, moved.length);
    return moved;
}

TEST(CDataAdaptor, ChoosesStrategyCTypeAndBufferByTheValueAndItsColumn) {
    const IAdaptorStrategy* attach = &AttachStrategy::Get();
    const IAdaptorStrategy* copy = &CopyStrategy::Get();
    const IAdaptorStrategy* conversion = &ConversionStrategy::Get();
    struct Case {
        const char* name;
        SQLSMALLINT sql_type;
        bool attached;
        bool has_column;
        std::uint32_t column_length;
        std::uint32_t maximum;
        const IAdaptorStrategy* strategy;
        SQLSMALLINT c_type;
        SQLLEN buffer_length;
    };
    const Case cases[] = {
        {"VARCHAR(10)", SQL_VARCHAR, true, true, 10, 65536, attach, SQL_C_CHAR, 11},
        {"NVARCHAR(10)", SQL_WVARCHAR, true, true, 10, 65536, attach, SQL_C_WCHAR, 22},
        {"LONGVARCHAR of length -1", SQL_LONGVARCHAR, true, true, 0xFFFFFFFF, 65536, attach, SQL_C_CHAR,
         65536},
        {"VARBINARY(10)", SQL_VARBINARY, true, true, 10, 65536, attach, SQL_C_BINARY, 11},
        {"VARCHAR(10) into an owned value", SQL_VARCHAR, false, true, 10, 65536, copy, SQL_C_CHAR, 11},
        {"VARCHAR of declared length 0", SQL_VARCHAR, true, true, 0, 65536, attach, SQL_C_CHAR, 65536},
        {"VARCHAR without a column", SQL_VARCHAR, true, false, 0, 8188, attach, SQL_C_CHAR, 8188},
        {"VARCHAR longer than the maximum", SQL_VARCHAR, true, true, 100000, 65536, attach, SQL_C_CHAR,
         65536},
        {"NVARCHAR near the 32-bit limit", SQL_WVARCHAR, true, true, 0xFFFFFFFE, 4096, attach, SQL_C_WCHAR,
         4096},
        // A fixed-size value gets a buffer of its C type's size.
        {"INTEGER", SQL_INTEGER, true, true, 10, 65536, conversion, SQL_C_SLONG, 4},
        {"DOUBLE", SQL_DOUBLE, true, true, 54, 65536, conversion, SQL_C_DOUBLE, 8},
        {"DATE", SQL_TYPE_DATE, true, true, 10, 65536, conversion, SQL_C_TYPE_DATE, 6},
        {"TIMESTAMP", SQL_TYPE_TIMESTAMP, false, true, 26, 65536, conversion, SQL_C_TYPE_TIMESTAMP, 16},
        {"GUID", SQL_GUID, false, true, 36, 65536, conversion, SQL_C_GUID, 16},
        {"DECIMAL", SQL_DECIMAL, false, true, 10, 100, conversion, SQL_C_CHAR, 100},
        {"INTERVAL DAY", SQL_INTERVAL_DAY, false, false, 0, 100, conversion, SQL_C_INTERVAL_DAY, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value value(c.sql_type, c.attached);
        const auto column = ColumnOfLength(c.sql_type, c.column_length);
        CDataAdaptor adaptor(c.has_column ? column.get() : nullptr);
        adaptor.Prepare(*value.data, c.maximum);
        EXPECT_EQ(adaptor.GetStrategy(), c.strategy);
        EXPECT_EQ(adaptor.GetCType(), c.c_type);
        EXPECT_EQ(adaptor.GetBufferLength(), c.buffer_length);
    }
}

TEST(CDataAdaptor, MovesWhatTheDriverDeliveredIntoCopiedAndAttachedValues) {
    for (const bool attached : {false, true}) {
        SCOPED_TRACE(attached ? "attached" : "copied");
        Value value(SQL_VARCHAR, attached);
        CDataAdaptor adaptor(nullptr);
        adaptor.Prepare(*value.data, 8);

        Deliver(adaptor, std::string("hello\0", 6), 5);
        Moved moved = Move(adaptor);
        EXPECT_EQ(moved.status, kMoveLengthKnown);
        EXPECT_EQ(moved.length, 5);
        EXPECT_EQ(value.Bytes(), "hello");
        EXPECT_FALSE(value.data->IsNull());
        EXPECT_EQ(attached, value.data->GetBuffer() == adaptor.GetBuffer());

        // A cut value fills the buffer: the whole buffer moves, the driver's terminator included.
        Deliver(adaptor, std::string("abcdefg\0", 8), 20);
        moved = Move(adaptor);
        EXPECT_EQ(moved.status, kMoveLengthKnown);
        EXPECT_EQ(moved.length, 8);
        EXPECT_EQ(value.Bytes(), std::string("abcdefg\0", 8));

        Deliver(adaptor, std::string("1234567\0", 8), SQL_NO_TOTAL);
        moved = Move(adaptor);
        EXPECT_EQ(moved.status, kMoveTotalUnknown);
        EXPECT_EQ(moved.length, 8);

        Deliver(adaptor, "", SQL_NULL_DATA);
        moved = Move(adaptor);
        EXPECT_EQ(moved.status, kMoveNull);
        EXPECT_EQ(moved.length, -1);
        EXPECT_TRUE(value.data->IsNull());

        // The value is reused for the next row, which is not null.
        Deliver(adaptor, std::string("x\0", 2), 1);
        moved = Move(adaptor);
        EXPECT_FALSE(value.data->IsNull());
        EXPECT_EQ(value.Bytes(), "x");
    }
}

TEST(CDataAdaptor, AnIntegerIsFetchedThroughItsConverter) {
    Value value(SQL_INTEGER, true);
    CDataAdaptor adaptor(nullptr);
    adaptor.Prepare(*value.data, 65536);
    const std::int32_t delivered = -42;
    std::memcpy(adaptor.GetBuffer(), &delivered, sizeof delivered);
    *adaptor.GetLengthIndicator() = sizeof delivered;
    const Moved moved = Move(adaptor);
    EXPECT_EQ(moved.status, kMoveLengthKnown);
    EXPECT_EQ(moved.length, 4);
    EXPECT_EQ(static_cast<TypedDataWrapper::SqlFixedLengthType<std::int32_t>&>(*value.data).GetValue(), -42);
}

// Counts the values its hook is asked about and lets the tables answer.
class CountingConverterFactory final : public TypedDataWrapper::SqlConverterFactory {
public:
    explicit CountingConverterFactory(int& asked)
        : SqlConverterFactory(TypedDataWrapper::RegistryTableFillers()), asked_(asked) {}
    OwnedPtr<TypedDataWrapper::ICToSqlConverter> CreateCustomCToSqlConverter(
        const SqlCData&, const SqlData&, Support::IWarningListener*) const override {
        ++asked_;
        return nullptr;
    }

private:
    int& asked_;
};

TEST(CDataAdaptor, EachValueIsConvertedByTheConverterOfThePairItWasPreparedFor) {
    const auto deliver = [](CDataAdaptor& adaptor, const auto number) {
        std::memcpy(adaptor.GetBuffer(), &number, sizeof number);
        *adaptor.GetLengthIndicator() = sizeof number;
        Move(adaptor);
    };
    const auto integer = [](const Value& value) {
        return static_cast<TypedDataWrapper::SqlFixedLengthType<std::int32_t>&>(*value.data).GetValue();
    };
    Value whole(SQL_INTEGER, true);
    Value real(SQL_DOUBLE, true);
    CDataAdaptor adaptor(nullptr);
    adaptor.Prepare(*whole.data, 64);
    deliver(adaptor, std::int32_t{-42});
    EXPECT_EQ(integer(whole), -42);
    deliver(adaptor, std::int32_t{7});
    EXPECT_EQ(integer(whole), 7);
    // Prepared for another pair, the adaptor converts with that pair's converter.
    adaptor.Prepare(*real.data, 64);
    ASSERT_EQ(adaptor.GetCType(), SQL_C_DOUBLE);
    deliver(adaptor, 2.5);
    EXPECT_EQ(static_cast<TypedDataWrapper::SqlFixedLengthType<double>&>(*real.data).GetValue(), 2.5);
    adaptor.Release();
    adaptor.Prepare(*whole.data, 64);
    deliver(adaptor, std::int32_t{9});
    EXPECT_EQ(integer(whole), 9);

    // A factory with hooks of its own is asked about every value.
    int asked = 0;
    TypedDataWrapper::SqlConverterFactory::SetInstance(std::make_unique<CountingConverterFactory>(asked));
    adaptor.Release();
    adaptor.Prepare(*whole.data, 64);
    for (std::int32_t n = 1; n <= 3; ++n) {
        deliver(adaptor, n);
        EXPECT_EQ(integer(whole), n);
    }
    EXPECT_EQ(asked, 3);
    TypedDataWrapper::SqlConverterFactory::SetInstance(
        std::make_unique<TypedDataWrapper::SqlConverterFactory>(TypedDataWrapper::RegistryTableFillers()));
}

TEST(CDataAdaptor, PreparingTheSameValueAgainKeepsItsBuffer) {
    Value value(SQL_VARCHAR, true);
    CDataAdaptor adaptor(nullptr);
    adaptor.Prepare(*value.data, 65536);
    const SQLPOINTER buffer = adaptor.GetBuffer();
    adaptor.Prepare(*value.data, 10);
    EXPECT_EQ(adaptor.GetBuffer(), buffer);
    EXPECT_EQ(adaptor.GetBufferLength(), 65536);

    // Another value is bound anew.
    Value other(SQL_INTEGER, true);
    adaptor.Prepare(*other.data, 65536);
    EXPECT_EQ(adaptor.GetBufferLength(), 4);
    adaptor.Release();
    EXPECT_EQ(adaptor.GetValue(), nullptr);
    EXPECT_EQ(adaptor.GetStrategy(), nullptr);
}

// Decimal text into a DECIMAL value, as the converter registry will bind it: digits beyond the value's scale
// are cut with a fractional-truncation status, text that is no number is refused.
class DecimalTextConverter final : public TypedDataWrapper::ICToSqlConverter {
public:
    OwnedPtr<ConversionStatus> Convert(const SqlCData& source, SqlData& target) const override {
        std::string text(static_cast<const char*>(source.GetBuffer()), source.GetTotalLength());
        OwnedPtr<ConversionStatus> status;
        const std::size_t point = text.find('.');
        const auto scale = static_cast<std::size_t>(target.GetMetadata().GetScale());
        if (point != std::string::npos && text.size() - point - 1 > scale) {
            text.resize(point + 1 + scale);
            status =
                ConversionStatus::MakeFractionalTrunc(TypedDataWrapper::TruncationDirection::kNonNegative);
        }
        auto& value =
            static_cast<TypedDataWrapper::SqlFixedLengthType<TDWExactNumericType>&>(target).GetValue();
        if (!value.Parse(text.data(), text.size(), false)) {
            return ConversionStatus::MakeInvalidCharValForCast();
        }
        target.SetDataLength(target.GetLength());
        return status;
    }
};

OwnedPtr<TypedDataWrapper::ICToSqlConverter> MakeDecimalTextConverter(
    const TypedDataWrapper::SqlCTypeMetadata&, const SqlTypeMetadata&) {
    return std::make_unique<DecimalTextConverter>();
}

void FillDecimalText(
    std::span<TypedDataWrapper::CToSqlConverterCreator, TypedDataWrapper::kConverterTableCells> table) {
    table[TypedDataWrapper::ConverterTableCell(TypedDataWrapper::kTdwCChar,
                                               TypedDataWrapper::kTdwSqlDecimal)] = &MakeDecimalTextConverter;
}

/// Installs a converter factory for the scope; the server's comes back after it.
class ScopedConverterFactory {
public:
    explicit ScopedConverterFactory(const TypedDataWrapper::ConverterTableFillers& fillers) {
        TypedDataWrapper::SqlConverterFactory::SetInstance(
            std::make_unique<TypedDataWrapper::SqlConverterFactory>(fillers));
    }
    ~ScopedConverterFactory() {
        TypedDataWrapper::SqlConverterFactory::SetInstance(
            std::make_unique<TypedDataWrapper::SqlConverterFactory>(TypedDataWrapper::RegistryTableFillers()));
    }
};

TEST(CDataAdaptor, ConvertsDecimalTextAndWarnsOfCutFractionalDigits) {
    ScopedConverterFactory factory({.fill_c_to_sql = &FillDecimalText});
    Value value(SQL_DECIMAL, false);
    value.metadata->SetPrecision(10);
    value.metadata->SetScale(2);
    CDataAdaptor adaptor(nullptr);
    adaptor.Prepare(*value.data, 64);
    ASSERT_EQ(adaptor.GetCType(), SQL_C_CHAR);
    const auto number = [&] {
        return static_cast<TypedDataWrapper::SqlFixedLengthType<TDWExactNumericType>&>(*value.data)
            .GetValue()
            .ToString(true);
    };

    RecordingListener listener;
    Deliver(adaptor, std::string("7.5\0", 4), 3);
    Moved moved = Move(adaptor, &listener);
    EXPECT_EQ(number(), "7.5");
    EXPECT_EQ(moved.length, static_cast<SQLLEN>(value.data->GetLength()));
    EXPECT_TRUE(listener.posted.empty());

    Deliver(adaptor, std::string("12.345\0", 7), 6);
    Move(adaptor, &listener);
    EXPECT_EQ(number(), "12.34");
    ASSERT_EQ(listener.Warnings().size(), 1u);
    EXPECT_EQ(listener.Warnings()[0].text, "BvnFracTruncation");
    EXPECT_EQ(listener.Warnings()[0].state, 12);

    Deliver(adaptor, std::string("abc\0", 4), 3);
    const Testing::Raised raised = Catch([&] { Move(adaptor, &listener); });
    EXPECT_EQ(raised.text, "BvnCannotConvertCTypeToSQLType");
    EXPECT_EQ(raised.state, Support::kDiagGeneralError);
    EXPECT_EQ(raised.component, Support::kComponentBridge);
}

TEST(CDataAdaptor, APairWithoutAConverterIsAnInvalidTypeConversion) {
    ScopedConverterFactory empty({});
    Value value(SQL_DECIMAL, false);
    CDataAdaptor adaptor(nullptr);
    adaptor.Prepare(*value.data, 64);
    Deliver(adaptor, std::string("1.5\0", 4), 3);
    EXPECT_THROW(Move(adaptor), Support::InvalidTypeConversionException);
}

TEST(CDataAdaptor, AValueThatAttachesMemoryCannotTakeAConversion) {
    Value value(SQL_VARCHAR, true);
    AdaptorBuffer buffer;
    std::unique_ptr<TypedDataWrapper::SqlCData> c_data;
    EXPECT_EQ(Catch([&] { ConversionStrategy::Get().PrepareBuffer(*value.data, 64, buffer, SQL_C_CHAR, c_data); })
                  .text,
              "BvnCannotConvertCTypeToSQLType");
    EXPECT_EQ(c_data, nullptr);
}

}  // namespace
}  // namespace Tavrin::Brovane
