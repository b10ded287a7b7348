#include "Brovane/TextReading/PlainTextReading.h"

#include "Brovane/TextReading/StatementCount.h"

namespace Tavrin::Brovane {

DriverTextReading ReadPlainText(std::u16string_view sql) {
    const StatementTextShape shape = ReadStatementText(sql);
    DriverTextReading reading{shape.several, shape.markers, std::nullopt};
    if (shape.markers > kMaxParameterMarkers) {
        reading.refusal = TextRefusal{kBvnTooManyParamMarkers, shape.markers, kMaxParameterMarkers};
    } else if (shape.escape_depth > kMaxEscapeDepth) {
        reading.refusal = TextRefusal{kBvnEscapesTooDeep, shape.escape_depth, kMaxEscapeDepth};
    }
    return reading;
}

}  // namespace Tavrin::Brovane
