#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Brovane/OdbcFunctions.h"

namespace Tavrin::Support {
class ILogger;
class IWarningListener;
}  // namespace Tavrin::Support

namespace Tavrin::Lumo {
class IParameterSetIter;
class IParameterSource;
}  // namespace Tavrin::Lumo

namespace Tavrin::Brovane {

class ODBCStmtContext;
class PushedParamData;

/// The input parameter bindings of one execution of a query executor: one parameter set bound from
/// buffers of its own, or every set bound column-wise in arrays (a row-count statement executed with
/// several sets), and the answers to the driver's requests for data at execution.
///
/// The driver reads these buffers until the execution ends, so the object lives exactly that long: its
/// destructor unbinds every parameter of the statement (and puts the parameter-set size and the status
/// pointers back) before the buffers go, on every path out of the execution. The buffers never move
/// while bound: map nodes and vectors sized once.
class ParameterBindings {
public:
    /// The bytes of one ODBC SQL_INTERVAL_STRUCT.
    static constexpr std::size_t kIntervalStructSize = 28;
    /// The bytes of the decimal text of an exact numeric value: a sign, "0.", 38 digits and the
    /// terminator.
    static constexpr std::size_t kExactNumericTextSize = 42;
    /// The character and binary arrays of one execution may take this many bytes per byte of the values
    /// received for it (each value counted with at least one byte), and at least kArrayBytesFloor.
    static constexpr std::size_t kArrayBytesPerValueByte = 64;
    static constexpr std::size_t kArrayBytesFloor = std::size_t{16} << 20;

    /// A single-set buffer: the value's bytes (none for default, null and data-at-execution values) and
    /// the length/indicator word that the driver reads.
    struct InputBuffer {
        std::unique_ptr<std::byte[]> bytes;
        SQLLEN length = 0;
    };

    /// The statement context and the logger (may be null) outlive the object.
    ParameterBindings(ODBCStmtContext& statement, Support::ILogger* logger);
    /// Unbinds the statement's parameters; never throws.
    ~ParameterBindings();
    ParameterBindings(const ParameterBindings&) = delete;
    ParameterBindings& operator=(const ParameterBindings&) = delete;

    /// Binds the parameters of the iterator's next set: input parameters at once, input/output
    /// parameters only stored for the output binding. A parameter with pushed data is bound for data at
    /// execution with the total length of its pieces. Throws the parameter sources' errors, the driver's
    /// and "BvnCannotConvertSQLTypeToCType".
    void HandleInputParameters(Lumo::IParameterSetIter& input, const PushedParamData& pushed,
                               Support::IWarningListener& listener);
    /// Reads every set of the iterator for column-wise arrays; only input parameters take part. Nothing
    /// is bound yet: BindNextGroup binds the sets group by group. Throws "BvnParamArrayNotSupported" when
    /// the driver refuses the parameter-set size, "BvnParamValueTooLong" for a value longer than the
    /// element of a fixed-size parameter and "BvnCannotConvertSQLTypeToCType".
    void HandleInputParameterSets(Lumo::IParameterSetIter& input, const PushedParamData& pushed,
                                  Support::IWarningListener& listener);
    /// Binds the sets that follow the last group: as many as the arrays of character and binary values
    /// take room for, each element as long as the group's longest value of its parameter (not its
    /// declared size), all such elements together at most kArrayBytesPerValueByte times the bytes of the
    /// values received (or kArrayBytesFloor); one set at a time when any set has data at execution, which
    /// some drivers (SQLite's) take for the first set of an array only. False when every set was bound.
    /// Throws "BvnParamArrayNotSupported" and "BvnParamArrayTooLarge" (one set beyond that room).
    bool BindNextGroup();
    /// Groups end at every multiple of sets (counted from 1): none takes sets of two such batches. 0 or 1:
    /// no boundary beyond the room.
    void SetGroupBoundary(std::uint32_t sets) { boundary_ = sets > 1 ? sets : 0; }
    /// The number of the first set of the bound group, counted from 1, and the group's set count.
    std::uint32_t GroupFirst() const { return group_first_ + 1; }
    std::uint32_t GroupSize() const { return group_size_; }
    /// Answers the driver's requests for data at execution with the pushed pieces, in push order, and
    /// forgets each piece it sends. A parameter without pieces gets no SQLPutData. When the exchange
    /// fails, the statement's need for data is cancelled, so that the handle takes the next statement.
    void SendPushedParamData(PushedParamData& pushed);

