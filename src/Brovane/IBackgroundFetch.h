#pragma once

namespace Tavrin::Brovane {

/// Rows that a thread of their own fetches from a statement handle ahead of its reader. Any other call on
/// the handle (but SQLCancel) first stops that fetching, so that no two threads use the handle at once.
class IBackgroundFetch {
public:
    virtual ~IBackgroundFetch() = default;

    /// Returns once no fetch runs any more; the rows already fetched stay with their reader. Any thread.
    virtual void StopFetching() noexcept = 0;
};

}  // namespace Tavrin::Brovane
