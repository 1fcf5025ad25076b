#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <optional>

namespace kt
{

/**
    Checks for text and bytes that come from outside the program (files, the clipboard, the
    network, another process, the command line) before the framework sees them.

    The framework's text and XML code trusts its input: it decodes UTF-8 without checking where a
    sequence ends (an unfinished sequence at the end of a buffer is read past the end), it keeps
    overlong sequences that later make its string operations miscount their sizes, and its XML
    parser loops for ever on some processing instructions and expands entities without limit.
    Everything that reaches it from outside passes through here first.
*/
namespace OutsideText
{
/** True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above
    U+10FFFF, no sequence cut off at the end. */
bool isValidUtf8(const void* data, size_t size) noexcept;

/** The bytes as text when they are valid UTF-8 (a leading byte-order mark is dropped); nothing
    when they are not. */
std::optional<juce::String> strict(const void* data, size_t size);

/** The bytes as text, every malformed sequence replaced by U+FFFD: for names and messages that
    are shown rather than parsed. */
juce::String lenient(const void* data, size_t size);

/** The same for text the framework already holds (from the clipboard or the command line): its
    bytes are checked again. */
std::optional<juce::String> strict(const juce::String& text);
juce::String lenient(const juce::String& text);

/** The largest document the program reads from a file or the clipboard. */
constexpr size_t maxDocumentBytes = 256u * 1024u * 1024u;

/** Parses a whole XML document, or gives nothing: the text must be valid UTF-8 with at most an
    XML declaration before the root element, no processing instructions, document types or
    entity declarations anywhere, and end with the root element (the framework's parser would
    take the first element of a truncated document). */
std::unique_ptr<juce::XmlElement> parseDocument(const juce::String& text);
std::unique_ptr<juce::XmlElement> parseDocument(const void* data, size_t size);

/** Reads a file of at most maxDocumentBytes and parses it as above. */
std::unique_ptr<juce::XmlElement> parseDocumentFile(const juce::File& file);

/** Decodes a plug-in state written by juce::MemoryBlock::toBase64Encoding ("size.characters"),
    refusing a size that is negative, not a plain number, or larger than the characters can
    hold. False (and the block untouched) when refused. */
bool decodeSavedState(const juce::String& text, juce::MemoryBlock& out);

/** The number at the start of a text (after white space), read exactly and without the
    framework's arithmetic, which overflows on long runs of digits: nothing when the text does
    not begin with a number or the number is beyond double range. "inf" and "nan" read as such. */
std::optional<double> readNumber(const juce::String& text);

/** The integer at the start of a text; nothing when there is none or it is beyond int range. */
std::optional<int> readInteger(const juce::String& text);

/** The XML inside a state blob written by juce::AudioProcessor::copyXmlToBinary: magic number,
    a length no larger than the bytes that follow, valid UTF-8, a whole document. */
std::unique_ptr<juce::XmlElement> xmlFromStateBlob(const void* data, size_t size);
} // namespace OutsideText

} // namespace kt
