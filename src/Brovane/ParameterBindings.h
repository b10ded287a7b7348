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
    /// Binds every set of the iterator column-wise; only input parameters take part. The elements of a
    /// character or binary parameter take the room of its longest value, not its declared size, and
    /// all of them together at most kArrayBytesPerValueByte times the bytes of the values (or
    /// kArrayBytesFloor). Throws "BvnParamArrayNotSupported" when the driver refuses the parameter-set
    /// size, "BvnParamValueTooLong" for a value longer than its declared size or than its element, and
    /// "BvnParamArrayTooLarge" beyond that room.
    void HandleInputParameterSets(Lumo::IParameterSetIter& input, const PushedParamData& pushed,
                                  Support::IWarningListener& listener);
    /// Answers the driver's requests for data at execution with the pushed pieces, in push order, and
    /// forgets every piece. A parameter without pieces gets no SQLPutData. When the exchange fails, the
    /// statement's need for data is cancelled, so that the handle takes the next statement.
    void SendPushedParamData(PushedParamData& pushed);

    /// The stored single-set buffer of an input/output parameter, or null.
    const InputBuffer* FindInput(std::uint16_t parameter) const;
    /// Whether the parameter was bound for data at execution (its output is not collected).
    bool IsPushed(std::uint16_t parameter) const { return pushed_parameters_.contains(parameter); }

    bool HasArrays() const { return !statuses_.empty(); }
    /// One ODBC parameter status per set, filled by the driver (array executions only).
    const std::vector<SQLUSMALLINT>& GetStatuses() const { return statuses_; }
    /// The sets the driver processed (array executions only).
    SQLULEN GetProcessed() const { return processed_; }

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
        std::vector<std::byte> values;
        std::vector<SQLLEN> lengths;
        std::size_t element_size = 0;
        /// The elements are text that the converter of the pair re-encodes.
        bool transcodes = false;
        // A character or binary parameter's values as received, one after the other, until the elements
        // are sized; the offset of each set's value (its length is in lengths).
        std::vector<std::byte> received;
        std::vector<std::size_t> offsets;
        bool sized_by_values = false;
    };

    /// Sizes the elements of the character and binary arrays by their longest value and moves the
    /// received values into them; throws "BvnParamArrayTooLarge" beyond the room the values allow.
    void FillSizedByValues(std::uint32_t count);
    /// The parameter and the set that a data-at-execution token stands for; false when it is none of ours.
    bool FindDataAtExecution(SQLPOINTER token, std::uint16_t& parameter, std::uint16_t& set_number);
    void LogEntry(const char* method) const;

    ODBCStmtContext& statement_;
    Support::ILogger* logger_;
    std::map<std::uint16_t, InputBuffer> single_;
    std::set<std::uint16_t> pushed_parameters_;
    std::map<std::uint16_t, ParameterArray> arrays_;
    // The sets of each array parameter whose data comes at execution and has not been asked for yet.
    std::map<std::uint16_t, std::set<std::uint32_t>> pending_;
    std::vector<SQLUSMALLINT> statuses_;
    // Written by the driver through SQL_ATTR_PARAMS_PROCESSED_PTR, which points at an SQLULEN.
    SQLULEN processed_ = 0;
    bool bound_ = false;
};

}  // namespace Tavrin::Brovane
