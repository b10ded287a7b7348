#pragma once

#include <memory>

#include "Support/TypedObjectRegistry.h"
#include "TypedDataWrapper/ConverterTable.h"
#include "TypedDataWrapper/OwnedPtr.h"

namespace Tavrin::Support {
class IWarningListener;
}  // namespace Tavrin::Support

namespace Tavrin::TypedDataWrapper {

class SqlCData;
class SqlData;

/// Finds the converter for a pair of values through three tables of converter factory functions
/// indexed by the pair's type ids: SQL to C (parameter values on their way to the data source),
/// SQL to SQL (values of the data-store layer into other SQL types) and C to SQL (fetched values
/// into their column's SQL type). An empty cell is a pair without a conversion.
///
/// The tables are filled in the constructor and never change, so lookups take no lock and any
/// number of threads may ask at once. A driver may supply a subclass whose hooks hand out
/// converters of their own before the tables are read.
class SqlConverterFactory : public Support::ITypedObject {
public:
    /// Every table empty: every lookup that the hooks do not serve is an invalid conversion.
    SqlConverterFactory();
    /// Empty tables, then the fill functions given, SQL to C first, then SQL to SQL, then C to SQL.
    explicit SqlConverterFactory(const ConverterTableFillers& fillers);
    ~SqlConverterFactory() override;
    SqlConverterFactory(const SqlConverterFactory&) = delete;
    SqlConverterFactory& operator=(const SqlConverterFactory&) = delete;

    // Hooks asked first by the lookups; an empty pointer lets the tables answer. The listener is
    // the caller's and reaches only the hooks.
    virtual OwnedPtr<ISqlToCConverter> CreateCustomSqlToCConverter(const SqlData& source,
                                                                   const SqlCData& target,
                                                                   Support::IWarningListener* listener) const;
    virtual OwnedPtr<ICToSqlConverter> CreateCustomCToSqlConverter(const SqlCData& source,
                                                                   const SqlData& target,
                                                                   Support::IWarningListener* listener) const;
    /// Asked first by CreateNewSqlToSqlConverter; kept for drivers that convert between SQL values.
    virtual OwnedPtr<ISqlToSqlConverter> CreateCustomSqlToSqlConverter(
        const SqlData& source, const SqlData& target, Support::IWarningListener* listener) const;

    /// The converter that moves the SQL value into the C buffer; the caller owns it. A target of
    /// SQL_C_DEFAULT stands for the default C type of the source (InvalidArgumentException
    /// "InvalidArgumentParam" when the source has none). A pair without a cell, or with an id
    /// outside the tables, throws InvalidTypeConversionException "DataConvAlgorithmNotSupported"
    /// with the source's and the target's type names.
    OwnedPtr<ISqlToCConverter> CreateNewSqlToCConverter(const SqlData& source, const SqlCData& target,
                                                        Support::IWarningListener* listener) const;
    /// The converter that moves the C buffer into the SQL value, likewise; a source of
    /// SQL_C_DEFAULT stands for the default C type of the target.
    OwnedPtr<ICToSqlConverter> CreateNewCToSqlConverter(const SqlCData& source, const SqlData& target,
                                                        Support::IWarningListener* listener) const;

    /// The converter that moves one SQL value into another of a different type (the data-store
    /// layer's catalog values into the types of their columns), likewise from the SQL-to-SQL table.
    OwnedPtr<ISqlToSqlConverter> CreateNewSqlToSqlConverter(const SqlData& source, const SqlData& target,
                                                            Support::IWarningListener* listener) const;

    const ConverterTable<SqlToCConverterCreator>& GetSqlToCTable() const { return sql_to_c_; }
    const ConverterTable<SqlToSqlConverterCreator>& GetSqlToSqlTable() const { return sql_to_sql_; }
    const ConverterTable<CToSqlConverterCreator>& GetCToSqlTable() const { return c_to_sql_; }

    /// The process-wide factory (a built-in one with empty tables while none is installed).
    static const SqlConverterFactory& GetInstance();
    /// Installs the process-wide factory, deleting the earlier one. Start-up and shutdown only.
    static void SetInstance(std::unique_ptr<SqlConverterFactory> factory);

private:
    // Plain arrays inside the object: a lookup is one index, no map and no allocation.
    ConverterTable<SqlToCConverterCreator> sql_to_c_{};
    ConverterTable<SqlToSqlConverterCreator> sql_to_sql_{};
    ConverterTable<CToSqlConverterCreator> c_to_sql_{};
};

}  // namespace Tavrin::TypedDataWrapper
