/*
 * Checks the built-in effects through their public factory. create builds a processor from an
 * identifier, and each test reads it back through the descriptions list, getParameters, the bus
 * layout check and the state blob. The parameter table is the expected shape of every effect, in
 * the order getParameters must return it, and it drives both the parameter test and the round-trip
 * test. values flattens a processor into plain-unit values keyed by parameter ID, so two instances
 * can be compared as maps. stateOf captures the blob that setStateInformation later reads back,
 * and every test builds its own instances.
 */
#include "dsp/BuiltInPlugin.h"

#include <gtest/gtest.h>

namespace kt
{
namespace
{
// One expected parameter: start, end, step and skew are compared exactly against the normalisable
// range, and def is the default in plain units. For the boolean row only the ID, name, unit and
// default are checked.
struct ParamRow
{
    const char* id;
    const char* name;
    float start, end, step, skew, def;
    const char* unit;
};

// Keyed by plugin identifier, with rows in parameter order, because the test indexes getParameters
// by row position. Range fields are compared with EXPECT_EQ, so each float here must equal the one
// the plugin builds bit for bit; a skew of 1 means a linear range.
const std::vector<std::pair<const char*, std::vector<ParamRow>>> parameterTable = {
    { "kt.compressor",
      { { "threshold", "Threshold", -60, 0, 0.1f, 1, -18, "dB" },
        { "ratio", "Ratio", 1, 20, 0, 0.3755212724f, 3, ":1" },
        { "knee", "Knee", 0, 24, 0.1f, 1, 6, "dB" },
        { "attack", "Attack", 0.1f, 200, 0, 0.2306429446f, 10, "ms" },
        { "release", "Release", 5, 2000, 0, 0.2643918991f, 120, "ms" },
        { "makeup", "Make-Up", -12, 30, 0.1f, 1, 0, "dB" },
        { "auto", "Auto Gain", 0, 1, 1, 1, 0, "" },
        { "mix", "Mix", 0, 100, 1, 1, 100, "%" } } },
    { "kt.gate",
      { { "threshold", "Threshold", -90, 0, 0.1f, 1, -50, "dB" },
        { "reduction", "Reduction", -100, 0, 0.1f, 1, -60, "dB" },
        { "attack", "Attack", 0.05f, 50, 0, 0.2137236893f, 0.5f, "ms" },
        { "hold", "Hold", 0, 500, 0, 0.3010299802f, 40, "ms" },
        { "release", "Release", 5, 2000, 0, 0.2643918991f, 120, "ms" },
        { "hysteresis", "Hysteresis", 0, 20, 0.1f, 1, 4, "dB" } } },
    { "kt.limiter",
      { { "gain", "Gain", 0, 24, 0.1f, 1, 0, "dB" },
        { "ceiling", "Output Level", -12, 0, 0.1f, 1, -1, "dB" },
        { "release", "Release", 1, 1000, 0, 0.2299045473f, 50, "ms" } } },
    { "kt.reverb",
      { { "size", "Room Size", 0, 100, 1, 1, 45, "%" },
        { "damping", "Damping", 0, 100, 1, 1, 50, "%" },
        { "width", "Width", 0, 100, 1, 1, 100, "%" },
        { "wet", "Wet", 0, 100, 1, 1, 25, "%" },
        { "dry", "Dry", 0, 100, 1, 1, 100, "%" } } },
};

// Java-style string hash over the string's characters, wrapping modulo 2^32 and then reinterpreted
// as int. For example "ab" gives 31 * 97 + 98 = 3105. The descriptions must carry exactly this
// value as both of their IDs.
int stringHash(const char* s)
{
    uint32_t h = 0;
    for (auto c : juce::String(s))
        h = 31u * h + (uint32_t) c;
    return (int) h;
}

// Parameters that are not RangedAudioParameter are skipped. Each value is denormalised, so the
// comparisons are in dB, ms or percent, and the map makes equality independent of parameter order.
std::map<juce::String, float> values(BuiltInPlugin& p)
{
    std::map<juce::String, float> v;
    for (auto* param : p.getParameters())
        if (auto* withId = dynamic_cast<juce::RangedAudioParameter*>(param))
            v[withId->paramID] = withId->convertFrom0to1(withId->getValue());
    return v;
}

juce::MemoryBlock stateOf(BuiltInPlugin& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation(blob);
    return blob;
}
} // namespace

// Besides the four descriptions, this covers isBuiltIn's handling of the format name and create's
// exact-match lookup, which returns nullptr for an unknown or differently cased identifier.
TEST(BuiltInPlugin, DescriptionsListTheFourInOrder)
{
    const auto descriptions = BuiltInPlugin::getDescriptions();
    ASSERT_EQ(descriptions.size(), 4u);
    const char* ids[] = { "kt.compressor", "kt.gate", "kt.limiter", "kt.reverb" };
    const char* names[] = { "Compressor", "Noise Gate", "Limiter", "Room Reverb" };
    const char* categories[] = { "Dynamics", "Dynamics", "Dynamics", "Reverb" };
    for (size_t i = 0; i < 4; ++i)
    {
        const auto& d = descriptions[i];
        EXPECT_EQ(d.fileOrIdentifier, ids[i]);
        EXPECT_EQ(d.name, names[i]);
        EXPECT_EQ(d.descriptiveName, names[i]);
        EXPECT_EQ(d.category, categories[i]);
        EXPECT_EQ(d.pluginFormatName, "Ensemblo");
        EXPECT_EQ(d.manufacturerName, "Ensemblo");
        EXPECT_EQ(d.version, "1.0.0");
        EXPECT_EQ(d.uniqueId, stringHash(ids[i]));
        EXPECT_EQ(d.deprecatedUid, stringHash(ids[i]));
        EXPECT_FALSE(d.isInstrument);
        EXPECT_EQ(d.numInputChannels, 2);
        EXPECT_EQ(d.numOutputChannels, 2);
        EXPECT_TRUE(BuiltInPlugin::isBuiltIn(d));
    }

    // A description with only the format name set: the older "Kiptune" name still counts as
    // built-in, while a real format name such as VST3 does not.
    juce::PluginDescription legacy;
    legacy.pluginFormatName = "Kiptune";
    EXPECT_TRUE(BuiltInPlugin::isBuiltIn(legacy));
    legacy.pluginFormatName = "VST3";
    EXPECT_FALSE(BuiltInPlugin::isBuiltIn(legacy));

    EXPECT_EQ(BuiltInPlugin::create("KT.REVERB"), nullptr) << "identifiers are case-sensitive";
    EXPECT_EQ(BuiltInPlugin::create("kt.delay"), nullptr);
}

TEST(BuiltInPlugin, ParameterTableAndFixedAnswers)
{
    for (const auto& [id, rows] : parameterTable)
    {
        SCOPED_TRACE(id);
        auto p = BuiltInPlugin::create(id);
        ASSERT_NE(p, nullptr);
        const auto& params = p->getParameters();
        ASSERT_EQ(params.size(), (int) rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
        {
            const auto& row = rows[i];
            SCOPED_TRACE(row.id);
            // The parameter must be ranged and must sit at the same index as its table row.
            auto* param = dynamic_cast<juce::RangedAudioParameter*>(params[(int) i]);
            ASSERT_NE(param, nullptr);
            EXPECT_EQ(param->paramID, row.id);
            EXPECT_EQ(param->getName(100), row.name);
            EXPECT_EQ(param->getLabel(), row.unit);
            // Compared in plain units with a tolerance, because the default passes through a float
            // normalisation and back.
            EXPECT_NEAR(param->convertFrom0to1(param->getDefaultValue()), row.def, 1e-4f);
            // The boolean parameter's range is not taken from the table, so its range check is
            // skipped once its type is confirmed.
            if (juce::String(row.id) == "auto")
            {
                EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(param), nullptr);
                continue;
            }
            const auto& range = param->getNormalisableRange();
            EXPECT_EQ(range.start, row.start);
            EXPECT_EQ(range.end, row.end);
            EXPECT_EQ(range.interval, row.step);
            EXPECT_EQ(range.skew, row.skew);
        }
        EXPECT_FALSE(p->acceptsMidi());
        EXPECT_FALSE(p->producesMidi());
        EXPECT_TRUE(p->hasEditor());
        EXPECT_EQ(p->getNumPrograms(), 1);
        EXPECT_EQ(p->getCurrentProgram(), 0);
        EXPECT_EQ(p->getProgramName(0), "Default");
        // Only the reverb reports a tail, of 3 seconds, and it is also the only one that does not
        // report gain reduction.
        EXPECT_EQ(p->getTailLengthSeconds(), juce::String(id) == "kt.reverb" ? 3.0 : 0.0);
        EXPECT_EQ(p->reportsGainReduction(), juce::String(id) != "kt.reverb");
        EXPECT_EQ(p->getTotalNumInputChannels(), 2);
        EXPECT_EQ(p->getTotalNumOutputChannels(), 2);
    }

    // value texts follow the step: one decimal for 0.1, none for 1
    auto comp = BuiltInPlugin::create("kt.compressor");
    auto* threshold = comp->getValueTreeState().getParameter("threshold");
    // Threshold defaults to -18 with a step of 0.1, giving "-18.0"; mix is 100 with a step of 1,
    // giving "100".
    EXPECT_EQ(threshold->getText(threshold->getValue(), 100), "-18.0");
    auto* mix = comp->getValueTreeState().getParameter("mix");
    EXPECT_EQ(mix->getText(mix->getValue(), 100), "100");
}

// Input and output must be the same set, either mono or stereo; mismatched sets and surround sets
// are refused.
TEST(BuiltInPlugin, AcceptsMatchingMonoOrStereoBusesOnly)
{
    auto p = BuiltInPlugin::create("kt.limiter");
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    auto layout = [](juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add(in);
        l.outputBuses.add(out);
        return l;
    };
    EXPECT_TRUE(p->checkBusesLayoutSupported(layout(mono, mono)));
    EXPECT_TRUE(p->checkBusesLayoutSupported(layout(stereo, stereo)));
    EXPECT_FALSE(p->checkBusesLayoutSupported(layout(mono, stereo)));
    EXPECT_FALSE(p->checkBusesLayoutSupported(
        layout(juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1())));
}

TEST(BuiltInPlugin, StateBlobFormat)
{
    auto limiter = BuiltInPlugin::create("kt.limiter");
    const auto blob = stateOf(*limiter);
    // The size must exceed 9: an 8-byte header, at least one byte of XML and a trailing zero.
    ASSERT_GT(blob.getSize(), 9u);
    const auto* bytes = static_cast<const uint8_t*>(blob.getData());
    EXPECT_EQ(std::string((const char*) bytes, 4), "VC2!");
    // The first four bytes are a magic tag, then comes the XML byte count as a little-endian
    // uint32. The top byte is cast before the 24-bit shift so it cannot overflow a signed int.
    const uint32_t count = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | ((uint32_t) bytes[7] << 24);
    // The layout is fully accounted for: header, count bytes of UTF-8 XML, and one terminating
    // zero byte.
    ASSERT_EQ(blob.getSize(), 8u + count + 1u);
    EXPECT_EQ(bytes[8 + count], 0);

    const juce::String xmlText = juce::String::fromUTF8((const char*) bytes + 8, (int) count);
    EXPECT_FALSE(xmlText.containsChar('\n')) << "one line";
    EXPECT_TRUE(xmlText.startsWith("<?xml"));
    auto xml = juce::parseXML(xmlText);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "PARAMS");
    std::map<juce::String, double> stored;
    // Each parameter is stored as a PARAM element with its ID and its plain-unit value, so a fresh
    // limiter stores its defaults of 0, -1 and 50.
    for (auto* child : xml->getChildWithTagNameIterator("PARAM"))
        stored[child->getStringAttribute("id")] = child->getDoubleAttribute("value");
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_NEAR(stored["gain"], 0.0, 1e-6);
    EXPECT_NEAR(stored["ceiling"], -1.0, 1e-6);
    // Release uses a looser tolerance because it is a skewed parameter, read back after a float
    // normalisation.
    EXPECT_NEAR(stored["release"], 50.0, 1e-4);
}

