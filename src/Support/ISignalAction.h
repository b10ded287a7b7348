#pragma once

namespace Tavrin::Support {

/// The work bound to one or more signals in the SignalHandler. Both operations run on the registry's
/// signal thread, never inside a signal handler, so they may lock, log and allocate. An action bound
/// to several signals runs once per delivery of each.
class ISignalAction {
public:
    virtual ~ISignalAction() = default;

    virtual void Execute(int signal_number) = 0;
    /// True to stay bound to this signal after Execute; false returns the signal to its default handling.
    virtual bool IsRepeatable(int signal_number) = 0;
};

}  // namespace Tavrin::Support
