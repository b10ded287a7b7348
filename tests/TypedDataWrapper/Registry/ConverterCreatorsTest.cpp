/*
 * Checks how converter objects are created and how a factory finds them. A small counting class
 * shows that the creator templates return a new object on each call and that deleting it through
 * one of its three interfaces destroys all of it. Further tests show that the transcoding creators
 * hand out the transcoding converter, and that a factory whose tables are filled by two local
 * functions leads real text to it. There a filler stores a creator in a table cell, the factory
 * looks the cell up by source and target type, and Convert then runs on the new object.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "Platform/OdbcTypes.h"
#include "Support/EncodingRegistry.h"
#include "Support/Platform.h"
#include "TypedDataWrapper/Conversions/CharTranscodeCvt.h"
#include "TypedDataWrapper/Registry/CharTranscodeCreators.h"
#include "TypedDataWrapper/Registry/ConverterCreators.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlConverterFactory.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::TypedDataWrapper {
namespace {

// Counts live objects, so that a delete through any interface is seen to destroy the whole object.
class CountedConverter final : public ISqlToCConverter, public ISqlToSqlConverter, public ICToSqlConverter {
public:
    CountedConverter() { ++live; }
    ~CountedConverter() override { --live; }
    OwnedPtr<ConversionStatus> Convert(const SqlData&, SqlCData&) const override { return nullptr; }
    OwnedPtr<ConversionStatus> Convert(const SqlData&, SqlData&) const override { return nullptr; }
    OwnedPtr<ConversionStatus> Convert(const SqlCData&, SqlData&) const override { return nullptr; }
    // One counter for the process, so the test has to bring it back to zero before it ends.
    static inline int live = 0;
};

TEST(ConverterCreators, EachCallMakesAnObjectThatAnyInterfaceDeletesWhole) {
    const SqlTypeMetadata sql;
    const SqlCData c(Platform::kSqlCChar);
    {
        const SqlToCConverterCreator to_c = MakeSqlToCConverter<CountedConverter>;
        const SqlToSqlConverterCreator to_sql = MakeSqlToSqlConverter<CountedConverter>;
        const CToSqlConverterCreator from_c = MakeCToSqlConverter<CountedConverter>;
        auto first = to_c(sql, c.GetMetadata());
        auto second = to_c(sql, c.GetMetadata());
        EXPECT_NE(first.get(), second.get());
        // The second and third interfaces lie inside the object at other addresses; deleting
        // through them must still free the object that was allocated.
        auto through_second = to_sql(sql, sql);
        auto through_third = from_c(c.GetMetadata(), sql);
        // The cast to const void* yields the start of the complete object. The interface pointer
        // differs from it, so freeing through that pointer works only with a virtual destructor.
        EXPECT_NE(static_cast<const void*>(through_third.get()),
                  dynamic_cast<const void*>(through_third.get()));
        // Two objects from to_c and one from each of the other creators are alive here; the end of
        // the block deletes them.
        EXPECT_EQ(CountedConverter::live, 4);
    }
    EXPECT_EQ(CountedConverter::live, 0);
}

TEST(CharTranscodeCreators, HandOutTheTranscodingConverterForEachTable) {
    const SqlTypeMetadata sql;
    const SqlCData c(Platform::kSqlCWChar);
    // The cast gives null for an object of another class. The temporary converter lives until the
    // end of the statement, so it is still there while it is examined.
    EXPECT_NE(dynamic_cast<CharTranscodeCvt*>(CreateCharTranscodeSqlToCConverter(sql, c.GetMetadata()).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<CharTranscodeCvt*>(CreateCharTranscodeSqlToSqlConverter(sql, sql).get()), nullptr);
    EXPECT_NE(dynamic_cast<CharTranscodeCvt*>(CreateCharTranscodeCToSqlConverter(c.GetMetadata(), sql).get()),
              nullptr);
}

// Text on the two roads through a factory whose character cells hold the transcoding converter:
// a parameter value from an SQL value into a wide C buffer, a fetched value from a narrow C buffer
// into a wide SQL value.
void FillCharSqlToC(std::span<SqlToCConverterCreator, kConverterTableCells> table) {
    // The cell is chosen by the source type first and the target type second.
    table[ConverterTableCell(kTdwSqlVarChar, kTdwCWChar)] = CreateCharTranscodeSqlToCConverter;
}

void FillCharCToSql(std::span<CToSqlConverterCreator, kConverterTableCells> table) {
    table[ConverterTableCell(kTdwCChar, kTdwSqlWVarChar)] = CreateCharTranscodeCToSqlConverter;
}

TEST(CharTranscodeCreators, ConvertThroughTheLookups) {
    const Support::Platform platform(false);
    // The middle filler is null because no SQL-to-SQL conversion is made here.
    const SqlConverterFactory factory(ConverterTableFillers{FillCharSqlToC, nullptr, FillCharCToSql});

    auto varchar =
        SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(Platform::kSqlVarChar, false, false);
    varchar->SetEncoding(Support::kEncodingCp1252);
    const auto parameter = SqlDataFactory::GetInstance().CreateNewSqlData(*varchar);
    parameter->SetLength(2);
    // In code page 1252 the byte 0xE9 is the letter é, so two bytes of input become two UTF-16
    // units.
    std::memcpy(parameter->GetBuffer(), "\xE9t", 2);
    // The question marks show that the terminator is really written: the third unit must turn to
    // zero. The buffer's six bytes are just enough, and the length reported later is 4, without
    // the terminator.
    char16_t bound[3] = {u'?', u'?', u'?'};
    SqlCData wide(Platform::kSqlCWChar);
    wide.GetMetadata().SetEncoding(Support::kEncodingUtf16Le);
    wide.SetBuffer(bound);
    wide.SetBufferLength(sizeof(bound));
    const auto to_c = factory.CreateNewSqlToCConverter(*parameter, wide, nullptr);
    EXPECT_EQ(to_c->Convert(*parameter, wide), nullptr);
    EXPECT_EQ(std::u16string(bound, 3), std::u16string(u"\u00E9t\0", 3));
    EXPECT_EQ(wide.GetDataLength(), 4);

    auto wvarchar =
        SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(Platform::kSqlWVarChar, false, false);
    wvarchar->SetEncoding(Support::kEncodingUtf16Le);
    const auto column = SqlDataFactory::GetInstance().CreateNewSqlData(*wvarchar);
    char fetched[] = "\xC3\xA9t";
    SqlCData narrow(Platform::kSqlCChar);
    narrow.GetMetadata().SetEncoding(Support::kEncodingUtf8);
    narrow.SetBuffer(fetched);
    // C3 A9 is é in UTF-8, so the text has three bytes; the zero that ends the array is not
    // counted.
    narrow.SetTotalLength(3);
    const auto to_sql = factory.CreateNewCToSqlConverter(narrow, *column, nullptr);
    EXPECT_EQ(to_sql->Convert(narrow, *column), nullptr);
    // An assertion and not an expectation, because the comparison below reads four bytes and must
    // not run on a shorter value.
    ASSERT_EQ(column->GetDataLength(), 4u);
    EXPECT_EQ(std::memcmp(column->GetBuffer(), u"\u00E9t", 4), 0);
}

}  // namespace
}  // namespace Tavrin::TypedDataWrapper
