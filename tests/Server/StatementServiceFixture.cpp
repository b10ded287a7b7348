#include "StatementServiceFixture.h"

namespace Tavrin::Server::Testing {

std::string DecimalValue(std::string text) {
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        text.erase(0, 1);
    }
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    text.erase(0, std::min(text.find_first_not_of('0'), text.size()));
    if (text.empty() || text[0] == '.') {
        text.insert(0, "0");
    }
    return (negative && text != "0" ? "-" : "") + text;
}

std::string Texts(const Protocol::StringList& texts) {
    std::string out;
    for (const auto& text : texts) {
        out += (out.empty() ? "" : "|") + text.GetAsUTF8();
    }
    return out;
}

}  // namespace Tavrin::Server::Testing
