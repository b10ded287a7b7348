#pragma once

#include <string_view>

#include "Brovane/TextReading/TextReading.h"

namespace Tavrin::Brovane {

/// A driver the server knows nothing particular of: the statement walk (ReadStatementText) with the
/// bounds no ODBC driver can pass (kMaxParameterMarkers, kMaxEscapeDepth).
DriverTextReading ReadPlainText(std::u16string_view sql);

}  // namespace Tavrin::Brovane
