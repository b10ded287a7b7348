#pragma once

#include <cstdint>

#include "Brovane/OdbcFunctions.h"

namespace Tavrin::Support {
class IWarningListener;
}

namespace Tavrin::Brovane {

/// The C buffer of one value that SQLGetData fills, and the move of what the driver delivered into the
/// value it stands for. The C data adaptor implements it; ODBCStmtContext::GetData only reads the buffer's
/// description and asks for the move.
class IGetDataBuffer {
public:
    virtual ~IGetDataBuffer() = default;

    virtual SQLSMALLINT GetCType() const = 0;
    virtual SQLPOINTER GetBuffer() = 0;
    /// In bytes.
    virtual SQLLEN GetBufferLength() const = 0;
    /// The length/indicator word that the driver writes: a full SQLLEN that stays valid during the call.
    virtual SQLLEN* GetLengthIndicator() = 0;
    /// Moves what the driver wrote into the value. status: 0 length known, 1 total unknown, 2 null.
    virtual void MoveData(Support::IWarningListener* listener, std::int32_t& status, SQLLEN& length) = 0;
};

}  // namespace Tavrin::Brovane
