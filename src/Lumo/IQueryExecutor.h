#pragma once

#include <cstdint>

namespace Tavrin::Support {
class IWarningListener;
}  // namespace Tavrin::Support

namespace Tavrin::Lumo {

class IParameterManager;
class IParameterSetIter;
class IParameterSetStatusSet;
class IParameterSource;
class IResults;

/// A prepared query. Used by the thread that serves its connection, except CancelExecute, which
/// another thread may call while Execute runs.
class IQueryExecutor {
public:
    virtual ~IQueryExecutor() = default;

    /// Cancels a running execution; safe from another thread.
    virtual void CancelExecute() = 0;
    /// Ends a running execution whatever CancelExecute does, for a client that has left; safe from another
    /// thread.
    virtual void InterruptExecute() { CancelExecute(); }
    /// Clears the cancel state before the next execution.
    virtual void ClearCancel() = 0;
    /// Asks the manager for parameters 1 to GetNumParams and sets their metadata.
    virtual void PopulateParameters(IParameterManager& manager) = 0;
    /// One piece of a parameter's data sent at execution time; the executor copies the piece's bytes or
    /// records a NULL piece.
    virtual void PushParamData(std::uint16_t parameter, IParameterSource& piece) = 0;
    /// Ends the pushed data; called before Execute.
    virtual void FinalizePushedParamData() = 0;
    /// Drops the pushed data that no execution took, so that it never serves a later one.
    virtual void DiscardPushedParamData() {}
    /// Executes for every input parameter set, writes output parameters through the output sets and
    /// each set's status into the status set; warnings go to the listener.
    virtual void Execute(Support::IWarningListener& listener, IParameterSetIter& input,
                         IParameterSetIter& output, IParameterSetStatusSet& statuses) = 0;
    /// Owned by the executor; null before an execution.
    virtual IResults* GetResults() = 0;
    /// The number of parameter markers.
    virtual std::uint16_t GetNumParams() = 0;
    /// Whether an execution may run several statements, whose results the data store may then hold whole
    /// while it executes: the server lets only so many such executions run at once.
    virtual bool RunsSeveralStatements() const { return false; }
};

}  // namespace Tavrin::Lumo
