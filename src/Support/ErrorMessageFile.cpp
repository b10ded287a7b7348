#include "Support/ErrorMessageFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include <expat.h>

#include "Platform/SystemError.h"
#include "Support/NumberConverter.h"
#include "Support/TavrinSettingReader.h"

namespace Tavrin::Support {

namespace {

constexpr std::size_t kBlockSize = 8192;

struct ParserFree {
    void operator()(XML_Parser parser) const noexcept { XML_ParserFree(parser); }
};
using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree>;

// Where and why the parser stopped on a text that does not parse (line and column from 1).
struct XmlStop {
    std::string reason;
    unsigned long line = 0;
    unsigned long column = 0;
};

// Feeds the stream to the parser a block at a time, up to its end or until finished() says the caller has
// what it wanted; how it stopped when the text does not parse (also when a handler stopped the parser).
// read_failed is set when the stream could not be read to its end.
std::optional<XmlStop> ParseStream(XML_Parser parser, std::FILE* stream,
                                   const std::function<bool()>& finished, bool& read_failed) {
    char block[kBlockSize];
    for (;;) {
        const std::size_t n = std::fread(block, 1, sizeof block, stream);
        const bool final = n < sizeof block;
        if (final && std::ferror(stream) != 0) {
            read_failed = true;
            return std::nullopt;
        }
        if (XML_Parse(parser, block, static_cast<int>(n), final ? XML_TRUE : XML_FALSE) == XML_STATUS_ERROR) {
            // Columns count from 0 in the parser, from 1 in an editor.
            return XmlStop{XML_ErrorString(XML_GetErrorCode(parser)), XML_GetCurrentLineNumber(parser),
                           XML_GetCurrentColumnNumber(parser) + 1};
        }
        if (final || finished()) {
            return std::nullopt;
        }
    }
}

// The state of one scan, shared with the parser's callbacks. Texts are UTF-8, as expat hands them over.
struct ErrorMessageParseState {
    XML_Parser parser = nullptr;
    bool package_matched = false;
    int depth_in_package = 0;  // elements open inside the matched package
    bool found = false;
    bool done = false;
    bool failed = false;  // a callback could not go on; failure_text says why
    std::string wanted_key;
    std::string default_component;
    std::string text;
    std::string failure_text;
    ComponentId wanted_component = 0;
    std::int32_t native_error = -1;
    std::int16_t parameter_count = 0;
    bool add_component_prefix = true;
};

const char* Attribute(const XML_Char** attributes, const char* name) {
    for (const XML_Char** a = attributes; a != nullptr && *a != nullptr; a += 2) {
        if (std::strcmp(a[0], name) == 0) {
            return a[1];
        }
    }
    return nullptr;
}

void StartFoundError(ErrorMessageParseState& state, const XML_Char** attributes) {
    if (state.add_component_prefix) {
        const char* component = Attribute(attributes, "Component");
        const std::string name = component != nullptr ? component : state.default_component;
        if (!name.empty()) {
            state.text += "[" + name + "] ";
        }
    }
    if (const char* params = Attribute(attributes, "Params")) {
        try {
            state.parameter_count = NumberConverter::ConvertCharBufferToInt16(params, kNullTerminated, true);
        } catch (...) {
            // The count is informational only; a bad one does not spoil the message.
        }
    }
    const char* native = Attribute(attributes, "NativeErrorCode");
    const auto code = native != nullptr ? NumberConverter::TryConvertStringToInt32(native) : std::nullopt;
    if (!code) {
        state.failed = true;
        state.failure_text = "[LUMO] The error message " + state.wanted_key +
                             " has no valid NativeErrorCode at line " +
                             std::to_string(XML_GetCurrentLineNumber(state.parser));
        return;
    }
    state.native_error = *code;
    state.text += "(" + std::string(native) + ") ";
}

void OnStartElement(void* user_data, const XML_Char* name, const XML_Char** attributes) {
    auto& state = *static_cast<ErrorMessageParseState*>(user_data);
    if (state.done || state.failed) {
        return;
    }
    // An exception must never unwind through expat's C frames: it is caught here and stops the parser.
    try {
        if (!state.package_matched) {
            if (std::strcmp(name, "Package") == 0) {
                const char* component = Attribute(attributes, "DefaultComponent");
                state.default_component = component != nullptr ? component : "";
                const char* id = Attribute(attributes, "ID");
                const auto number = id != nullptr ? NumberConverter::TryConvertStringToInt32(id) : std::nullopt;
                state.package_matched = number && *number == state.wanted_component;
                state.depth_in_package = 0;
            }
            return;
        }
        ++state.depth_in_package;
        if (std::strcmp(name, "Error") != 0) {
            return;
        }
        const char* key = Attribute(attributes, "Key");
        if (key == nullptr || state.wanted_key != key) {
            return;
        }
        state.found = true;
        StartFoundError(state, attributes);
    } catch (...) {
        state.failed = true;
        state.failure_text = "[LUMO]: Error message not found: " + state.wanted_key;
    }
    if (state.failed) {
        XML_StopParser(state.parser, XML_FALSE);
    }
}

void OnEndElement(void* user_data, const XML_Char*) {
    auto& state = *static_cast<ErrorMessageParseState*>(user_data);
    if (state.done || state.failed) {
        return;
    }
    if (state.found) {
        // The text ends at the first end tag after the "Error" start; nothing more is needed.
        state.done = true;
        XML_StopParser(state.parser, XML_FALSE);
        return;
    }
    // The matched package ends with its own end tag, so a key of a later package never passes as the
    // wanted component's.
    if (state.package_matched && state.depth_in_package-- == 0) {
        state.package_matched = false;
    }
}

void OnCharacterData(void* user_data, const XML_Char* data, int length) {
    auto& state = *static_cast<ErrorMessageParseState*>(user_data);
    if (!state.found || state.done || state.failed || length <= 0) {
        return;
    }
    try {
        state.text.append(data, static_cast<std::size_t>(length));
    } catch (...) {
        state.failed = true;
        state.failure_text = "[LUMO]: Error message not found: " + state.wanted_key;
        XML_StopParser(state.parser, XML_FALSE);
    }
}

std::string ErrnoText(int error_number) {
    return Platform::KnownErrorText(error_number).value_or("error " + std::to_string(error_number));
}

tavrin_wstring FromUtf8(const std::string& text) {
    return tavrin_wstring(text.data(), static_cast<TextLength>(text.size()), kEncodingUtf8);
}

}  // namespace

ErrorMessageFile::ErrorMessageFile(std::string base_name, std::string locale, bool add_component_prefix)
    : base_name_(std::move(base_name)),
      locale_(std::move(locale)),
      add_component_prefix_(add_component_prefix) {}

ErrorMessageFile::~ErrorMessageFile() = default;

bool ErrorMessageFile::IsPlainLocaleName(const std::string& locale) {
    return !locale.empty() && locale.size() <= 32 && std::all_of(locale.begin(), locale.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

std::optional<std::string> ErrorMessageFile::FindXmlError(const std::string& path) {
    const std::unique_ptr<std::FILE, StreamClose> stream(std::fopen(path.c_str(), "re"));
    if (!stream) {
        return "cannot be read: " + ErrnoText(errno);
    }
    ParserPtr parser(XML_ParserCreate(nullptr));
    if (!parser) {
        return std::string("cannot be read: no XML parser could be made");
    }
    bool read_failed = false;
    const std::optional<XmlStop> stop = ParseStream(
        parser.get(), stream.get(), [] { return false; }, read_failed);
    if (read_failed) {
        return "cannot be read: " + ErrnoText(errno);
    }
    if (!stop) {
        return std::nullopt;
    }
    return stop->reason + " at line " + std::to_string(stop->line) + ", column " +
           std::to_string(stop->column);
}

bool ErrorMessageFile::GetMessage(const std::string& locale, const tavrin_wstring& key, ComponentId component,
                                  tavrin_wstring& text, std::int32_t& native_error) {
    if (!stream_) {
        const std::string dir = TavrinSettingReader::GetErrorMessagesPath();
        path_ = dir + locale + "/" + base_name_ + ".xml";
        if (IsPlainLocaleName(locale)) {
            stream_.reset(std::fopen(path_.c_str(), "re"));
            if (!stream_) {
                stream_.reset(std::fopen((dir + base_name_ + "_" + locale + ".xml").c_str(), "re"));
            }
        }
        if (!stream_) {
            text = FromUtf8("[LUMO] The error message " + key.GetAsUTF8() + " could not be found in the " +
                            locale + " locale. Check that " + path_ + " exists.");
            native_error = -1;
            return false;
        }
    }
    Scan(key, component, text, native_error);
    return true;
}

void ErrorMessageFile::Scan(const tavrin_wstring& key, ComponentId component, tavrin_wstring& text,
                            std::int32_t& native_error) {
    ErrorMessageParseState state;
    state.wanted_key = key.GetAsUTF8();
    state.wanted_component = component;
    state.add_component_prefix = add_component_prefix_;
    const std::string not_found = "[LUMO]: Error message not found: " + state.wanted_key;

    ParserPtr parser(XML_ParserCreate(nullptr));
    if (!parser) {
        text = FromUtf8(not_found);
        native_error = -1;
        return;
    }
    state.parser = parser.get();
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), OnStartElement, OnEndElement);
    XML_SetCharacterDataHandler(parser.get(), OnCharacterData);

    std::rewind(stream_.get());
    bool read_failed = false;
    const std::optional<XmlStop> stop = ParseStream(
        parser.get(), stream_.get(), [&state] { return state.done; }, read_failed);
    std::optional<std::string> xml_error;
    if (stop && !state.done && !state.failed) {
        xml_error = stop->reason + " at line " + std::to_string(stop->line);
    }

    if (state.done) {
        text = FromUtf8(state.text);
        native_error = state.native_error;
    } else if (state.failed) {
        text = FromUtf8(state.failure_text);
        native_error = -1;
    } else if (xml_error && state.found) {
        // The message began but the file broke inside it: report the parser's error, as a miss.
        text = FromUtf8(*xml_error);
        native_error = -1;
    } else {
        text = FromUtf8(not_found);
        native_error = -1;
    }
}

}  // namespace Tavrin::Support
