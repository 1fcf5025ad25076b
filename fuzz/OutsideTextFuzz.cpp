// Every check of outside text and documents on arbitrary bytes: UTF-8, XML documents (settings,
// plug-in lists, router and network-service answers), saved plug-in states, state blobs, and a
// directory's JSON answer. Nothing may read or write outside its memory, hang, or let
// through text that is not well-formed.

#include "FuzzSeeds.h"
#include "discovery/ShallowJson.h"
#include "text/OutsideText.h"

#include <juce_audio_processors/juce_audio_processors.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kt::fuzz::writeSeedsIfAsked(
        [](auto seed)
        {
            using kt::fuzz::bytesOf;
            seed(bytesOf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root a=\"1\" b='x'><Child/><!-- c -->"
                         "<![CDATA[text]]>&amp;</Root>"));
            seed(bytesOf("<EnsembloChannelStrip><?x?>b</EnsembloChannelStrip>"));
            seed(bytesOf("12.ABCDEFGHIJKLMNOP"));
            juce::MemoryBlock blob;
            juce::XmlElement state("PARAMS");
            state.createNewChildElement("PARAM")->setAttribute("value", 1.5);
            juce::AudioProcessor::copyXmlToBinary(state, blob);
            seed(blob);
            seed(bytesOf(juce::String::fromUTF8("Gr\xc3\xbc\xc3\x9f \xf0\x9f\x8e\xb8")));
            seed(bytesOf("{\"host\": \"203.0.113.7\", \"port\": 47100}"));
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kt;
    const bool valid = OutsideText::isValidUtf8(data, size);
    if (const auto text = OutsideText::strict(data, size);
        text.has_value() != valid && !(size >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf))
        __builtin_trap();

    const auto shown = OutsideText::lenient(data, size).toStdString();
    if (!OutsideText::isValidUtf8(shown.data(), shown.size()))
        __builtin_trap();

    if (auto xml = OutsideText::parseDocument(data, size))
        xml->toString();
    juce::MemoryBlock state;
    if (OutsideText::decodeSavedState(fuzz::rawText(data, size), state) && state.getSize() > size)
        __builtin_trap();
    OutsideText::xmlFromStateBlob(data, size);
    // a directory's answer
    const auto json = parseShallowJson(std::string((const char*) data, size));
    if (auto* object = json.getDynamicObject())
        object->getProperty("host").toString();
    return 0;
}
