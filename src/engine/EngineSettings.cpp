#include "engine/EngineSettings.h"

namespace kt
{

EngineSettings EngineSettings::read(const juce::PropertySet& props)
{
    EngineSettings s;
    s.lowLatencyMode = props.getBoolValue(SettingKeys::lowLatencyMode, false);
    s.lowLatencyLimitMs = juce::jmax(0.0f, (float) props.getDoubleValue(SettingKeys::lowLatencyLimitMs, 5.0));
    s.metronomeOn = props.getBoolValue(SettingKeys::metronomeOn, true);
    s.metronomeLevel = (float) props.getDoubleValue(SettingKeys::metronomeLevel, -6.0);
    // The sound and the output pair index tables and device channels: keep them in range.
    s.metronomeSound = juce::jlimit(0, 2, props.getIntValue(SettingKeys::metronomeSound, 0));
    s.outputPair = juce::jmax(0, props.getIntValue(SettingKeys::outputPair, 0));
    s.recordEachPlayer = props.getBoolValue(SettingKeys::recordEachPlayer, false);
    s.bandmateOutputs = props.getBoolValue(SettingKeys::bandmateOutputs, false);
    return s;
}

NetworkSettings NetworkSettings::read(const juce::PropertySet& props)
{
    NetworkSettings s;
    s.encoder.codec = codecFromNumber(props.getIntValue(SettingKeys::netCodec, 1));
    s.encoder.channels = props.getIntValue(SettingKeys::netSendChannels, 1);
    s.encoder.frameSamples = props.getIntValue(SettingKeys::netFrameSamples, 120);
    s.encoder.bitrate = props.getIntValue(SettingKeys::netOpusBitrate, 128000);
    // A stored PCM frame too large for a datagram would leave the band hearing nothing: the
    // nearest smaller frame size that fits is used instead.
    for (const int smaller : { 240, 120 })
        if (!Codec::frameFits(s.encoder.codec, s.encoder.channels, s.encoder.frameSamples)
            && s.encoder.frameSamples > smaller)
            s.encoder.frameSamples = smaller;
    s.jitterSafety = juce::jlimit(0, maxJitterSafety, props.getIntValue(SettingKeys::netJitterSafety, 1));
    s.sendPrevious = props.getBoolValue(SettingKeys::netSendPrevious, true);
    s.connectDirectly = props.getBoolValue(SettingKeys::netDirect, true);
    return s;
}

} // namespace kt
