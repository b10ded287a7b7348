/*
 * Sets up a column record's names and frees its narrow texts.
 */
#include "Lumo/LumoColumnInfo.h"

namespace Tavrin::Lumo {

LumoColumnInfo::LumoColumnInfo() : name(u""), table_name(u""), schema_name(u""), catalog_name(u"") {}

void LumoColumnInfo::DestroyNarrowStrings() {
    for (std::string& text : narrow_texts) {
        // Swapping with a temporary gives up the buffer, which clear() may keep.
        std::string().swap(text);
    }
}

}  // namespace Tavrin::Lumo
