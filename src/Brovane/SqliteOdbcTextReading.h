#pragma once

#include <string_view>

#include "Brovane/DriverTextReading.h"

namespace Tavrin::Brovane {

/// SQLite's driver (sqliteodbc 0.9998).
DriverTextReading ReadSqliteOdbcText(std::u16string_view sql);

}  // namespace Tavrin::Brovane
