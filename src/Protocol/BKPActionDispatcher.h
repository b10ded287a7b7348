#pragma once

#include "Protocol/BKPDispatcherAbstract.h"

namespace Tavrin::Protocol {

class RKPCancel;
class RKPCreate;
class RKPCursor;
class RKPDestroy;
class RKPExecute;
class RKPGetAttr;
class RKPLogin;
class RKPPrepareMeta;
class RKPPrepareSQL;
class RKPReadData;
class RKPSetAttr;
class RKPTransact;
class RKPTranslate;
class RKPWriteData;

/// The head of a version's chain: it serves the request records of an action, one overload per
/// request class, which each record picks through its own Dispatch. Payloads pass on down the chain.
/// Each overload returns whether the request was served; the server's dispatchers of each version
/// implement them.
class BKPActionDispatcher : public BKPDispatcherAbstract {
public:
    using BKPDispatcherAbstract::Dispatch;

    virtual bool Dispatch(RKPCancel& request, MessagesDispatchableContext& context) = 0;
    virtual bool Dispatch(RKPWriteData& request, MessagesDispatchableContext& context) = 0;
    virtual bool Dispatch(RKPTranslate& request, MessagesDispatchableContext& context) = 0;
    virtual bool Dispatch(RKPTransact& request, MessagesDispatchableContext& context) = 0;
    virtual bool Dispatch(RKPSetAttr& request, MessagesDispatchableContext& context) = 0;
    virtual bool Dispatch(RKPCursor& request, MessagesDispatchableContext& context) = 0;
    virtual bool Dispatch(RKPReadData& request, MessagesDispatchableContext& context) = 0;
    virtual bool Dispatch(RKPPrepareSQL& request, MessagesDispatchableContext& context) = 0;
    virtual bool Dispatch(RKPPrepareMeta& request, MessagesDispatchableContext& context) = 0;
    virtual bool Dispatch(RKPLogin& request, MessagesDispatchableContext& context) = 0;
    virtual bool Dispatch(RKPGetAttr& request, MessagesDispatchableContext& context) = 0;
    virtual bool Dispatch(RKPExecute& request, MessagesDispatchableContext& context) = 0;
    virtual bool Dispatch(RKPDestroy& request, MessagesDispatchableContext& context) = 0;
    virtual bool Dispatch(RKPCreate& request, MessagesDispatchableContext& context) = 0;
};

}  // namespace Tavrin::Protocol