    /// The stored single-set buffer of an input/output parameter, or null.
    const InputBuffer* FindInput(std::uint16_t parameter) const;
    /// Whether the parameter was bound for data at execution (its output is not collected).
    bool IsPushed(std::uint16_t parameter) const { return pushed_parameters_.contains(parameter); }

    bool HasArrays() const { return !statuses_.empty(); }
    /// One ODBC parameter status per set, filled by the driver for the sets of each group it executed;
    /// kStatusNotSet where it wrote none (the SQLite driver writes none).
    const std::vector<SQLUSMALLINT>& GetStatuses() const { return statuses_; }
    /// The sets of the bound group that the driver processed.
    SQLULEN GetProcessed() const { return processed_; }
    /// A status no driver writes.
    static constexpr SQLUSMALLINT kStatusNotSet = 0xFFFF;

    /// Converts an interval value (its SQL type's bytes) into the ODBC structure at target, which holds
    /// kIntervalStructSize bytes. A status of the conversion is a warning or an error as
    /// ApplyConversionStatus decides for parameter values; a pair without a converter fails with the
    /// typed-data layer's error.
    static void ConvertToCData(std::int16_t sql_type, std::uint32_t leading_precision, std::int16_t precision,
                               const std::byte* source, std::uint32_t length, std::byte* target,
                               Support::IWarningListener* listener);

private:
    /// One parameter's values of every set, column-wise.
    struct ParameterArray {
        Lumo::IParameterSource* source = nullptr;
        SQLSMALLINT c_type = 0;
        // Fixed-size elements of every set; for a character or binary parameter, the elements of the
        // bound group only.
        std::vector<std::byte> values;
        std::vector<SQLLEN> lengths;
        std::size_t element_size = 0;
        // A character or binary parameter's values as received (text re-encoded where the converter of
        // the pair does), one after the other; the offset of each set's value (its length is in lengths).
        std::vector<std::byte> received;
        std::vector<std::size_t> offsets;
        bool sized_by_values = false;
        // What the driver was given for the bound group.
        std::byte* bound = nullptr;
        std::size_t bound_bytes = 0;
    };

    /// The room of one set's value in a character or binary array.
    static std::size_t ElementRoom(SQLLEN length);
    /// The parameter and the set that a data-at-execution token stands for; false when it is none of ours.
    bool FindDataAtExecution(SQLPOINTER token, std::uint16_t& parameter, std::uint16_t& set_number);
    void LogEntry(const char* method) const;

    ODBCStmtContext& statement_;
    Support::ILogger* logger_;
    std::map<std::uint16_t, InputBuffer> single_;
    std::set<std::uint16_t> pushed_parameters_;
    // The C type that each parameter of a single set with pushed data was bound with.
    std::map<std::uint16_t, SQLSMALLINT> pushed_c_types_;
    std::map<std::uint16_t, ParameterArray> arrays_;
    // The sets of each array parameter whose data comes at execution and has not been asked for yet.
    std::map<std::uint16_t, std::set<std::uint32_t>> pending_;
    std::vector<SQLUSMALLINT> statuses_;
    // Written by the driver through SQL_ATTR_PARAMS_PROCESSED_PTR, which points at an SQLULEN.
    SQLULEN processed_ = 0;
    // The bound group: the index of its first set and its set count.
    std::uint32_t group_first_ = 0;
    std::uint32_t group_size_ = 0;
    // The bytes the character and binary arrays of one group may take.
    std::size_t allowed_bytes_ = 0;
    // SetGroupBoundary: 0 for none.
    std::uint32_t boundary_ = 0;
    bool one_set_groups_ = false;
    bool bound_ = false;
};

}  // namespace Tavrin::Brovane
