#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Lumo/IDataEngine.h"
#include "Lumo/LumoMetadataTypes.h"

namespace Tavrin::Lumo {

class IStatement;
class LumoMetadataSource;

/// The base of a statement's data engine. It runs the whole road of a catalog query: restriction
/// filters, restriction map, the implementation's metadata source, the column list and the catalog
/// result. An implementation supplies Prepare and MakeNewMetadataTable.
class LumoDataEngine : public IDataEngine {
public:
    /// The statement outlives its engine. Reads environment property 3 (the ODBC version): ODBC 3
    /// behaviour unless it is 2.
    explicit LumoDataEngine(IStatement& statement);
    ~LumoDataEngine() override;
    LumoDataEngine(const LumoDataEngine&) = delete;
    LumoDataEngine& operator=(const LumoDataEngine&) = delete;

    // IDataEngine
    /// For type information (13) the data type is first mapped to the date, time and timestamp codes of
    /// the caller's ODBC version. Everything made is released when a step throws. Throws LumoException
    /// "InvalidMetadataTableID" for an id above 14, and the errors of the filters, the restriction map,
    /// the source and the column list.
    std::unique_ptr<IResult> MakeNewMetadataResult(LumoMetadataTableId table_id,
                                                   const std::vector<Support::Variant>& restrictions,
                                                   const Support::tavrin_wstring& escape,
                                                   const Support::tavrin_wstring& identifier_quote,
                                                   bool identifier_mode) override;
    void Reset() override {}

    /// The data store's source of catalog rows for the query, or null when it has none; a query without
    /// a source still answers with its columns and no rows.
    virtual std::unique_ptr<LumoMetadataSource> MakeNewMetadataTable(
        LumoMetadataTableId table_id, const MetadataRestrictionMap& restrictions,
        const Support::tavrin_wstring& escape, const Support::tavrin_wstring& identifier_quote,
        bool identifier_mode) = 0;
    /// The catalog result over the source; takes the contents of both vectors. Without a source: a basic
    /// result over an empty source, filtering. Catalogs, schemas, table types and catalogs with schemas:
    /// a derived result. Others: a basic result that filters when driver property 22 is 1.
    virtual std::unique_ptr<IResult> CreateMetadataResult(LumoMetadataTableId table_id,
                                                          const MetadataRestrictionMap& restrictions,
                                                          std::unique_ptr<LumoMetadataSource> source,
                                                          MetadataColumnVector& columns,
                                                          MetadataFilterVector& filters);
    virtual bool IsODBC3Behavior() { return odbc3_behavior_; }

    /// Date, time and timestamp codes of the other ODBC version mapped to this engine's: 9, 10, 11 to
    /// 91, 92, 93 under ODBC 3 behaviour, and back without it; other codes unchanged.
    std::int16_t MapDatetimeTypeCode(std::int16_t code);

protected:
    IStatement& GetStatement() { return statement_; }
    /// The running program's path; statistics results read ASC_OR_DESC as NULL when it holds "MSACCESS".
    virtual Support::tavrin_wstring GetProgramPath() const;

private:
    /// Whether catalog results filter their rows themselves (driver property 22 is 1).
    bool IsFilterInResult();

    IStatement& statement_;
    bool odbc3_behavior_;
};

}  // namespace Tavrin::Lumo
