// Files, clipboard texts and plug-in states as a careless bandmate or an attacker could send them:
// each is refused or cleaned, in good time, and the mixer the player has stays as it was.

#include "discovery/ServerLocator.h"
#include "dsp/BuiltInPlugin.h"
#include "engine/AudioEngine.h"
#include "engine/TrackList.h"
#include "text/OutsideText.h"

#include "MessagePump.h"
#include "TempDir.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace kt
{
namespace
{
using namespace std::chrono_literals;

struct Engine
{
    juce::PropertySet settings;
    AudioEngine engine { settings, test::engineFolders() };
    Engine() { engine.prepareForTesting(); }
    ~Engine() { engine.shutdown(); }
};

juce::PluginDescription builtIn(const char* id)
{
    for (const auto& d : BuiltInPlugin::getDescriptions())
        if (d.fileOrIdentifier == id)
            return d;
    return {};
}

juce::RangedAudioParameter& parameter(juce::AudioProcessor& p, const juce::String& id)
{
    for (auto* candidate : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(candidate);
            ranged && ranged->paramID == id)
            return *ranged;
    throw std::runtime_error("no parameter " + id.toStdString());
}

float valueOf(juce::AudioProcessor& p, const juce::String& id)
{
    auto& r = parameter(p, id);
    return r.convertFrom0to1(r.getValue());
}

void setValue(juce::AudioProcessor& p, const juce::String& id, float value)
{
    auto& r = parameter(p, id);
    r.setValueNotifyingHost(r.convertTo0to1(value));
}

// The whole mixer as text, to see that nothing changed.
juce::String mixerOf(const AudioEngine& e)
{
    return e.createSessionXml()->toString();
}

juce::String text(const std::string& bytes)
{
    return juce::String(juce::CharPointer_UTF8(bytes.data()),
                        juce::CharPointer_UTF8(bytes.data() + bytes.size()));
}
} // namespace

// Each document is offered as a pasted strip setting, a strip-setting file and a session file.
TEST(HostileInput, RefusedDocumentsLeaveTheMixerAsItWas)
{
    Engine e;
    auto* bass = e.engine.addStrip(StripKind::Audio, "Bass", 0, false);
    bass->vol = -8.0f;
    const auto before = mixerOf(e.engine);

    struct Case
    {
        const char* name;
        std::string document;
    };
    const Case cases[] = {
        { "a processing instruction inside the root", "<EnsembloChannelStrip><?x?>b</EnsembloChannelStrip>" },
        { "a processing instruction inside a session", "<EnsembloSession><?x?>b</EnsembloSession>" },
        { "entities that multiply",
          "<!DOCTYPE EnsembloChannelStrip [<!ENTITY a \"aaaaaaaaaaaaaaaa\"><!ENTITY b "
          "\"&a;&a;&a;&a;&a;&a;&a;&a;\">]><EnsembloChannelStrip name='&b;'/>" },
        { "an overlong pair in a name", "<EnsembloChannelStrip name='\xc1\xb5'/>" },
        { "a cut-off sequence at the end", "<EnsembloSession/>\xe2\x82" },
    };
    test::TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(e.engine.pasteChannelStrip(bass->id, text(c.document)));

        const auto file = juce::File(dir.path()).getChildFile("bad.encst");
        file.replaceWithData(c.document.data(), c.document.size());
        EXPECT_FALSE(e.engine.loadChannelStripSetting(bass->id, file));
        EXPECT_FALSE(e.engine.restoreSessionFile(file));

        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(mixerOf(e.engine), before);
    }
}

// A saved state whose size is not what its characters hold is dropped; the plug-in loads at its
// defaults and nothing near the claimed size is allocated.
TEST(HostileInput, SavedStateSizesThatDoNotFitAreDropped)
{
    Engine e;
    auto* guitar = e.engine.addStrip(StripKind::Audio, "Guitar", 0, false);
    for (const char* size : { "-1.", "466000000.ABCDEFGH" })
    {
        SCOPED_TRACE(size);
        const auto setting = juce::String("<EnsembloChannelStrip><Insert index='0'>")
                             + builtIn("kt.compressor")
                                   .createXml()
                                   ->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader())
                             + "<STATE>" + size + "</STATE></Insert></EnsembloChannelStrip>";
        for (int paste = 0; paste < 3; ++paste)
            ASSERT_TRUE(e.engine.pasteChannelStrip(guitar->id, setting));
        ASSERT_TRUE(test::pumpMessagesUntil([&] { return guitar->getSlot(0) != nullptr; }, 5s));
        EXPECT_EQ(valueOf(*guitar->getSlot(0)->builtIn, "threshold"),
                  valueOf(*BuiltInPlugin::create("kt.compressor"), "threshold"));
    }
}

