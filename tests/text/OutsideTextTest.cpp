/*
 * Tests for OutsideText, the checks that bytes and text from outside (saved state, host blobs,
 * files) must pass before a parser or number conversion sees them. Each test walks a table of
 * named cases under SCOPED_TRACE, so a failure names its case. The UTF-8 test holds isValidUtf8
 * and strict to the same verdict and requires lenient to always give well-formed text. The
 * document, saved-state and blob tests expect a refusal (null or false) rather than a partial
 * result, and the document test also bounds each parse's time.
 */
#include "text/OutsideText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace kt
{
namespace
{
using Bytes = std::string;

// A state blob as the framework's plug-in wrapper writes it: magic, length, text, a zero.
Bytes stateBlob(const Bytes& text, uint32_t claimedLength)
{
    Bytes b;
    // Writes a 32-bit value least significant byte first, so a length of 5 becomes the bytes 05 00
    // 00 00.
    auto put = [&b](uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b += (char) (v >> (8 * i));
    };
    // The magic word goes first, in the same byte order; one case swaps these four bytes for
    // others to check that they are refused.
    put(0x21324356);
    // The claimed length is written as given, so a case can announce more or fewer bytes than the
    // text really has.
    put(claimedLength);
    b += text;
    // A truthful claim is text.size(), which does not count this closing zero.
    b += '\0';
    return b;
}
} // namespace

TEST(OutsideText, Utf8IsCheckedStrictly)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        bool valid;
    };
    // Each case sets one verdict that both isValidUtf8 and strict must give; the invalid ones
    // cover overlong forms, a surrogate, code points above the top, stray continuation bytes and
    // sequences cut short.
    const Case cases[] = {
        { "plain text", "Band Room", true },
        { "two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb8", true },
        { "the highest code point", "\xf4\x8f\xbf\xbf", true },
        { "an overlong pair (C1 B5)", "EN-\xc1\xb5", false },
        { "an overlong three-byte form", "\xe0\x80\xaf", false },
        { "a surrogate", "\xed\xa0\x80", false },
        { "above U+10FFFF", "\xf4\x90\x80\x80", false },
        { "a lead byte beyond F4", "\xf5\x80\x80\x80", false },
        { "a lone continuation byte", "a\x80z", false },
        { "a sequence cut off at the end", "abc\xe2\x82", false },
        { "a lead byte announcing more than is left", "\xfd\xca", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OutsideText::isValidUtf8(c.bytes.data(), c.bytes.size()), c.valid);
        EXPECT_EQ(OutsideText::strict(c.bytes.data(), c.bytes.size()).has_value(), c.valid);
        // the lenient reading is always well-formed, and keeps valid text as it is
        const auto shown = OutsideText::lenient(c.bytes.data(), c.bytes.size());
        const Bytes shownBytes = shown.toStdString();
        EXPECT_TRUE(OutsideText::isValidUtf8(shownBytes.data(), shownBytes.size()));
        if (c.valid)
        {
            EXPECT_EQ(shownBytes, c.bytes);
        }
        EXPECT_GE(shown.substring(1).length(), 0); // string operations on it are sound
    }
    // Only the one bad byte is replaced, by a three-byte sequence, and the letters on either side
    // are kept.
    EXPECT_EQ(OutsideText::lenient("a\x80z", 3), juce::String::fromUTF8("a\xef\xbf\xbdz"));
    // Seven bytes are the three of the mark and the four letters.
    EXPECT_EQ(*OutsideText::strict("\xef\xbb\xbfText", 7), "Text") << "a byte-order mark is dropped";
    EXPECT_EQ(*OutsideText::strict("\xef\xbb\xbf", 3), "") << "a byte-order mark and nothing else";
}

