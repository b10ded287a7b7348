#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace Tavrin::TypedDataWrapper {
class SqlData;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Server {

class DataParameterSource;
class MetadataParameterSource;
class ParameterManager;

/// Statuses of the (set, parameter, status) triples of a write request of parameter values.
inline constexpr std::uint32_t kDataStatusValue = 1;
inline constexpr std::uint32_t kDataStatusNull = 3;
inline constexpr std::uint32_t kDataStatusFirstPiece = 5;
inline constexpr std::uint32_t kDataStatusFurtherPiece = 6;
inline constexpr std::uint32_t kDataStatusPushed = 7;
inline constexpr std::uint32_t kDataStatusDefault = 8;

/// The value whose pieces are still arriving: the set and parameter its first piece named, and the bytes of
/// the total it announced that no piece has brought yet.
struct OpenValue {
    std::uint32_t set = 0;
    std::uint32_t parameter = 0;
    std::uint32_t remaining = 0;
};

/// Checks the triples of one write request of parameter values before anything of it is kept or pushed, so
/// that a request that fails leaves nothing behind. Each triple names an input parameter of the prepared
/// statement and a set from 1 to the announced parameter-set count; the pieces of a value begin with a first
/// piece and follow it, for that value alone, until they reach its total, never beyond it. A value may stay
/// open from one request to the next. One worker at a time; lives for one request.
class ParameterDataCheck {
public:
    /// open is the value that earlier requests left unfinished. The manager outlives the check.
    ParameterDataCheck(const ParameterManager& parameters, std::uint32_t set_count,
                       std::optional<OpenValue> open);
    ~ParameterDataCheck();
    ParameterDataCheck(const ParameterDataCheck&) = delete;
    ParameterDataCheck& operator=(const ParameterDataCheck&) = delete;

    /// The parameter the triple names. Throws ServerException, in this order: "ParamSourceNotFound" for a
    /// parameter the statement does not have, "InvalidDataStatus" for anything but a further piece of the
    /// open value while one is open and for a further piece while none is, "ParameterDataInvalid" for a set
    /// outside the set count, a parameter that takes no input or a value pushed later (status 7) for a set
    /// above 65535, which no push can name.
    MetadataParameterSource& Target(std::uint32_t set, std::uint32_t parameter, std::uint32_t status);
    /// Opens the value with its total and counts its first piece. Throws "DataTypeCannotBeSplit" for a
    /// value that does not travel in pieces, "ParameterDataInvalid" for a piece beyond the total.
    void FirstPiece(const TypedDataWrapper::SqlData& value, std::uint32_t set, std::uint32_t parameter,
                    std::uint32_t total, std::uint32_t length);
    /// Counts a further piece of the open value. Throws "ParameterDataInvalid" for a piece beyond the total.
    void FurtherPiece(std::uint32_t length);
    /// The value still open after the triples checked so far.
    const std::optional<OpenValue>& Open() const { return open_; }
    /// A value of the parameter's type, made once per parameter: the form its values take on the wire.
    const TypedDataWrapper::SqlData& Sample(MetadataParameterSource& parameter);

    /// Whether values of the type travel as a length and their bytes, and so may come in pieces: character,
    /// wide character and binary types.
    static bool TakesPieces(const TypedDataWrapper::SqlData& value);
    /// Throws "ParameterDataInvalid" unless the request's descriptor words make whole triples: a word or two
    /// left over is a malformed request, not one to read in part.
    static void RequireWholeTriples(std::size_t words);

private:
    const ParameterManager& parameters_;
    const std::uint32_t set_count_;
    std::optional<OpenValue> open_;
    std::map<std::uint32_t, std::unique_ptr<DataParameterSource>> samples_;
};

}  // namespace Tavrin::Server
