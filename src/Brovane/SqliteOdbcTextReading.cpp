/*
 * Takes the shape that one walk through the statement text finds and turns it into a reading: the
 * several flag and the marker count pass through, and a limit exceeded becomes the refusal.
 */
#include "Brovane/SqliteOdbcTextReading.h"

#include "Brovane/BvnMessages.h"
#include "Brovane/StatementCount.h"

namespace Tavrin::Brovane {

DriverTextReading ReadSqliteOdbcText(std::u16string_view sql) {
    const StatementTextShape shape = ReadStatementText(sql);
    DriverTextReading reading{shape.several, shape.markers, std::nullopt};
    // Each limit is itself allowed: 32767 markers pass, 32768 are refused. Where several are
    // exceeded, the first in this order is reported.
    if (shape.markers > kMaxParameterMarkers) {
        reading.refusal = TextRefusal{kBvnTooManyParamMarkers, shape.markers, kMaxParameterMarkers};
    } else if (shape.escape_depth > kMaxEscapeDepth) {
        reading.refusal = TextRefusal{kBvnEscapesTooDeep, shape.escape_depth, kMaxEscapeDepth};
    } else if (shape.nested_escape_reach > kMaxNestedEscapeReach) {
        reading.refusal = TextRefusal{kBvnNestedEscapesTooLong, shape.nested_escape_reach, kMaxNestedEscapeReach};
    } else if (shape.unpaired_brace_rescan > kMaxUnpairedBraceRescan) {
        reading.refusal =
            TextRefusal{kBvnUnpairedBracesTooCostly, shape.unpaired_brace_rescan, kMaxUnpairedBraceRescan};
    }
    return reading;
}

}  // namespace Tavrin::Brovane
