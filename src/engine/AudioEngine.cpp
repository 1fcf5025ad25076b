#include "engine/AudioEngine.h"

#include "net/Clock.h"

namespace kt
{

AudioEngine::AudioEngine(const juce::PropertySet* settings) : clockUs(&nowUs)
{
    for (int i = 0; i < StripIds::numRemote; ++i)
    {
        auto& strip = remoteStrips[(size_t) i];
        strip = std::make_unique<ChannelStrip>(StripKind::Remote, StripIds::firstRemote + i);
        strip->name = "Player " + juce::String(i + 1);
    }

    bandSend = std::make_unique<ChannelStrip>(StripKind::BandSend, StripIds::bandSend);
    bandSend->name = "Band Send";
    bandSend->colour = 0xffe9c13a;

    stereoOut = std::make_unique<ChannelStrip>(StripKind::Master, StripIds::stereoOut);
    stereoOut->name = "Stereo Out";
    stereoOut->colour = 0xff8c8c8c;

    for (int k = 0; k < StripIds::numAux; ++k)
    {
        auto& aux = auxes[(size_t) k];
        aux = std::make_unique<ChannelStrip>(StripKind::Aux, StripIds::firstAux + k);
        aux->name = "Aux " + juce::String(k + 1);
        aux->colour = 0xff6a8fb5;
        aux->icon = "aux";
    }

    midiScratch.ensureSize(4096);

    const auto& props = settings != nullptr ? *settings : *AppSettings::get();
    const auto s = AppSettings::readEngineSettings(props);
    lowLatencyMode = s.lowLatencyMode;
    lowLatencyLimitMs = s.lowLatencyLimitMs;
    metronomeLevel = s.metronomeLevel;
    metronomeOn = s.metronomeOn;
    metronomeSound = s.metronomeSound;
    outputPair = s.outputPair;
}

AudioEngine::~AudioEngine()
{
    shutdown();
}

template <typename Fn> void AudioEngine::forEachStrip(Fn&& fn) const
{
    // Aux strips first, then local tracks, bandmates, Band Send and Stereo Out: the order
    // strips are prepared in when a device starts.
    for (auto& s : auxes)
        fn(*s);
    for (auto& s : strips)
        fn(*s);
    for (auto& s : remoteStrips)
        fn(*s);
    fn(*bandSend);
    fn(*stereoOut);
}

void AudioEngine::prepareBuffers(int blockSize)
{
    auto fit = [blockSize](juce::AudioBuffer<float>& b, int channels)
    {
        if (b.getNumChannels() != channels || b.getNumSamples() != blockSize)
            b.setSize(channels, blockSize);
    };
    fit(stereoBus, 2);
    fit(bandBus, 2);
    fit(monoScratch, 2);
    fit(demoBuffer, 2);
    fit(auxBuffer, 8);
    midiScratch.ensureSize(4096);
}

void AudioEngine::prepareAllStrips()
{
    const auto sr = sampleRate.load();
    forEachStrip([sr, this](ChannelStrip& s) { s.prepare(sr, maxBlock); });
}

void AudioEngine::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    const auto sr = device != nullptr ? device->getCurrentSampleRate() : 48000.0;
    const auto bs = device != nullptr ? device->getCurrentBufferSizeSamples() : 128;

    sampleRate = sr;
    deviceBlockSize = bs;
    maxBlock = juce::jmax(minMaxBlock, bs);

    prepareBuffers(maxBlock);
    prepareAllStrips();
    lastCallbackMs = 0.0;

    if (device != nullptr && sr > 0)
        outputLatencyMs = (device->getOutputLatencyInSamples() + bs) * 1000.0 / sr;
    else
        outputLatencyMs = 0.0;
}

void AudioEngine::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs,
                                                   float* const* outputs, int numOutputs, int numSamples,
                                                   const juce::AudioIODeviceCallbackContext&)
{
    const juce::ScopedNoDenormals noDenormals;
    ++callbacksRun;

    const auto nowMs = (double) clockUs() / 1000.0;
    const auto sr = sampleRate.load(std::memory_order_relaxed);
    if (lastCallbackMs > 0.0 && nowMs - lastCallbackMs > numSamples * 1000.0 / sr * 2.5 + 2.0)
        ++callbackGaps;
    lastCallbackMs = nowMs;

    // The mix uses the first 64 channels each way; anything past them stays silent.
    for (int ch = maxDeviceChannels; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            juce::FloatVectorOperations::clear(outputs[ch], numSamples);

    numInputs = juce::jlimit(0, maxDeviceChannels, numInputs);
    numOutputs = juce::jlimit(0, maxDeviceChannels, numOutputs);

    const float* inChunk[maxDeviceChannels];
    float* outChunk[maxDeviceChannels];

    for (int offset = 0; offset < numSamples; offset += maxBlock)
    {
        const int n = juce::jmin(maxBlock, numSamples - offset);
        for (int ch = 0; ch < numInputs; ++ch)
            inChunk[ch] = inputs[ch] != nullptr ? inputs[ch] + offset : nullptr;
        for (int ch = 0; ch < numOutputs; ++ch)
            outChunk[ch] = outputs[ch] != nullptr ? outputs[ch] + offset : nullptr;
        processBlock(inChunk, numInputs, outChunk, numOutputs, n);
    }
}

void AudioEngine::processBlock(const float* const* inputs, int numInputs, float* const* outputs,
                               int numOutputs, int numSamples) noexcept
{
    ++blocksRun;

    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            juce::FloatVectorOperations::clear(outputs[ch], numSamples);

    for (int ch = 0; ch < numInputs; ++ch)
    {
        if (inputs[ch] == nullptr)
            continue;
        const auto range = juce::FloatVectorOperations::findMinAndMax(inputs[ch], numSamples);
        const auto peak = juce::jmax(std::abs(range.getStart()), std::abs(range.getEnd()));
        auto& held = inputPeaks[(size_t) ch];
        if (peak > held.load(std::memory_order_relaxed))
            held.store(peak, std::memory_order_relaxed);
    }
}

void AudioEngine::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage&)
{
}

