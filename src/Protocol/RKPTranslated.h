/*
 * Carries translated SQL text and its diagnostics to the client; both are moved in at construction
 * and have no setter, so measuring and writing the response see the same content.
 */
#pragma once

#include <utility>

#include "Protocol/ResponseRecord.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Protocol {

/// Response 5: SQL text in the data source's native form.
class RKPTranslated final : public ResponseRecord<RKPTranslated, kResponseTranslated> {
public:
    RKPTranslated(StringList diagnostics, Support::tavrin_wstring translated_text)
        : ResponseRecord(std::move(diagnostics)), translated_text_(std::move(translated_text)) {}

    const Support::tavrin_wstring& GetTranslatedText() const { return translated_text_; }

private:
    Support::tavrin_wstring translated_text_;
};

}  // namespace Tavrin::Protocol
