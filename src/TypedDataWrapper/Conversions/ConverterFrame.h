#pragma once

namespace Tavrin::TypedDataWrapper {

/// The opening of every Convert. A null source makes the target null and leaves the rest of it as
/// it was; the conversion is then over (true) and returns no status. Otherwise the target's null
/// flag is cleared and the conversion goes on (false).
template <class Source, class Target>
bool PassNullSource(const Source& source, Target& target) {
    if (source.IsNull()) {
        target.SetNull(true);
        return true;
    }
    target.SetNull(false);
    return false;
}

}  // namespace Tavrin::TypedDataWrapper
