#pragma once

namespace Tavrin::Brovane {

/// What a bridge result set asks of the query executor that made it: before each row fetch, whether a
/// simulated cancel is pending. The executor outlives its results.
class ICancelCheck {
public:
    virtual ~ICancelCheck() = default;

    /// Throws OperationCanceledException (component 200, "OperationCanceled") when a simulated cancel was
    /// requested and not yet cleared; otherwise does nothing.
    virtual void CheckCancel() = 0;
};

}  // namespace Tavrin::Brovane
