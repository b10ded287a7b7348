#pragma once

#include "Support/EncodingRegistry.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {

/// Converts character data from one encoding into another, buffer to buffer, delivering the output
/// into target windows one after the other. Made by ConverterFactory::CreateConverter for one value;
/// used by one thread. Failures are ProductExceptions (state 63, component 3).
///
/// Use: SetSource once (or once per piece of a value that arrives in pieces), then per window SetTarget
/// and Convert(true), adding up the bytes written, while HasMoreData says yes; running out of windows
/// while it still says yes means the value was cut. Convert(true) also says that the source given is
/// the last piece, so a character left incomplete at the end of the source comes out as a substitute
/// character and a stateful target encoding returns to its initial state; nothing is lost silently.
///
/// With the terminate flag every window ends with a zero code unit of the target encoding (not counted)
/// and holds whole characters only. Without it the windows are pieces of one continuous output: a
/// character that does not fit waits for the next window, unless the window would otherwise take nothing
/// at all, in which case the character continues in the next window (so that a writer filling contiguous
/// room always makes progress).
class IBufferConverter {
public:
    virtual ~IBufferConverter() = default;

    /// The source bytes (kNullTerminated: up to the first zero code unit). Returns the byte length; the
    /// ICU kind returns the ICU status of its first conversion step instead (0 when it took the whole
    /// source, U_BUFFER_OVERFLOW_ERROR when more remains). Throws "InvalidBuffPos" for a negative length.
    virtual TextLength SetSource(const void* source, TextLength length) = 0;
    /// The next target window (kNullTerminated: the length of the text it holds). Returns its length.
    virtual TextLength SetTarget(void* target, TextLength length) = 0;
    /// True when both ids equal the converter's.
    virtual bool MatchesEncodings(EncodingId source, EncodingId target) const = 0;
    /// Fills the current window. Returns the bytes written into it, or -1 when accept_partial is false
    /// and the window is not full (the source is used up and the next piece may follow).
    virtual TextLength Convert(bool accept_partial) = 0;
    /// Source bytes remain unconverted, or converted output waits for a window.
    virtual bool HasMoreData() const = 0;
    /// HasMoreData under the other name it goes by.
    bool HasUnconvertedInput() const { return HasMoreData(); }
    /// Drops output that waits for a window.
    virtual void Reset() = 0;
};

}  // namespace Tavrin::Support
