/*
 * Turns a request's type id into a call of the matching reading operation and returns the record
 * it builds as a RequestDispatchable. The concrete reading is left to derived classes, reached
 * through virtual calls that all receive the caller's context unchanged. The record headers are
 * needed because converting each unique_ptr to the base pointer requires the complete class.
 */
#include "Protocol/RKPRequestDeserializer.h"

#include <string>

#include "Protocol/CodecMessages.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/RKPCancel.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPDestroy.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPGetAttr.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPPrepareMeta.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Protocol/RKPSetAttr.h"
#include "Protocol/RKPTransact.h"
#include "Protocol/RKPTranslate.h"
#include "Protocol/RKPWriteData.h"
#include "Support/ILogger.h"

namespace Tavrin::Protocol {

// Both bounds are inclusive and have a case in DeserializeRequest; a record added past either end
// needs its bound moved as well as a new case.
std::uint32_t RKPRequestDeserializer::GetFirstTypeId() const { return kRequestLogin; }

std::uint32_t RKPRequestDeserializer::GetLastTypeId() const { return kRequestCancel; }

// Nothing here reads the type id out of the context, so the reading operation starts wherever the
// caller left it.
std::unique_ptr<RequestDispatchable> RKPRequestDeserializer::DeserializeRequest(
    std::uint32_t type_id, DeserializationContext& context) const {
    LogEntry("RKPRequestDeserializer", "DeserializeRequest");
    switch (type_id) {
        case kRequestLogin:
            return DeserializeRKPLogin(context);
        case kRequestCreate:
            return DeserializeRKPCreate(context);
        case kRequestDestroy:
            return DeserializeRKPDestroy(context);
        case kRequestTranslate:
            return DeserializeRKPTranslate(context);
        case kRequestPrepareSQL:
            return DeserializeRKPPrepareSQL(context);
        case kRequestPrepareMeta:
            return DeserializeRKPPrepareMeta(context);
        case kRequestExecute:
            return DeserializeRKPExecute(context);
        case kRequestCursor:
            return DeserializeRKPCursor(context);
        case kRequestTransact:
            return DeserializeRKPTransact(context);
        case kRequestGetAttr:
            return DeserializeRKPGetAttr(context);
        case kRequestSetAttr:
            return DeserializeRKPSetAttr(context);
        case kRequestWriteData:
            return DeserializeRKPWriteData(context);
        case kRequestReadData:
            return DeserializeRKPReadData(context);
        case kRequestCancel:
            return DeserializeRKPCancel(context);
        default:
            // The id goes into the message as decimal text, 15 as "15", and the context has not
            // been touched.
            throw MessagesException(kUnknownRequestTypeId,
                                    {Support::tavrin_wstring(std::to_string(type_id))});
    }
}

// The null check sits here so that callers, derived constructors included, can log
// unconditionally.
void RKPRequestDeserializer::LogEntry(const char* cls, const char* method) const {
    if (logger_ != nullptr) {
        logger_->LogFunctionEntry("Tavrin::Protocol", cls, method);
    }
}

}  // namespace Tavrin::Protocol
