#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::TypedDataWrapper {
class SqlData;
}  // namespace Tavrin::TypedDataWrapper

namespace Tavrin::Server {

/// The values of the output, input/output and return-value parameters of one execution, set by set, until
/// the client reads them. The output iterator adds a set per parameter set and one value per parameter;
/// the data store writes into those values; each output parameter read rewinds the cache and walks it.
///
/// The position is a current set (numbered from 1; 0 before the first) and, in it, a current parameter
/// (0 before the first). Moves that cannot be made in full answer false and leave the position alone.
/// One worker at a time.
class OutputParameterDataCache {
public:
    /// Throws ServerException "IllegalArgument" for a null logger.
    explicit OutputParameterDataCache(Support::ILogger* logger);
    ~OutputParameterDataCache();
    OutputParameterDataCache(const OutputParameterDataCache&) = delete;
    OutputParameterDataCache& operator=(const OutputParameterDataCache&) = delete;

    /// Appends an empty set and makes it current, before its first parameter.
    void CreateParameterSet();
    /// Keeps the value under the number in the current set and makes it the current parameter. Throws
    /// ServerException "UnknownWriteError" when there is no current set or the set holds the number already
    /// (the value is then freed).
    TypedDataWrapper::SqlData& InsertParameter(std::uint32_t number,
                                               std::unique_ptr<TypedDataWrapper::SqlData> value);
    /// The current parameter's value, or null before the first parameter.
    TypedDataWrapper::SqlData* GetParameterData() const { return current_value_; }
    std::uint32_t GetCurrentParameterNumber() const { return parameter_number_; }
    std::uint32_t GetCurrentSetNumber() const { return set_number_; }
    std::size_t GetSetCount() const { return sets_.size(); }

    /// The next parameter of the current set in ascending number; false when there is none.
    bool NextParameter() { return RelativeRepositionParameter(1); }
    /// The next set, before its first parameter; false past the last.
    bool NextParameterSet() { return RelativeRepositionParameterSet(1); }
    /// Moves count parameters within the current set: forward for a positive count, back (never before the
    /// first) for a negative one; false for 0 and when the move cannot be made in full.
    bool RelativeRepositionParameter(std::int32_t count);
    /// Moves count sets (each time before the set's first parameter): false for 0, for a count beyond the
    /// number of sets, and when the move cannot be made in full.
    bool RelativeRepositionParameterSet(std::int32_t count);
    /// Back to before the first set.
    void Reset();
    /// Frees every value and every set, and resets.
    void Clear();

private:
    using ParameterValues = std::map<std::uint32_t, std::unique_ptr<TypedDataWrapper::SqlData>>;

    void LogEntry(const char* method) const;

    Support::ILogger* logger_;
    std::vector<ParameterValues> sets_;
    std::uint32_t set_number_ = 0;
    std::uint32_t parameter_number_ = 0;
    TypedDataWrapper::SqlData* current_value_ = nullptr;
};

}  // namespace Tavrin::Server
