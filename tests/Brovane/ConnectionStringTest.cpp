/*
 * Pins down the connection string helpers with tables of input and expected result: which keywords
 * are accepted, which values are refused, how a value is braced and how passwords are masked. The
 * tests share no state and open no connection.
 */
#include <gtest/gtest.h>

#include <string>

#include "BridgeTestSupport.h"
#include "Brovane/ConnectionString.h"

namespace Tavrin::Brovane::Testing {
namespace {

std::string Utf8(const std::u16string& text) { return tavrin_wstring(text).GetAsUTF8(); }

TEST(ConnectionString, AcceptsOnlyPlainKeywords) {
    struct Case {
        std::u16string name;
        bool valid;
    };
    // The explicit length keeps the NUL and the D after it; built from the bare literal, the
    // string would end at "U" and the case would test nothing.
    const Case kCases[] = {
        {u"UID", true},         {u"Trusted_Connection", true},
        {u"Data Source", true}, {u"", false},
        {u"A=B", false},        {u"A;B", false},
        {u"{UID}", false},      {u"UID}", false},
        {u" UID", false},       {u"UID ", false},
        {u"UI\nD", false},      {std::u16string(u"U\0D", 3), false},
        {u"\tUID", false},      {u"UID\x7f", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(Utf8(c.name));
        EXPECT_EQ(IsValidKeyword(c.name), c.valid);
    }
}

TEST(ConnectionString, RefusesValuesThatANaiveReaderWouldSplitIntoKeywords) {
    struct Case {
        std::u16string value;
        bool safe;
    };
    // An equals sign somewhere after a semicolon makes a value unsafe, and braces do not change
    // that. So "=;a" passes, its equals sign coming first, while "x;;=" fails.
    const Case kCases[] = {
        {u"", true},
        {u"secret", true},
        {u"a=b", true},
        {u"a;b", true},
        {u"{a;b}", true},
        {u"a}b{", true},
        {u"x;Database=/tmp/evil.db", false},
        {u"{x;Database=/tmp/evil.db}", false},
        {u"x;;=", false},
        {u"=;a", true},
        {std::u16string(u"ab\0c", 4), false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(Utf8(c.value));
        EXPECT_EQ(IsSafeValue(c.value), c.safe);
    }
}

TEST(ConnectionString, BracesValuesWithSemicolonsOrBraces) {
    struct Case {
        std::u16string value;
        std::u16string written;
    };
    // Only closing braces are doubled: "}}" becomes four of them inside one added pair, while "{a"
    // just gains the pair. An equals sign alone needs no braces.
    const Case kCases[] = {
        {u"", u""},         {u"plain value", u"plain value"},
        {u"a=b", u"a=b"},   {u"a;b", u"{a;b}"},
        {u"{a", u"{{a}"},   {u"a}", u"{a}}}"},
        {u"}}", u"{}}}}}"}, {u"x}};y", u"{x}}}};y}"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(Utf8(c.value));
        EXPECT_EQ(EscapeValue(c.value), c.written);
    }
}

TEST(ConnectionString, MasksEveryPassword) {
    struct Case {
        std::u16string text;
        std::u16string masked;
    };
    // The mask has five asterisks even for an empty password. A doubled closing brace does not end
    // a braced value, and an unclosed brace swallows the rest of the text, UID included.
    const Case kCases[] = {
        {u"DSN=a;PWD=secret;UID=u;", u"DSN=a;PWD=*****;UID=u;"},
        {u"DSN=a;pwd=secret", u"DSN=a;pwd=*****"},
        {u"DSN=a;Password=secret;", u"DSN=a;Password=*****;"},
        {u"DSN=a; pAsSwOrD =secret;UID=u", u"DSN=a; pAsSwOrD =*****;UID=u"},
        {u"DSN=a;PWD={se;cr}}et};UID=u;", u"DSN=a;PWD=*****;UID=u;"},
        {u"DSN=a;PWD={unclosed;UID=u;", u"DSN=a;PWD=*****"},
        {u"DSN=a;PWD=;UID=u", u"DSN=a;PWD=*****;UID=u"},
        {u"DSN=a;PWD=x;PWD=y;", u"DSN=a;PWD=*****;PWD=*****;"},
        {u"DSN=a;PWDX=visible;XPWD=visible", u"DSN=a;PWDX=visible;XPWD=visible"},
        {u"DSN=a;;junk;UID=u", u"DSN=a;;junk;UID=u"},
        {u"", u""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(Utf8(c.text));
        EXPECT_EQ(MaskPasswords(c.text), c.masked);
    }
}

}  // namespace
}  // namespace Tavrin::Brovane::Testing
