#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "CatalogTestObjects.h"
#include "Lumo/ICellmark.h"
#include "Lumo/IColumn.h"
#include "Lumo/IColumns.h"
#include "Lumo/IResult.h"
#include "Support/tavrin_wstring.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"

namespace Tavrin::Lumo::Testing {

/// Reads one value of the current row the way the server's row read does: a first read with a byte
/// limit; when more remains, the result's cellmark, or without one further reads at later offsets
/// (with a limit of the larger of the first piece and 16 MiB). Gives the whole text as UTF-8, a number
/// in decimal, or "<null>".
inline std::string ReadLikeTheServer(IResult& result, std::uint16_t column, std::uint32_t limit) {
    const auto& metadata = result.GetSelectColumns()->GetColumn(column).GetMetadata();
    auto data = TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(metadata);
    data->SetNull(false);
    bool more = result.GetData(column, *data, 0, limit);
    if (data->IsNull() || !(metadata.IsCharacter() || metadata.IsWideCharacter())) {
        return ReadCell(*data);
    }
    std::string bytes(reinterpret_cast<const char*>(data->GetBuffer()), data->GetLength());
    if (more) {
        if (std::unique_ptr<ICellmark> cellmark = result.MarkCell(column)) {
            bytes.clear();
            std::uint32_t offset = 0;
            do {
                more = cellmark->RetrieveData(*data, offset, limit);
                bytes.append(reinterpret_cast<const char*>(data->GetBuffer()), data->GetLength());
                offset += data->GetLength();
            } while (more);
        } else {
            const std::uint32_t step = std::max<std::uint32_t>(data->GetLength(), 16777216);
            while (more) {
                data->SetNull(false);
                more = result.GetData(column, *data, static_cast<std::uint32_t>(bytes.size()), step);
                bytes.append(reinterpret_cast<const char*>(data->GetBuffer()), data->GetLength());
            }
        }
    }
    if (bytes.empty()) {
        return "";
    }
    return Support::tavrin_wstring(bytes.data(), static_cast<Support::TextLength>(bytes.size()),
                                   metadata.GetEncoding())
        .GetAsUTF8();
}

}  // namespace Tavrin::Lumo::Testing
