#pragma once

#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/ICToSqlConverter.h"
#include "TypedDataWrapper/ISqlToCConverter.h"
#include "TypedDataWrapper/ISqlToSqlConverter.h"
#include "TypedDataWrapper/OwnedPtr.h"

namespace Tavrin::TypedDataWrapper {

/// Which way a conversion runs; some rules differ by direction (C-to-SQL drops fractions of
/// approximate numbers without a report, and turns some truncations into errors).
enum class ConverterDirection { kSqlToC, kSqlToSql, kCToSql };

/// The three interfaces of a converter class whose directions share one algorithm: each Convert
/// hands its holders to Derived::Run<direction>, a static member template taking the source and
/// the target holder.
template <class Derived>
class ThreeWayConverter : public ISqlToCConverter, public ISqlToSqlConverter, public ICToSqlConverter {
public:
    // ISqlToCConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlCData& target) const override {
        return Derived::template Run<ConverterDirection::kSqlToC>(source, target);
    }
    // ISqlToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlData& target) const override {
        return Derived::template Run<ConverterDirection::kSqlToSql>(source, target);
    }
    // ICToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlCData& source, SqlData& target) const override {
        return Derived::template Run<ConverterDirection::kCToSql>(source, target);
    }
};

}  // namespace Tavrin::TypedDataWrapper

// For a class whose Run is defined in its source file: the three combinations the Convert
// operations reach.
#define TAVRIN_INSTANTIATE_THREE_WAY(Class)                                                     \
    template ::Tavrin::TypedDataWrapper::OwnedPtr<::Tavrin::TypedDataWrapper::ConversionStatus> \
    Class::Run<::Tavrin::TypedDataWrapper::ConverterDirection::kSqlToC>(                        \
        const ::Tavrin::TypedDataWrapper::SqlData&, ::Tavrin::TypedDataWrapper::SqlCData&);     \
    template ::Tavrin::TypedDataWrapper::OwnedPtr<::Tavrin::TypedDataWrapper::ConversionStatus> \
    Class::Run<::Tavrin::TypedDataWrapper::ConverterDirection::kSqlToSql>(                      \
        const ::Tavrin::TypedDataWrapper::SqlData&, ::Tavrin::TypedDataWrapper::SqlData&);      \
    template ::Tavrin::TypedDataWrapper::OwnedPtr<::Tavrin::TypedDataWrapper::ConversionStatus> \
    Class::Run<::Tavrin::TypedDataWrapper::ConverterDirection::kCToSql>(                        \
        const ::Tavrin::TypedDataWrapper::SqlCData&, ::Tavrin::TypedDataWrapper::SqlData&);
