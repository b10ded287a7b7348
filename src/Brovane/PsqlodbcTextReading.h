#pragma once

#include <string_view>

#include "Brovane/DriverTextReading.h"

namespace Tavrin::Brovane {

/// PostgreSQL's driver (psqlODBC 13.02).
DriverTextReading ReadPsqlodbcText(std::u16string_view sql);

}  // namespace Tavrin::Brovane
