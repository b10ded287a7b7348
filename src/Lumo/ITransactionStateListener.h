#pragma once

namespace Tavrin::Lumo {

/// Told of transaction state changes by a connection that chooses to; the server's connection context
/// implements it. No data store of this system calls it.
class ITransactionStateListener {
public:
    virtual ~ITransactionStateListener() = default;

    virtual void OnTransactionBegun() = 0;
    virtual void OnTransactionCommitted() = 0;
    virtual void OnTransactionRolledBack() = 0;
};

}  // namespace Tavrin::Lumo
