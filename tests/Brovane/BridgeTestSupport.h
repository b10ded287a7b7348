/*
 * Gives the bridge tests a listener that records posts, a way to turn a thrown ErrorException into
 * comparable values, and scope objects that swap process-wide settings. The listener reduces its
 * many overloads to one list of Posted entries, which tests read directly or filtered by kind. The
 * scope objects save the old encoding or function table when constructed and put it back when
 * destroyed, so they must be nested, not interleaved. An OdbcTestEnvironment has to exist before
 * wide text is converted.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Brovane/ODBCEnvironment.h"
#include "Brovane/OdbcFunctions.h"
#include "Support/EncodingRegistry.h"
#include "Support/ErrorException.h"
#include "Support/IWarningListener.h"
#include "Support/Platform.h"
#include "Support/tavrin_wstring.h"
#include "TestSupport/Latin1Text.h"

namespace Tavrin::Brovane::Testing {

using Support::DiagState;
using Support::tavrin_wstring;

/// Keeps what the bridge posts: kind, diagnostic state (-1 for the SQLSTATE forms), native error and
/// text (the key for the keyed forms), in posting order.
class RecordingListener final : public Support::IWarningListener {
public:
    // The PostError overloads record kError; the PostWarning and PostPreformattedWarning overloads
    // record kWarning.
    enum class Kind { kError, kWarning };
    struct Posted {
        Kind kind;
        DiagState state;
        std::int32_t native_error;
        std::string text;
        // The message parameters of the keyed forms that carry them.
        std::vector<std::string> parameters = {};
        // The SQLSTATE that a posted exception carries next to its state.
        std::string sql_state = {};
    };
    // Grows until a test clears it, so a test that checks several steps empties it between them.
    std::vector<Posted> posted;

    std::vector<Posted> Errors() const { return Only(Kind::kError); }
    std::vector<Posted> Warnings() const { return Only(Kind::kWarning); }

    // The locale is fixed: SetLocale is ignored, so code under test cannot change what later calls
    // see.
    std::string GetLocale() override { return "en-US"; }
    void SetLocale(const std::string&) override {}
    // An error is recorded under the exception's own state, whereas the warning form with a
    // DiagState records the state the caller passes.
    void PostError(const Support::ErrorException& e) override { AddException(Kind::kError, e, e.GetDiagState()); }
    void PostError(Support::SqlState, Support::ComponentId, const tavrin_wstring& key, std::int32_t,
                   std::int32_t) override {
        Add(Kind::kError, -1, 0, key);
    }
    // The SQLSTATE forms drop their parameters as well as the state; a test that needs either has
    // to look at a DiagState post.
    void PostError(Support::SqlState, Support::ComponentId, const tavrin_wstring& key,
                   const Support::MessageParameters&, std::int32_t, std::int32_t) override {
        Add(Kind::kError, -1, 0, key);
    }
    void PostError(DiagState state, Support::ComponentId, const tavrin_wstring& key, std::int32_t,
                   std::int32_t) override {
        Add(Kind::kError, state, 0, key);
    }
    void PostError(DiagState state, Support::ComponentId, const tavrin_wstring& key,
                   const Support::MessageParameters& parameters, std::int32_t, std::int32_t) override {
        Add(Kind::kError, state, 0, key, parameters);
    }
    // In the preformatted forms the text is the finished message rather than a key, and the native
    // error is kept.
    void PostError(bool, Support::SqlState, std::int32_t native, const tavrin_wstring& text, std::int32_t,
                   std::int32_t) override {
        Add(Kind::kError, -1, native, text);
    }
    void PostError(bool, DiagState state, std::int32_t native, const tavrin_wstring& text, std::int32_t,
                   std::int32_t) override {
        Add(Kind::kError, state, native, text);
    }
    void PostPreformattedWarning(Support::SqlState, std::int32_t native, const tavrin_wstring& text,
                                 std::int32_t, std::int32_t) override {
        Add(Kind::kWarning, -1, native, text);
    }
    void PostPreformattedWarning(DiagState state, std::int32_t native, const tavrin_wstring& text,
                                 std::int32_t, std::int32_t) override {
        Add(Kind::kWarning, state, native, text);
    }
    // This form bypasses AddException, so the entry has an empty sql_state and native error 0 even
    // when the exception is preformatted.
    void PostWarning(const Support::ErrorException& e, Support::SqlState) override {
        Add(Kind::kWarning, -1, 0, e.GetMessageKey());
    }
    void PostWarning(const Support::ErrorException& e, DiagState state) override {
        AddException(Kind::kWarning, e, state);
    }
    void PostWarning(Support::SqlState, Support::ComponentId, const tavrin_wstring& key,
                     const Support::MessageParameters&, std::int32_t, std::int32_t) override {
        Add(Kind::kWarning, -1, 0, key);
    }
    void PostWarning(DiagState state, Support::ComponentId, const tavrin_wstring& key,
                     const Support::MessageParameters& parameters, std::int32_t, std::int32_t) override {
        Add(Kind::kWarning, state, 0, key, parameters);
    }
    void PostWarning(Support::SqlState, Support::ComponentId, const tavrin_wstring& key, std::int32_t,
                     std::int32_t) override {
        Add(Kind::kWarning, -1, 0, key);
    }
    void PostWarning(DiagState state, Support::ComponentId, const tavrin_wstring& key, std::int32_t,
                     std::int32_t) override {
        Add(Kind::kWarning, state, 0, key);
    }

private:
    void AddException(Kind kind, const Support::ErrorException& e, DiagState state) {
        Support::ErrorException copy(e);
        // A native code is asked for just when the exception is preformatted; a keyed one is
        // recorded with 0.
        Add(kind, state, e.IsPreformatted() ? copy.GetNativeErrorCode(nullptr, "en-US") : 0, e.GetMessageKey());
        // Completes the entry that Add has just appended, so nothing may be posted between the two
        // steps.
        posted.back().sql_state = std::string(e.GetSqlState().Text());
    }
    void Add(Kind kind, DiagState state, std::int32_t native, const tavrin_wstring& text,
             const Support::MessageParameters& parameters = {}) {
        // The reference stays valid through the loop because only the entry's own parameter list
        // grows, not posted.
        Posted& added = posted.emplace_back(Posted{kind, state, native, text.GetAsUTF8()});
        for (const tavrin_wstring& parameter : parameters) {
            added.parameters.push_back(parameter.GetAsUTF8());
        }
    }
    // Returns copies in posting order, so the result stays usable after posted is cleared.
    std::vector<Posted> Only(Kind kind) const {
        std::vector<Posted> out;
        for (const Posted& p : posted) {
            if (p.kind == kind) {
                out.push_back(p);
            }
        }
        return out;
    }
};

/// What an ErrorException raised by an action carried; has_error false when nothing was raised.
struct Raised {
    bool has_error = false;
    DiagState state = 0;
    Support::ComponentId component = 0;
    bool preformatted = false;
    std::int32_t native_error = 0;
    std::string text;  // the key, or the text of a preformatted exception
};

// Handles ErrorException and what derives from it; another exception type passes through and fails
// the test. Without a throw the result keeps its defaults, so state 0 means something only when
// has_error is true.
inline Raised Catch(const std::function<void()>& action) {
    Raised raised;
    try {
        action();
    } catch (Support::ErrorException& e) {
        raised.has_error = true;
        raised.state = e.GetDiagState();
        raised.component = e.GetComponentId();
        raised.preformatted = e.IsPreformatted();
        raised.native_error = e.IsPreformatted() ? e.GetNativeErrorCode(nullptr, "en-US") : 0;
        raised.text = e.GetMessageKey().GetAsUTF8();
    }
    return raised;
}

using ::Tavrin::Testing::ToLatin1;

/// Narrow SQL text kept in another encoding than the driver's narrow text (UTF-8, the application
/// encoding) for the life of the object.
class NarrowSqlTextIn {
public:
    // The current encoding is saved in the initialiser list, before the body replaces it; the
    // setting is static and so affects all narrow SQL text in the process.
    explicit NarrowSqlTextIn(const std::string& encoding) : saved_(tavrin_wstring::GetSqlCharEncoding()) {
        tavrin_wstring::SetSqlCharEncoding(Support::EncodingRegistry::GetEncodingFromName(encoding));
    }
    ~NarrowSqlTextIn() { tavrin_wstring::SetSqlCharEncoding(saved_); }
    NarrowSqlTextIn(const NarrowSqlTextIn&) = delete;
    NarrowSqlTextIn& operator=(const NarrowSqlTextIn&) = delete;

private:
    Support::EncodingId saved_;
};

/// What every bridge test needs: the Platform (wide text converts through it), unixODBC's driver-manager
/// encoding, wide SQL text in that encoding as the server sets it, and the process's ODBC environment
/// handle.
class OdbcTestEnvironment {
public:
    // Members are initialised in declaration order: both encodings are saved, then the Platform is
    // created, and only then does this body run. The Platform is destroyed after the destructor
    // body, so it still exists while the encodings are put back.
    OdbcTestEnvironment()
        : saved_encoding_(tavrin_wstring::GetDriverManagerEncoding()),
          saved_data_encoding_(tavrin_wstring::GetDataCharEncoding()) {
        tavrin_wstring::SetDriverManagerEncoding(Support::kEncodingUtf16Le);
        tavrin_wstring::SetDataCharEncoding(Support::kEncodingUtf16Le);
        // The destructor does not undo this step; it restores the two encodings alone.
        InitializeODBCEnvironment(nullptr);
    }
    ~OdbcTestEnvironment() {
        tavrin_wstring::SetDriverManagerEncoding(saved_encoding_);
        tavrin_wstring::SetDataCharEncoding(saved_data_encoding_);
    }

private:
    Support::EncodingId saved_encoding_;
    Support::EncodingId saved_data_encoding_;
    Support::Platform platform_{false};
};

/// Installs a table of ODBC functions for the scope.
class ScopedOdbcFunctions {
public:
    // The table is handed over by address, so it must outlive this object. A temporary would bind
    // to the reference and then dangle, which is why the tests pass function-local statics.
    explicit ScopedOdbcFunctions(const OdbcFunctions& table) : previous_(SetOdbcFunctions(&table)) {}
    ~ScopedOdbcFunctions() { SetOdbcFunctions(previous_); }
    ScopedOdbcFunctions(const ScopedOdbcFunctions&) = delete;
    ScopedOdbcFunctions& operator=(const ScopedOdbcFunctions&) = delete;

private:
    const OdbcFunctions* previous_;
};

// The size passed is a count of UTF-8 bytes, not characters: a two-byte letter such as U+00E9
// gives size 2 and one UTF-16 unit.
inline std::u16string U16(const std::string& utf8) {
    return tavrin_wstring(utf8.data(), static_cast<Support::TextLength>(utf8.size()), Support::kEncodingUtf8)
        .GetAsStdWString();
}

}  // namespace Tavrin::Brovane::Testing