// Documents the framework's parser must never see, beside ones it reads as before.
TEST(OutsideText, DocumentsAreCheckedBeforeTheyAreParsed)
{
    // 100000 opening and as many closing tags: well-formed, but far too deep, so parseDocument
    // must refuse it rather than recurse through it.
    const Bytes deep = []
    {
        Bytes d;
        for (int i = 0; i < 100000; ++i)
            d += "<a>";
        for (int i = 0; i < 100000; ++i)
            d += "</a>";
        return d;
    }();
    struct Case
    {
        const char* name;
        Bytes text;
        bool parsed;
    };
    // Refused: any processing instruction, a document type (its entities could expand), text cut
    // short, bad UTF-8, and character references that are unfinished, bare or name no allowed code
    // point.
    const Case cases[] = {
        { "a whole document", "<Root a='1'><Child/>text</Root>", true },
        { "with a declaration and a comment", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- x --><Root/>",
          true },
        { "an attribute holding > and <?", "<Root a='x>y' b=\"&lt;?\"/>", true },
        { "a processing instruction after the root element's start",
          "<EnsembloChannelStrip><?x?>b</EnsembloChannelStrip>", false },
        { "a processing instruction before the root", "<?x?><Root/>", false },
        { "a document type with entities",
          "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><r>&b;</r>",
          false },
        { "nesting 100000 deep", deep, false },
        { "cut short", "<Root><Child a='1'/>", false },
        { "invalid UTF-8 in an attribute", "<Root a='\xc1\xb5'/>", false },
        { "references", "<Root a='&amp;&lt;&#65;&#x1F3B8;'>&quot;&apos;&gt;</Root>", true },
        { "an unfinished character reference at the end", "<A>R      ]>&#x", false },
        { "a character reference without its ;", "<A>&#x41 b</A>", false },
        { "a bare ampersand", "<A>R & B</A>", false },
        { "a reference to nothing", "<A>&#0;</A>", false },
        { "a reference to a surrogate", "<A>&#xD800;</A>", false },
        { "a reference beyond Unicode", "<A>&#x110000;</A>", false },
        { "empty", "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case is timed, so a check that takes seconds over the deep or entity documents
        // fails even when its verdict is right.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(OutsideText::parseDocument(c.text.data(), c.text.size()) != nullptr, c.parsed);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

TEST(OutsideText, SavedStateSizesMustFitTheirCharacters)
{
    juce::MemoryBlock original;
    // Appends the first byte of each int in memory, giving a 300-byte block.
    for (int i = 0; i < 300; ++i)
        original.append(&i, 1);
    // JUCE's encoding starts with the byte count and a dot, the form the other cases imitate.
    const auto written = original.toBase64Encoding();

    struct Case
    {
        const char* name;
        juce::String text;
        bool decoded;
    };
    // A size must fit its characters at six bits each: "ABCDE" holds 30 bits, at most 3 whole
    // bytes, so "4." is refused, as is 466000000 for four characters.
    const Case cases[] = {
        { "as written", written, true },
        { "empty state", "0.", true },
        { "a size of -1", "-1.", false },
        { "466 MB claimed by a few characters", "466000000.ABCD", false },
        { "one byte more than the characters hold", "4.ABCDE", false },
        { "no size", ".ABCD", false },
        { "no dot", "ABCD", false },
        { "a size that is not a number", "1e3.ABCD", false },
        { "a size beyond any block", "99999999999.ABCD", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::MemoryBlock out;
        EXPECT_EQ(OutsideText::decodeSavedState(c.text, out), c.decoded);
        // Only the round trip is compared byte for byte; what a refused case leaves in out is not
        // checked.
        if (c.text == written)
        {
            EXPECT_EQ(out, original);
        }
    }
}

TEST(OutsideText, StateBlobsAreCheckedBeforeTheirXmlIsRead)
{
    const Bytes xml = "<KTState><PARAM id='threshold' value='-20'/></KTState>";
    struct Case
    {
        const char* name;
        Bytes blob;
        bool read;
    };
    // The claimed length must match the text exactly, so zero is refused as well as too much; the
    // non-UTF-8 case claims its true 16 bytes, so only its content is wrong.
    const Case cases[] = {
        { "as written", stateBlob(xml, (uint32_t) xml.size()), true },
        { "a length beyond the blob", stateBlob(xml, 466000000u), false },
        { "a length of 2^32-1", stateBlob(xml, 0xffffffffu), false },
        { "a length of zero", stateBlob(xml, 0), false },
        { "another magic number", "XXXX" + stateBlob(xml, (uint32_t) xml.size()).substr(4), false },
        { "shorter than its header", Bytes("\x56\x43\x32\x21\x05", 5), false },
        { "text that is not UTF-8", stateBlob("<KTState a='\xf5'/>", 16), false },
        { "a lead byte at the very end", stateBlob("<K/>\xe2", 5).substr(0, 13), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OutsideText::xmlFromStateBlob(c.blob.data(), c.blob.size()) != nullptr, c.read);
    }
}

} // namespace kt

namespace kt
{
// Numbers from files read exactly, without the overflow of long digit runs.
TEST(OutsideText, NumbersAreReadWithoutOverflow)
{
    struct Case
    {
        const char* text;
        std::optional<double> number;
        std::optional<int> integer;
    };
    // Leading blanks and a sign are read and trailing text ignored ("+7x" is 7); readInteger stops
    // at the 'e' of "1e9999999999", giving 1, while readNumber refuses the overflowing exponent;
    // 2147483648 is one above int's range, -2147483648 exactly its lowest value.
    const Case cases[] = {
        { "1.5", 1.5, 1 },
        { "  -100", -100.0, -100 },
        { "+7x", 7.0, 7 },
        { "abc", std::nullopt, std::nullopt },
        { "", std::nullopt, std::nullopt },
        { "1e9999999999", std::nullopt, 1 },
        { "99999999999999999999999999999", 1e29, std::nullopt },
        { "2147483648", 2147483648.0, std::nullopt },
        { "-2147483648", -2147483648.0, std::numeric_limits<int>::min() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OutsideText::readNumber(c.text), c.number);
        EXPECT_EQ(OutsideText::readInteger(c.text), c.integer);
    }
    // Written-out nan and infinity are read, although an exponent that overflows is refused above.
    EXPECT_TRUE(std::isnan(*OutsideText::readNumber("nan")));
    EXPECT_TRUE(std::isinf(*OutsideText::readNumber("-inf")));
}
} // namespace kt
