// Channel-strip settings (a file, the clipboard, or what a bandmate sent) pasted onto strips of a
// running engine, and the same bytes read as a session. Nothing may crash, hang, allocate beyond
// what the data could hold, or put a number into the mix that is not finite.

#include "FuzzSeeds.h"
#include "dsp/BuiltInPlugin.h"
#include "engine/AudioEngine.h"
#include "text/OutsideText.h"

#include <cmath>

namespace
{
struct Fixture
{
    juce::PropertySet settings;
    std::unique_ptr<kt::AudioEngine> engine;
    int audioId = 0, instrumentId = 0;

    Fixture()
    {
        juce::MessageManager::getInstance(); // this thread is the message thread
        const auto home =
            juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("ensemblo-fuzz");
        engine = std::make_unique<kt::AudioEngine>(
            settings, kt::EngineFolders { home.getChildFile("data"), home.getChildFile("music"),
                                          home.getChildFile("music").getChildFile("Recordings") });
        engine->prepareForTesting();
        audioId = engine->addStrip(kt::StripKind::Audio, "Guitar", 0, false)->id;
        instrumentId = engine->addStrip(kt::StripKind::Instrument, "Keys", 0, false)->id;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void checkFinite(kt::AudioEngine& e)
{
    for (auto* s : e.getLocalStrips())
        if (!std::isfinite(s->vol.load()) || !std::isfinite(s->pan.load()) || !std::isfinite(s->send.load()))
            __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kt::fuzz::writeSeedsIfAsked(
        [](auto seed)
        {
            auto& f = fixture();
            auto* keys = f.engine->findStrip(f.instrumentId);
            for (const auto& d : kt::BuiltInPlugin::getDescriptions())
                f.engine->loadPlugin(keys->id, 0, d, nullptr, {}, false);
            keys->sends[1].bus = 2;
            seed(kt::fuzz::bytesOf(kt::AudioEngine::channelStripText(*keys)));
            seed(kt::fuzz::bytesOf(f.engine->createSessionXml()->toString()));
            seed(kt::fuzz::bytesOf("<EnsembloChannelStrip><?x?>b</EnsembloChannelStrip>"));
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& f = fixture();
    const auto text = kt::fuzz::rawText(data, size);
    f.engine->pasteChannelStrip(size % 2 == 0 ? f.audioId : f.instrumentId, text);
    checkFinite(*f.engine);

    if (auto xml = kt::OutsideText::parseDocument(data, size))
        if (xml->getTagName().equalsIgnoreCase("EnsembloSession"))
        {
            f.engine->restoreSession(*xml);
            checkFinite(*f.engine);
            f.audioId = f.engine->addStrip(kt::StripKind::Audio, "Guitar", 0, false)->id;
            f.instrumentId = f.engine->addStrip(kt::StripKind::Instrument, "Keys", 0, false)->id;
        }
    // strips and plug-ins retired by the paste are freed by the message queue
    juce::MessageManager::getInstance()->runDispatchLoopUntil(0);
    return 0;
}