bool AudioEngine::ensureNetworkSampleRate(juce::String& error)
{
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr)
    {
        error = "No audio device is open. Choose one in Preferences > Audio.";
        return false;
    }

    if (std::abs(sampleRate.load() - 48000.0) < 1.0)
        return true;

    if (device->getAvailableSampleRates().contains(48000.0))
    {
        auto setup = deviceManager.getAudioDeviceSetup();
        setup.sampleRate = 48000.0;
        error = deviceManager.setAudioDeviceSetup(setup, true);
        return error.isEmpty();
    }

    error = device->getName() + " can't run at 48 kHz, which Ensemblo uses for jamming.";
    return false;
}

void AudioEngine::prepareForTesting(double, int)
{
    sampleRate = 48000.0;
    deviceBlockSize = 128;
    maxBlock = minMaxBlock;
    prepareBuffers(maxBlock);
    prepareAllStrips();
    lastCallbackMs = 0.0;
}

void AudioEngine::storeDeviceState(juce::PropertySet& settings) const
{
    if (auto state = deviceManager.createStateXml())
        settings.setValue(SettingKeys::audioDeviceState, state->toString());
}

void AudioEngine::shutdown()
{
    if (isShutDown)
        return;
    isShutDown = true;

    deviceManager.removeAudioCallback(this);
    deviceManager.removeMidiInputDeviceCallback({}, this);
}

ChannelStrip* AudioEngine::addStrip(StripKind kind, const juce::String& name, int inputChannel, bool stereo)
{
    jassert(kind == StripKind::Audio || kind == StripKind::Instrument);
    JUCE_ASSERT_MESSAGE_THREAD

    const int id = nextStripId++;
    auto strip = std::make_unique<ChannelStrip>(kind, id);

    const int localBefore = (int) strips.size();
    int sameKind = 0;
    for (auto& s : strips)
        if (s->kind == kind)
            ++sameKind;

    strip->name = name.isNotEmpty() ? name
                                    : juce::String(kind == StripKind::Instrument ? "Inst " : "Audio ")
                                          + juce::String(sameKind + 1);
    strip->colour = ChannelStrip::defaultColour(localBefore);

    if (inputChannel >= 0)
    {
        strip->input = inputChannel;
    }
    else
    {
        int deviceInputs = 0;
        if (auto* device = deviceManager.getCurrentAudioDevice())
            deviceInputs = device->getActiveInputChannels().countNumberOfSetBits();
        strip->input = juce::jmin(juce::jmax(deviceInputs - 1, 0), localBefore);
    }

    strip->stereo = stereo;
    strip->icon = kind == StripKind::Instrument ? "keys" : "mic";
    strip->prepare(sampleRate.load(), maxBlock);

    auto* raw = strip.get();
    strips.reserve(strips.size() + 1); // grow outside the lock the audio thread spins on
    {
        const juce::SpinLock::ScopedLockType lock(stripLock);
        strips.push_back(std::move(strip));
    }

    selectedStripId = id;
    if (kind == StripKind::Instrument)
        midiTargetStripId = id;

    sendChangeMessage();
    return raw;
}

ChannelStrip* AudioEngine::findStrip(int id) const
{
    for (auto& s : strips)
        if (s->id == id)
            return s.get();
    for (auto& s : remoteStrips)
        if (s->id == id)
            return s.get();
    if (bandSend->id == id)
        return bandSend.get();
    if (stereoOut->id == id)
        return stereoOut.get();
    for (auto& s : auxes)
        if (s->id == id)
            return s.get();
    return nullptr;
}

std::vector<ChannelStrip*> AudioEngine::getLocalStrips() const
{
    std::vector<ChannelStrip*> result;
    result.reserve(strips.size());
    for (auto& s : strips)
        result.push_back(s.get());
    return result;
}

} // namespace kt