// Every parameter of every built-in changed, saved and restored into a fresh instance.
TEST(BuiltInPlugin, StateRoundTripsEveryParameter)
{
    for (const auto& [id, rows] : parameterTable)
    {
        SCOPED_TRACE(id);
        auto source = BuiltInPlugin::create(id);
        for (auto* param : source->getParameters())
            param->setValueNotifyingHost(param->getValue() < 0.5f ? 0.83f : 0.17f);
        const auto changed = values(*source);

        auto target = BuiltInPlugin::create(id);
        // A fresh instance must differ from the changed one; otherwise the restore check below
        // would pass trivially.
        ASSERT_NE(values(*target), changed);
        const auto blob = stateOf(*source);
        target->setStateInformation(blob.getData(), (int) blob.getSize());
        EXPECT_EQ(values(*target), changed);
    }
}

TEST(BuiltInPlugin, UnreadableStateLeavesParametersAlone)
{
    auto comp = BuiltInPlugin::create("kt.compressor");
    auto* threshold = comp->getValueTreeState().getParameter("threshold");
    // Threshold is moved off its default so that a restore which silently reset to defaults would
    // also be caught.
    threshold->setValueNotifyingHost(threshold->convertTo0to1(-30.0f));
    const auto before = values(*comp);

    auto other = BuiltInPlugin::create("kt.limiter");
    juce::MemoryBlock otherRoot;
    juce::AudioProcessor::copyXmlToBinary(juce::XmlElement("SOMETHING"), otherRoot);
    const auto valid = stateOf(*other);
    // noHeader is the bare XML without the 8-byte header, and tooShort is the header with nothing
    // after it.
    const juce::MemoryBlock noHeader(static_cast<const char*>(valid.getData()) + 8, valid.getSize() - 8);
    const juce::MemoryBlock tooShort(valid.getData(), 8);
    juce::MemoryBlock garbage;
    // A correct magic tag and a count of 16, followed by 16 bytes that do not parse as XML, for 24
    // bytes in all.
    garbage.append("VC2!\x10\x00\x00\x00not xml at all!!", 24);

    for (const juce::MemoryBlock* blob :
         std::initializer_list<const juce::MemoryBlock*> { &otherRoot, &noHeader, &tooShort, &garbage })
    {
        comp->setStateInformation(blob->getData(), (int) blob->getSize());
        EXPECT_EQ(values(*comp), before);
    }
    // A null pointer with zero size must also be ignored.
    comp->setStateInformation(nullptr, 0);
    EXPECT_EQ(values(*comp), before);
}

// The root tag is matched without regard to case, and a blob may hold only some of the parameters.
// Saving afterwards still writes the uppercase root.
TEST(BuiltInPlugin, LowerCaseRootAndMissingParametersAreAccepted)
{
    auto comp = BuiltInPlugin::create("kt.compressor");
    juce::XmlElement root("params");
    auto* child = root.createNewChildElement("PARAM");
    child->setAttribute("id", "ratio");
    child->setAttribute("value", 8.0);
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(root, blob);
    comp->setStateInformation(blob.getData(), (int) blob.getSize());

    const auto v = values(*comp);
    EXPECT_NEAR(v.at("ratio"), 8.0f, 1e-4f);
    EXPECT_NEAR(v.at("threshold"), -18.0f, 1e-4f) << "parameters missing from the blob keep their values";

    // and the saved state still has the program's own root
    const auto saved = stateOf(*comp);
    auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), (int) saved.getSize());
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "PARAMS");
}

} // namespace kt