// A built-in's state is read only when its header, length and text hold, and a value that is not
// a number never reaches the processor or a saved state.
TEST(HostileInput, BuiltInStatesAreChecked)
{
    auto compressor = BuiltInPlugin::create("kt.compressor");
    ASSERT_NE(compressor, nullptr);
    compressor->prepareToPlay(48000.0, 128);
    const float byDefault = valueOf(*compressor, "threshold");
    setValue(*compressor, "threshold", -30.0f);
    juce::MemoryBlock good;
    compressor->getStateInformation(good);

    auto withText = [](const juce::String& xml)
    {
        juce::MemoryBlock b;
        juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(xml), b);
        return b;
    };
    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
        float expected;
    };
    auto longClaim = good;
    static_cast<uint8_t*>(longClaim.getData())[7] = 0x7f; // a length of about 2 GB
    auto cutText = good;
    cutText.setSize(good.getSize() - 12);
    const Case cases[] = {
        { "a length far beyond the blob", longClaim, -30.0f },
        { "the text cut short", cutText, -30.0f },
        { "a value of nan", withText("<PARAMS><PARAM id='threshold' value='nan'/></PARAMS>"), byDefault },
        { "a value of inf", withText("<PARAMS><PARAM id='threshold' value='inf'/></PARAMS>"), byDefault },
        { "a value beyond float range", withText("<PARAMS><PARAM id='threshold' value='1e300'/></PARAMS>"),
          byDefault },
        { "one parameter twice",
          withText("<PARAMS><PARAM id='threshold' value='-10'/><PARAM id='threshold' "
                   "value='nan'/></PARAMS>"),
          -10.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        setValue(*compressor, "threshold", -30.0f);
        compressor->setStateInformation(c.blob.getData(), (int) c.blob.getSize());
        EXPECT_TRUE(std::isfinite(valueOf(*compressor, "threshold")));
        EXPECT_NEAR(valueOf(*compressor, "threshold"), c.expected, 0.01f);
        juce::MemoryBlock saved;
        compressor->getStateInformation(saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), (int) saved.getSize());
        ASSERT_NE(xml, nullptr);
        EXPECT_FALSE(xml->toString().containsIgnoreCase("nan"));
    }
}

// Numbers far beyond any control's range read as missing, not as whatever overflowing
// arithmetic makes of them.
TEST(HostileInput, NumbersOfEndlessDigitsReadAsMissing)
{
    Engine e;
    test::TempDir dir;
    const auto file = juce::File(dir.path()).getChildFile("digits.session");
    file.replaceWithText(
        "<EnsembloSession bpm='1e9999999999' bpb='99999999999999999999'><Tracks>"
        "<Strip vol='1e9999999999' pan='-1e9999999999' midiCh='4294967297' input='99999999999'/>"
        "</Tracks></EnsembloSession>");
    ASSERT_TRUE(e.engine.restoreSessionFile(file));
    EXPECT_EQ(e.engine.transport.getState().bpm, 120.0f);
    EXPECT_EQ(e.engine.transport.getState().beatsPerBar, 4);
    const auto* t = e.engine.getLocalStrips().at(0);
    EXPECT_EQ(t->vol.load(), 0.0f);
    EXPECT_EQ(t->pan.load(), 0.0f);
    EXPECT_EQ(t->midiCh.load(), 0);
}

// A session of a few bytes a track cannot make the engine build tracks without end.
TEST(HostileInput, ASessionBringsBackAtMost256Tracks)
{
    Engine e;
    juce::String session = "<EnsembloSession><Tracks>";
    for (int i = 0; i < 5000; ++i)
        session << "<Strip/>";
    session << "</Tracks></EnsembloSession>";
    test::TempDir dir;
    const auto file = juce::File(dir.path()).getChildFile("many.session");
    file.replaceWithText(session);
    ASSERT_TRUE(e.engine.restoreSessionFile(file));
    EXPECT_EQ(e.engine.getLocalStrips().size(), 256u);
}

// Local track ids never meet the fixed ids of bandmates and buses, however many tracks come and go.
TEST(HostileInput, LocalIdsSkipTheFixedOnes)
{
    TrackList list;
    int last = 0;
    for (int i = 0; i < 12000; ++i)
    {
        const int id = list.takeNextId();
        EXPECT_GT(id, last);
        EXPECT_FALSE(id >= StripIds::firstRemote && id < StripIds::localAfterFixed) << id;
        last = id;
    }
}

// Pasted invite codes as they were found: neither reads or writes past its memory (the
// sanitizer builds would stop here), and neither is taken for a server.
TEST(HostileInput, InviteCodesThatAreNotText)
{
    const std::string overlong = "EN-\xc1\xb5QmFuZApob3N0CjQ3MTAw";
    for (const auto& code : { text("EN-_cp"), text(overlong), text("EN-\xfd\xca"), text("KT-////") })
    {
        SCOPED_TRACE(code.toStdString());
        EXPECT_FALSE(ServerLocator::decodeInviteCode(code).has_value());
        ServerLocator locator(0);
        locator.lanAttempts = 1;
        const auto r = locator.resolve(code, {});
        EXPECT_FALSE(r.ok);
        const auto error = r.error.toStdString();
        EXPECT_TRUE(OutsideText::isValidUtf8(error.data(), error.size()));
    }
}

} // namespace kt
