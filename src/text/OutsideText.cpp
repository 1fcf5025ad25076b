#include "text/OutsideText.h"

#include <charconv>
#include <cstring>

namespace kt::OutsideText
{
namespace
{
// The length of the well-formed UTF-8 sequence at p (with `left` bytes available), or 0.
size_t sequenceLength(const uint8_t* p, size_t left) noexcept
{
    const uint8_t b = p[0];
    if (b < 0x80)
        return 1;
    size_t length = 0;
    uint8_t low = 0x80, high = 0xbf; // the allowed range of the second byte
    if (b >= 0xc2 && b <= 0xdf)
        length = 2;
    else if (b == 0xe0)
        length = 3, low = 0xa0; // no overlong three-byte forms
    else if (b >= 0xe1 && b <= 0xec)
        length = 3;
    else if (b == 0xed)
        length = 3, high = 0x9f; // no surrogates
    else if (b >= 0xee && b <= 0xef)
        length = 3;
    else if (b == 0xf0)
        length = 4, low = 0x90; // no overlong four-byte forms
    else if (b >= 0xf1 && b <= 0xf3)
        length = 4;
    else if (b == 0xf4)
        length = 4, high = 0x8f; // nothing above U+10FFFF
    else
        return 0; // a continuation byte, an overlong lead (C0, C1) or a lead beyond F4

    if (left < length || p[1] < low || p[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if ((p[i] & 0xc0) != 0x80)
            return 0;
    return length;
}

constexpr uint8_t byteOrderMark[] = { 0xef, 0xbb, 0xbf };

bool startsWithByteOrderMark(const uint8_t* p, size_t size) noexcept
{
    return size >= 3 && std::memcmp(p, byteOrderMark, 3) == 0;
}

// The framework copies UTF-8 it is given between two pointers byte for byte.
juce::String fromCheckedUtf8(const char* p, size_t size)
{
    if (size == 0)
        return {}; // (the framework reads the first byte even of an empty range)
    return juce::String(juce::CharPointer_UTF8(p), juce::CharPointer_UTF8(p + size));
}

// The bytes of a string the framework holds: they end at the first zero.
std::pair<const char*, size_t> bytesOf(const juce::String& text)
{
    const char* raw = text.toRawUTF8();
    return { raw, std::strlen(raw) };
}

/**
    Walks the markup of a document without building anything, and says whether the framework's
    parser may be given it: at most an XML declaration at the very start, then no processing
    instruction, document type or entity declaration, element nesting at most maxDepth deep.
*/
bool markupIsSafe(const char* text, size_t size)
{
    constexpr int maxDepth = 200;
    size_t i = 0;
    auto startsWith = [&](size_t at, const char* what)
    {
        const size_t n = std::strlen(what);
        return at + n <= size && std::memcmp(text + at, what, n) == 0;
    };
    auto skipPast = [&](size_t from, const char* end)
    {
        const size_t n = std::strlen(end);
        for (size_t k = from; k + n <= size; ++k)
            if (std::memcmp(text + k, end, n) == 0)
                return k + n;
        return size;
    };

    while (i < size && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    if (startsWith(i, "<?xml") && i + 5 < size
        && (text[i + 5] == ' ' || text[i + 5] == '\t' || text[i + 5] == '\r' || text[i + 5] == '\n'))
        i = skipPast(i, "?>");

    // Anywhere after the declaration, "<?" and a "<!" that opens neither a comment nor a CDATA
    // section are refused, whatever context they seem to stand in: the framework's parser does
    // not read them the way a careful reader would, and none of our documents holds them.
    for (size_t k = i; k + 1 < size; ++k)
        if (text[k] == '<'
            && (text[k + 1] == '?'
                || (text[k + 1] == '!' && !startsWith(k, "<!--") && !startsWith(k, "<![CDATA["))))
            return false;

    // Every "&" starts a whole reference ending in ";": the framework's parser reads past the end
    // of the text after an unfinished one. Character references name a Unicode scalar value.
    for (size_t k = i; k < size; ++k)
    {
        if (text[k] != '&')
            continue;
        size_t e = k + 1;
        if (e < size && text[e] == '#')
        {
            const bool hex = e + 1 < size && (text[e + 1] == 'x' || text[e + 1] == 'X');
            e += hex ? 2 : 1;
            uint32_t code = 0;
            size_t digits = 0;
            for (; e < size && digits <= 8; ++e, ++digits)
            {
                const int v = juce::CharacterFunctions::getHexDigitValue((juce::juce_wchar)(uint8_t) text[e]);
                if (v < 0 || (!hex && v > 9))
                    break;
                code = code * (hex ? 16u : 10u) + (uint32_t) v;
            }
            if (digits == 0 || digits > 8 || e >= size || text[e] != ';' || code == 0 || code > 0x10ffff
                || (code >= 0xd800 && code <= 0xdfff))
                return false;
        }
        else
        {
            size_t letters = 0;
            for (; e < size && letters <= 10
                   && juce::CharacterFunctions::isLetterOrDigit((juce::juce_wchar)(uint8_t) text[e]);
                 ++e, ++letters)
            {
            }
            if (letters == 0 || letters > 10 || e >= size || text[e] != ';')
                return false;
        }
    }

    int depth = 0;
    while (i < size)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }
        if (startsWith(i, "<!--"))
        {
            i = skipPast(i + 4, "-->");
            continue;
        }
        if (startsWith(i, "<![CDATA["))
        {
            i = skipPast(i + 9, "]]>");
            continue;
        }
        if (startsWith(i, "<?") || startsWith(i, "<!"))
            return false; // processing instructions, document types and entities: none of ours
        if (startsWith(i, "</"))
        {
            --depth;
            i = skipPast(i + 2, ">");
            continue;
        }
        // a start tag: find its end outside quoted attribute values
        char quote = 0;
        size_t k = i + 1;
        for (; k < size; ++k)
        {
            const char c = text[k];
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                break;
        }
        const bool empty = k < size && k > i + 1 && text[k - 1] == '/';
        if (!empty && ++depth > maxDepth)
            return false;
        i = k + 1;
    }
    return true;
}
} // namespace

bool isValidUtf8(const void* data, size_t size) noexcept
{
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size;)
    {
        const size_t n = sequenceLength(p + i, size - i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::optional<juce::String> strict(const void* data, size_t size)
{
    auto* p = static_cast<const char*>(data);
    if (size == 0)
        return juce::String();
    if (startsWithByteOrderMark((const uint8_t*) p, size))
        p += 3, size -= 3;
    if (!isValidUtf8(p, size))
        return std::nullopt;
    return fromCheckedUtf8(p, size);
}

juce::String lenient(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    if (isValidUtf8(p, size))
        return fromCheckedUtf8((const char*) p, size);

    std::string repaired;
    repaired.reserve(size + 16);
    for (size_t i = 0; i < size;)
    {
        const size_t n = sequenceLength(p + i, size - i);
        if (n == 0)
        {
            repaired += "\xef\xbf\xbd"; // U+FFFD for each byte that starts no sequence
            ++i;
            continue;
        }
        repaired.append((const char*) p + i, n);
        i += n;
    }
    return fromCheckedUtf8(repaired.data(), repaired.size());
}

std::optional<juce::String> strict(const juce::String& text)
{
    const auto [p, n] = bytesOf(text);
    return strict(p, n);
}

juce::String lenient(const juce::String& text)
{
    const auto [p, n] = bytesOf(text);
    return lenient(p, n);
}

std::unique_ptr<juce::XmlElement> parseDocument(const void* data, size_t size)
{
    if (size > maxDocumentBytes)
        return nullptr;
    const auto text = strict(data, size);
    if (!text)
        return nullptr;
    return parseDocument(*text);
}

std::unique_ptr<juce::XmlElement> parseDocument(const juce::String& text)
{
    const auto [bytes, size] = bytesOf(text);
    if (size > maxDocumentBytes || !isValidUtf8(bytes, size) || !markupIsSafe(bytes, size))
        return nullptr;

    juce::XmlDocument document(text);
    auto xml = document.getDocumentElement();
    if (xml == nullptr || document.getLastParseError().isNotEmpty())
        return nullptr;

    // The parser also accepts a document cut short; a whole one ends with its root's end tag, or
    // is a single empty element.
    const auto end = text.trimEnd();
    const auto lastTag =
        end.fromLastOccurrenceOf("</", false, false).upToFirstOccurrenceOf(">", false, false).trim();
    const bool closed = end.endsWith(">") && end.contains("</") && lastTag == xml->getTagName();
    const bool empty = end.endsWith("/>") && xml->getNumChildElements() == 0 && !end.contains("</");
    return closed || empty ? std::move(xml) : nullptr;
}

std::unique_ptr<juce::XmlElement> parseDocumentFile(const juce::File& file)
{
    if (!file.existsAsFile() || file.getSize() > (juce::int64) maxDocumentBytes)
        return nullptr;
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        return nullptr;
    return parseDocument(bytes.getData(), bytes.getSize());
}

bool decodeSavedState(const juce::String& text, juce::MemoryBlock& out)
{
    const auto [p, n] = bytesOf(text);
    const char* dot = static_cast<const char*>(std::memchr(p, '.', n));
    if (dot == nullptr || dot == p || dot - p > 10)
        return false;
    uint64_t claimed = 0;
    for (const char* d = p; d < dot; ++d)
    {
        if (*d < '0' || *d > '9')
            return false;
        claimed = claimed * 10 + (uint64_t) (*d - '0');
    }
    // Six bits a character: the characters must hold every byte the size claims.
    static const char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    uint64_t characters = 0;
    for (const char* c = dot + 1; c < p + n; ++c)
        if (std::memchr(alphabet, *c, sizeof(alphabet) - 1) != nullptr)
            ++characters;
    if (claimed * 8 > characters * 6 || claimed > (uint64_t) std::numeric_limits<int>::max())
        return false;
    juce::MemoryBlock decoded;
    if (!decoded.fromBase64Encoding(text))
        return false;
    out = std::move(decoded);
    return true;
}

namespace
{
// The first character of the number in a text: white space and a leading "+" skipped.
const char* numberStart(const char* p, const char* end)
{
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
        ++p;
    if (p < end && *p == '+' && p + 1 < end && p[1] != '-')
        ++p;
    return p;
}
} // namespace

std::optional<double> readNumber(const juce::String& text)
{
    const auto [p, n] = bytesOf(text);
    const char* end = p + n;
    const char* start = numberStart(p, end);
    double value = 0.0;
    const auto [stop, error] = std::from_chars(start, end, value);
    if (error != std::errc() || stop == start)
        return std::nullopt;
    return value;
}

std::optional<int> readInteger(const juce::String& text)
{
    const auto [p, n] = bytesOf(text);
    const char* end = p + n;
    const char* start = numberStart(p, end);
    long long value = 0;
    const auto [stop, error] = std::from_chars(start, end, value);
    if (error != std::errc() || stop == start || value < std::numeric_limits<int>::min()
        || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return (int) value;
}

std::unique_ptr<juce::XmlElement> xmlFromStateBlob(const void* data, size_t size)
{
    constexpr uint32_t magic = 0x21324356;
    const auto* p = static_cast<const uint8_t*>(data);
    if (p == nullptr || size < 8)
        return nullptr;
    auto littleEndian = [p](size_t at)
    {
        return (uint32_t) p[at] | (uint32_t) p[at + 1] << 8 | (uint32_t) p[at + 2] << 16
               | (uint32_t) p[at + 3] << 24;
    };
    if (littleEndian(0) != magic)
        return nullptr;
    size_t length = littleEndian(4);
    if (length == 0 || length > size - 8)
        return nullptr;
    const auto* text = p + 8;
    while (length > 0 && text[length - 1] == 0) // the writer ends the text with a zero
        --length;
    return parseDocument(text, length);
}

} // namespace kt::OutsideText
