#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/ErrorException.h"
#include "Support/Platform.h"
#include "Support/TextDecoderPool.h"

namespace Tavrin::Support {
namespace {

// Decodes the bytes whole with the lease; the units, or the key of the error that refused them.
std::u16string Decode(TextDecoderPool::Lease& decoder, const std::string& bytes) {
    std::u16string units(bytes.size() + 1, u'\0');
    const char* source = bytes.data();
    char16_t* target = units.data();
    try {
        EXPECT_TRUE(
            decoder.Decode(source, bytes.data() + bytes.size(), target, units.data() + units.size(), true));
    } catch (const ErrorException& error) {
        return u"error " + error.GetMessageKey().GetAsStdWString();
    }
    units.resize(static_cast<std::size_t>(target - units.data()));
    return units;
}

class TextDecoderPoolTest : public ::testing::Test {
protected:
    Platform platform_{false};
    TextDecoderPool& pool_ = platform_.GetTextDecoders();
};

// A decoder goes back to the pool when its lease ends and is lent again for its encoding only; of the
// decoders given back at once, kMaxIdle are kept and the rest closed.
TEST_F(TextDecoderPoolTest, KeepsAtMostItsBoundOfIdleDecoders) {
    {
        TextDecoderPool::Lease utf8 = pool_.Acquire(kEncodingUtf8);
        EXPECT_EQ(Decode(utf8,
                         "gr\xC3\xB6\xC3\x9F"
                         "e"),
                  u"gr\u00F6\u00DFe");
    }
    EXPECT_EQ(pool_.GetIdleCount(), 1u);
    {
        // Latin-1 gets a decoder of its own; the UTF-8 one stays idle.
        TextDecoderPool::Lease latin1 = pool_.Acquire(kEncodingLatin1);
        EXPECT_EQ(Decode(latin1,
                         "gr\xF6\xDF"
                         "e"),
                  u"gr\u00F6\u00DFe");
        EXPECT_EQ(pool_.GetIdleCount(), 1u);
    }
    EXPECT_EQ(pool_.GetIdleCount(), 2u);
    for (const std::size_t held : {TextDecoderPool::kMaxIdle, TextDecoderPool::kMaxIdle + 1}) {
        SCOPED_TRACE(held);
        {
            std::vector<TextDecoderPool::Lease> leases;
            for (std::size_t i = 0; i < held; ++i) {
                leases.push_back(pool_.Acquire(kEncodingUtf16Be));
            }
        }
        EXPECT_EQ(pool_.GetIdleCount(), TextDecoderPool::kMaxIdle);
    }
}

// A decoder that refused text is closed rather than lent again; one whose text was left unfinished is lent
// again in its initial state.
TEST_F(TextDecoderPoolTest, LendsOnlyDecodersInTheirInitialState) {
    {
        TextDecoderPool::Lease decoder = pool_.Acquire(kEncodingUtf8);
        EXPECT_EQ(Decode(decoder, "a\xE2\x82"), u"error ICUConvErr");
    }
    EXPECT_EQ(pool_.GetIdleCount(), 0u);
    {
        TextDecoderPool::Lease decoder = pool_.Acquire(kEncodingUtf8);
        const std::string bytes = "b\xE2\x82";
        const char* source = bytes.data();
        char16_t units[8];
        char16_t* target = units;
        EXPECT_TRUE(decoder.Decode(source, bytes.data() + bytes.size(), target, units + 8, false));
        EXPECT_EQ(target - units, 1);
    }
    EXPECT_EQ(pool_.GetIdleCount(), 1u);
    TextDecoderPool::Lease decoder = pool_.Acquire(kEncodingUtf8);
    EXPECT_EQ(Decode(decoder, "\xAC"), u"error ICUConvErr");
}

// A target that is full says so; the decoding goes on where it stopped once there is room.
TEST_F(TextDecoderPoolTest, ATargetThatIsFullIsReportedAndTheRestFollows) {
    TextDecoderPool::Lease decoder = pool_.Acquire(kEncodingUtf8);
    const std::string bytes = "abcdef";
    const char* source = bytes.data();
    char16_t units[6];
    char16_t* target = units;
    EXPECT_FALSE(decoder.Decode(source, bytes.data() + bytes.size(), target, units + 4, true));
    EXPECT_EQ(target - units, 4);
    EXPECT_TRUE(decoder.Decode(source, bytes.data() + bytes.size(), target, units + 6, true));
    EXPECT_EQ(std::u16string(units, 6), u"abcdef");
}

// HZ text whose last escape or character is cut short is refused as unfinished, as in any other encoding;
// whole text decodes, also when it arrives in parts that split an escape or a character.
TEST_F(TextDecoderPoolTest, HzTextCutShortIsRefused) {
    struct Case {
        std::string bytes;
        std::u16string decoded;
    };
    const std::vector<Case> cases{
        {"~{<", u"error ICUConvErr"},
        {"~", u"error ICUConvErr"},
        {"a~", u"error ICUConvErr"},
        {"~{<=<", u"error ICUConvErr"},
        {"~{<=~", u"error ICUConvErr"},
        {"~{<=~}", u"\u5180"},
        {"a~~b", u"a~b"},
        {"a~\nb", u"ab"},
        {"~{<=~}x~{<<~}", u"\u5180x\u6280"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        TextDecoderPool::Lease decoder = pool_.Acquire(kEncodingHz);
        EXPECT_EQ(Decode(decoder, c.bytes), c.decoded);
    }
    for (std::size_t split = 0; split <= 6; ++split) {
        SCOPED_TRACE(split);
        const std::string bytes = "~{<=~}";
        TextDecoderPool::Lease decoder = pool_.Acquire(kEncodingHz);
        const char* source = bytes.data();
        char16_t units[4];
        char16_t* target = units;
        EXPECT_TRUE(decoder.Decode(source, bytes.data() + split, target, units + 4, false));
        EXPECT_TRUE(decoder.Decode(source, bytes.data() + bytes.size(), target, units + 4, true));
        EXPECT_EQ(std::u16string(units, static_cast<std::size_t>(target - units)), u"\u5180");
    }
}

}  // namespace
}  // namespace Tavrin::Support
