/*
 * Reads statement text for psqlODBC by the plain text rules, unchanged.
 */
#include "Brovane/PsqlodbcTextReading.h"

#include "Brovane/PlainTextReading.h"

namespace Tavrin::Brovane {

DriverTextReading ReadPsqlodbcText(std::u16string_view sql) { return ReadPlainText(sql); }

}  // namespace Tavrin::Brovane
