/*
 * Validates the triples of a write request one after another; the value still open is the state
 * that links them. Target comes first for each triple and decides whether its status fits that
 * state. FirstPiece or FurtherPiece then counts the bytes and closes the value once none remain.
 * Open gives the caller what has to be carried into the next request.
 */
#include "Server/Dispatch/ParameterDataCheck.h"

#include <limits>
#include <utility>

#include "Server/Dispatch/DataParameterSource.h"
#include "Server/Dispatch/MetadataParameterSource.h"
#include "Server/Dispatch/ParameterManager.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"

namespace Tavrin::Server {
namespace {

// Input/output types whose parameters take a value from the client.
constexpr std::uint32_t kParamInput = 1;
constexpr std::uint32_t kParamInputOutput = 2;

}  // namespace

ParameterDataCheck::ParameterDataCheck(const ParameterManager& parameters, std::uint32_t set_count,
                                       std::optional<OpenValue> open)
    : parameters_(parameters), set_count_(set_count), open_(open) {}

ParameterDataCheck::~ParameterDataCheck() = default;

bool ParameterDataCheck::TakesPieces(const TypedDataWrapper::SqlData& value) {
    const auto& metadata = value.GetMetadata();
    return metadata.IsCharacter() || metadata.IsWideCharacter() || metadata.IsBinary();
}

void ParameterDataCheck::RequireWholeTriples(std::size_t words) {
    // Seven words are refused, being two triples and one word over; zero words pass.
    if (words % 3 != 0) {
        throw ServerException(kParameterDataInvalid);
    }
}

MetadataParameterSource& ParameterDataCheck::Target(std::uint32_t set, std::uint32_t parameter,
                                                    std::uint32_t status) {
    // The range is tested before the cast to 16 bits, which would turn 65537 into 1 and find a
    // different parameter.
    MetadataParameterSource* target = parameter == 0 || parameter > std::numeric_limits<std::uint16_t>::max()
                                          ? nullptr
                                          : parameters_.FindParameter(static_cast<std::uint16_t>(parameter));
    if (target == nullptr) {
        throw ServerException(kParamSourceNotFound);
    }
    const bool further = status == kDataStatusFurtherPiece;
    if (open_.has_value()) {
        // Until its pieces reach their total, nothing may come between them.
        if (!further || open_->set != set || open_->parameter != parameter) {
            throw ServerException(kInvalidDataStatus);
        }
    } else if (further) {
        throw ServerException(kInvalidDataStatus);
    }
    const std::uint32_t direction = target->GetInputOutputType();
    // Sets are numbered from 1: with a set count of 3, sets 1 to 3 pass while 0 and 4 are refused.
    if (set == 0 || set > set_count_ || (direction != kParamInput && direction != kParamInputOutput)) {
        throw ServerException(kParameterDataInvalid);
    }
    // Pushed values name their set in 16 bits: a value announced for a higher set could only ever be
    // matched with the pieces of another set.
    if (status == kDataStatusPushed && set > std::numeric_limits<std::uint16_t>::max()) {
        throw ServerException(kParameterDataInvalid);
    }
    return *target;
}

void ParameterDataCheck::FirstPiece(const TypedDataWrapper::SqlData& value, std::uint32_t set,
                                    std::uint32_t parameter, std::uint32_t total, std::uint32_t length) {
    if (!TakesPieces(value)) {
        throw ServerException(kDataTypeCannotBeSplit);
    }
    // Opens with the whole total outstanding, so the first piece is counted by the same code as
    // later ones. A total of 10 with a first piece of 4 leaves 6; a further piece of 6 then closes
    // the value, and one of 7 throws.
    open_ = OpenValue{set, parameter, total};
    FurtherPiece(length);
}

void ParameterDataCheck::FurtherPiece(std::uint32_t length) {
    // The comparison must precede the subtraction, because the unsigned remainder would wrap round
    // to a huge count.
    if (!open_.has_value() || length > open_->remaining) {
        throw ServerException(kParameterDataInvalid);
    }
    open_->remaining -= length;
    if (open_->remaining == 0) {
        open_.reset();
    }
}

const TypedDataWrapper::SqlData& ParameterDataCheck::Sample(MetadataParameterSource& parameter) {
    // A reference to the map's slot, so a sample made below is stored for later calls.
    std::unique_ptr<DataParameterSource>& sample = samples_[parameter.GetParameterNumber()];
    if (sample == nullptr) {
        sample = std::make_unique<DataParameterSource>(parameter);
        sample->CreateSqlData();
    }
    return *sample->GetValue();
}

}  // namespace Tavrin::Server
