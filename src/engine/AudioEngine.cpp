#include "engine/AudioEngine.h"

#include "net/Clock.h"

#include <algorithm>

namespace kt
{

AudioEngine::AudioEngine(juce::PropertySet* settings)
    : pluginHost(AppSettings::getAppDataDir().getChildFile("PluginList.xml"),
                 settings != nullptr ? settings : AppSettings::get()),
      clockUs(&nowUs)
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

    applyNetworkSettingsFromPrefs(&props);
}

void AudioEngine::applyNetworkSettingsFromPrefs(const juce::PropertySet* settings)
{
    const auto& props = settings != nullptr ? *settings : *AppSettings::get();
    const auto net = AppSettings::readNetworkSettings(props);
    client.setEncoderSettings({ net.codec, net.sendChannels, net.frameSamples, net.opusBitrate });
    sendChannels = client.getEncoderSettings().channels;
    for (int slot = 0; slot < JamClient::numSlots; ++slot)
        client.getJitterBuffer(slot).safety = net.jitterSafety;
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

    prepareFor(sr, bs);

    if (device != nullptr && sr > 0)
    {
        outputLatencyMs = (device->getOutputLatencyInSamples() + bs) * 1000.0 / sr;
        client.deviceLatencyMs =
            (float) (outputLatencyMs.load() + (device->getInputLatencyInSamples() + bs) * 1000.0 / sr);
    }
    else
    {
        outputLatencyMs = 0.0;
        client.deviceLatencyMs = 0.0f;
    }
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
                               int numOutputs, int n) noexcept
{
    ++blocksRun;

    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            juce::FloatVectorOperations::clear(outputs[ch], n);

    const double sr = sampleRate.load(std::memory_order_relaxed);
    const bool connected = client.getState() == JamClient::State::Connected;
    const bool networkRate = std::abs(sr - 48000.0) < 1.0; // network audio is always 48 kHz
    for (int i = 0; i < StripIds::numRemote; ++i)
        blockRemoteActive[(size_t) i] = connected && client.getSlotId(i) >= 0;
    blockLowLatency = lowLatencyMode.load(std::memory_order_relaxed);
    blockTunerSource = tuner.sourceStripId.load(std::memory_order_relaxed);
    blockLatencyLimit = (int) (lowLatencyLimitMs.load(std::memory_order_relaxed) * 0.001 * sr);

    // Transport: the beat that this block's first sample will be heard at.
    const bool running = transportRunning.load(std::memory_order_relaxed);
    const float tempo = bpm.load(std::memory_order_relaxed);
    const int bar = juce::jmax(1, beatsPerBar.load(std::memory_order_relaxed));
    double beats = 0.0;
    if (running)
    {
        int64_t now = clockUs();
        if (useServerClock.load(std::memory_order_relaxed))
            now += client.clockOffsetUs.load(std::memory_order_relaxed);
        beats = ((double) now + outputLatencyMs.load(std::memory_order_relaxed) * 1000.0
                 - (double) transportStartUs.load(std::memory_order_relaxed))
                * tempo / 60'000'000.0;
    }
    beatPosition.store(beats, std::memory_order_relaxed);
    {
        const auto counter = sampleCounter.load(std::memory_order_relaxed);
        juce::AudioPlayHead::PositionInfo info;
        info.setTimeSignature(juce::AudioPlayHead::TimeSignature { bar, 4 });
        info.setTimeInSamples(counter);
        info.setTimeInSeconds(sr > 0.0 ? (double) counter / sr : 0.0);
        const double ppq = juce::jmax(beats, 0.0);
        info.setPpqPosition(ppq);
        info.setPpqPositionOfLastBarStart(bar * std::floor(ppq / bar));
        info.setBpm(tempo);
        info.setIsPlaying(running);
        playHead.set(info);
        sampleCounter.store(counter + n, std::memory_order_relaxed);
    }

    stereoBus.clear(0, n);
    bandBus.clear(0, n);

    for (int ch = 0; ch < numInputs; ++ch)
    {
        if (inputs[ch] == nullptr)
            continue;
        const auto range = juce::FloatVectorOperations::findMinAndMax(inputs[ch], n);
        const auto peak = juce::jmax(std::abs(range.getStart()), std::abs(range.getEnd()));
        auto& held = inputPeaks[(size_t) ch];
        if (peak > held.load(std::memory_order_relaxed))
            held.store(peak, std::memory_order_relaxed);
    }

    const juce::SpinLock::ScopedLockType lock(stripLock);

    bool anySolo = false;
    for (auto& s : strips)
        anySolo = anySolo || s->solo.load(std::memory_order_relaxed);
    for (int i = 0; i < StripIds::numRemote; ++i)
        anySolo = anySolo
                  || (blockRemoteActive[(size_t) i]
                      && remoteStrips[(size_t) i]->solo.load(std::memory_order_relaxed));
    for (auto& a : auxes)
        anySolo = anySolo || a->solo.load(std::memory_order_relaxed);

    auxBuffer.clear(0, n);

    // Local tracks
    for (auto& strip : strips)
    {
        auto& buf = strip->buffer;
        auto* left = buf.getWritePointer(0);
        auto* right = buf.getWritePointer(1);

        if (strip->kind == StripKind::Instrument)
        {
            buf.clear(0, n);
        }
        else
        {
            const int in = strip->input.load(std::memory_order_relaxed);
            const bool stereo = strip->stereo.load(std::memory_order_relaxed);
            auto inputAt = [&](int ch) -> const float*
            { return ch >= 0 && ch < numInputs ? inputs[ch] : nullptr; };
            const float* srcL = inputAt(in);
            const float* srcR = stereo ? (inputAt(in + 1) != nullptr ? inputAt(in + 1) : srcL) : srcL;
            if (srcL != nullptr)
                juce::FloatVectorOperations::copy(left, srcL, n);
            else
                juce::FloatVectorOperations::clear(left, n);
            if (srcR != nullptr)
                juce::FloatVectorOperations::copy(right, srcR, n);
            else
                juce::FloatVectorOperations::clear(right, n);
        }

        midiScratch.clear();
        strip->midiQueue.removeNextBlockOfMessages(midiScratch, n);

        const bool mono = strip->kind == StripKind::Audio && !strip->stereo.load(std::memory_order_relaxed);
        processStrip(*strip, buf, midiScratch, n, anySolo, false, mono);
    }

    // Bandmates: only slots that carry a connected bandmate cost anything.
    midiScratch.clear();
    for (int i = 0; i < StripIds::numRemote; ++i)
    {
        if (!blockRemoteActive[(size_t) i])
            continue;
        auto& strip = *remoteStrips[(size_t) i];
        strip.buffer.clear(0, n);
        if (networkRate)
            client.getJitterBuffer(i).pull(strip.buffer.getWritePointer(0), strip.buffer.getWritePointer(1),
                                           n);
        processStrip(strip, strip.buffer, midiScratch, n, anySolo, true, false);
    }

    // Aux returns, each in place on its bus; an aux is solo-safe.
    for (int k = 0; k < StripIds::numAux; ++k)
    {
        auto& aux = *auxes[(size_t) k];
        auto bus = auxView(k, n);
        midiScratch.clear();
        aux.processChain(bus, midiScratch, n, blockLowLatency, blockLatencyLimit);
        if (aux.id == blockTunerSource)
            tuner.push(bus.getReadPointer(0), n);
        aux.applyFader(bus.getWritePointer(0), bus.getWritePointer(1), n, false);
        raiseMeters(aux, bus, n);
        if (aux.output.load(std::memory_order_relaxed))
            for (int ch = 0; ch < 2; ++ch)
                stereoBus.addFrom(ch, 0, bus, ch, 0, n);
        if (aux.toBand.load(std::memory_order_relaxed))
            for (int ch = 0; ch < 2; ++ch)
                bandBus.addFrom(ch, 0, bus, ch, 0, n);
    }

    // The band mix through the Band Send strip; it is never heard locally.
    midiScratch.clear();
    bandSend->processChain(bandBus, midiScratch, n, blockLowLatency, blockLatencyLimit);
    bandSend->applyFader(bandBus.getWritePointer(0), bandBus.getWritePointer(1), n, false);
    raiseMeters(*bandSend, bandBus, n);

    if (connected && networkRate)
    {
        if (sendChannels.load(std::memory_order_relaxed) != 1)
        {
            client.pushOutgoingAudio(bandBus.getReadPointer(0), bandBus.getReadPointer(1), n);
        }
        else
        {
            auto* mono = monoScratch.getWritePointer(0);
            juce::FloatVectorOperations::add(mono, bandBus.getReadPointer(0), bandBus.getReadPointer(1), n);
            juce::FloatVectorOperations::multiply(mono, 0.5f, n);
            client.pushOutgoingAudio(mono, mono, n);
        }
    }

    addClick(n, beats, sr);

    // What the player hears, to the chosen pair of device outputs.
    midiScratch.clear();
    stereoOut->processChain(stereoBus, midiScratch, n, blockLowLatency, blockLatencyLimit);
    stereoOut->applyFader(stereoBus.getWritePointer(0), stereoBus.getWritePointer(1), n, false);
    raiseMeters(*stereoOut, stereoBus, n);
    recorder.feed(stereoBus.getReadPointer(0), stereoBus.getReadPointer(1), n);

    const int pair = outputPair.load(std::memory_order_relaxed);
    auto outputAt = [&](int ch) -> float* { return ch >= 0 && ch < numOutputs ? outputs[ch] : nullptr; };
    float* outL = outputAt(2 * pair);
    float* outR = pair >= 0 ? outputAt(2 * pair + 1) : nullptr;
    if (outL != nullptr && outR != nullptr)
    {
        juce::FloatVectorOperations::copy(outL, stereoBus.getReadPointer(0), n);
        juce::FloatVectorOperations::copy(outR, stereoBus.getReadPointer(1), n);
    }
    else if (outL != nullptr)
    {
        juce::FloatVectorOperations::copy(outL, stereoBus.getReadPointer(0), n);
        juce::FloatVectorOperations::add(outL, stereoBus.getReadPointer(1), n);
        juce::FloatVectorOperations::multiply(outL, 0.5f, n);
    }
    else if (outR != nullptr)
    {
        juce::FloatVectorOperations::copy(outR, stereoBus.getReadPointer(1), n);
    }
}

void AudioEngine::processStrip(ChannelStrip& strip, juce::AudioBuffer<float>& buf, juce::MidiBuffer& midi,
                               int n, bool anySolo, bool fromBandmate, bool mono) noexcept
{
    strip.processChain(buf, midi, n, blockLowLatency, blockLatencyLimit);
    if (strip.id == blockTunerSource)
        tuner.push(buf.getReadPointer(0), n);

    auto* left = buf.getWritePointer(0);
    auto* right = buf.getWritePointer(1);

    // Bandmates are never sent back to the band.
    const bool toBand = !fromBandmate;
    const bool bandPre = toBand && strip.sendPre.load(std::memory_order_relaxed);
    const float bandTarget = [&]
    {
        const float db = strip.send.load(std::memory_order_relaxed);
        return strip.sendOn.load(std::memory_order_relaxed) && !strip.mute.load(std::memory_order_relaxed)
                       && db > ChannelStrip::silentFaderDb
                   ? std::pow(10.0f, db / 20.0f)
                   : 0.0f;
    }();
    auto addBandSend = [&]
    {
        addWithRamp(bandBus.getWritePointer(0), left, n, strip.bandGain, bandTarget);
        addWithRamp(bandBus.getWritePointer(1), right, n, strip.bandGain, bandTarget);
        strip.bandGain = bandTarget;
    };

    if (bandPre)
        addBandSend();
    addSends(strip, buf, n, true, fromBandmate);
    strip.applyFader(left, right, n, mono);
    raiseMeters(strip, buf, n);
    if (toBand && !bandPre)
        addBandSend();
    addSends(strip, buf, n, false, fromBandmate);

    const bool heard = !anySolo || strip.solo.load(std::memory_order_relaxed);
    const bool direct =
        fromBandmate
        || (strip.monitor.load(std::memory_order_relaxed) && strip.output.load(std::memory_order_relaxed));
    if (heard && direct)
        for (int ch = 0; ch < 2; ++ch)
            stereoBus.addFrom(ch, 0, buf, ch, 0, n);
}

void AudioEngine::addSends(ChannelStrip& strip, const juce::AudioBuffer<float>& buf, int n, bool pre,
                           bool fromBandmate) noexcept
{
    const bool muted = strip.mute.load(std::memory_order_relaxed);
    for (auto& send : strip.sends)
    {
        const int bus = send.bus.load(std::memory_order_relaxed);
        if (bus < 0 || bus >= StripIds::numAux)
        {
            send.lastGain = 0.0f;
            continue;
        }
        if (send.pre.load(std::memory_order_relaxed) != pre)
            continue;

        const float level = send.level.load(std::memory_order_relaxed);
        float gain =
            muted ? 0.0f : (level > ChannelStrip::silentSendDb ? std::pow(10.0f, level / 20.0f) : 0.0f);
        if (fromBandmate && auxes[(size_t) bus]->toBand.load(std::memory_order_relaxed))
            gain = 0.0f; // no echo: a bandmate never reaches the band again through an aux

        addWithRamp(auxBuffer.getWritePointer(2 * bus), buf.getReadPointer(0), n, send.lastGain, gain);
        addWithRamp(auxBuffer.getWritePointer(2 * bus + 1), buf.getReadPointer(1), n, send.lastGain, gain);
        send.lastGain = gain;
    }
}

void AudioEngine::addWithRamp(float* dst, const float* src, int n, float from, float to) noexcept
{
    if (std::abs(to - from) < 1.0e-6f)
    {
        if (to > 0.0f)
            juce::FloatVectorOperations::addWithMultiply(dst, src, to, n);
        return;
    }
    const float step = (to - from) / (float) n;
    for (int k = 0; k < n; ++k)
        dst[k] += src[k] * (from + step * (float) k);
}

void AudioEngine::raiseMeters(ChannelStrip& strip, const juce::AudioBuffer<float>& buf, int n) noexcept
{
    const float pl = buf.getMagnitude(0, 0, n);
    const float pr = buf.getMagnitude(1, 0, n);
    if (pl > strip.peakL.load(std::memory_order_relaxed))
        strip.peakL.store(pl, std::memory_order_relaxed);
    if (pr > strip.peakR.load(std::memory_order_relaxed))
        strip.peakR.store(pr, std::memory_order_relaxed);
    if (pl > 1.0f || pr > 1.0f)
        strip.clip.store(true, std::memory_order_relaxed);
}

juce::AudioBuffer<float> AudioEngine::auxView(int bus, int n) noexcept
{
    float* channels[2] = { auxBuffer.getWritePointer(2 * bus), auxBuffer.getWritePointer(2 * bus + 1) };
    return juce::AudioBuffer<float>(channels, 2, n);
}

bool AudioEngine::isRemoteSlotInUse(int index) const noexcept
{
    return juce::isPositiveAndBelow(index, StripIds::numRemote)
           && client.getState() == JamClient::State::Connected && client.getSlotId(index) >= 0;
}

void AudioEngine::syncRemoteStrips()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto peers = client.getPeers();
    for (int j = 0; j < StripIds::numRemote; ++j)
    {
        auto& strip = *remoteStrips[(size_t) j];
        juce::String newName, newInstrument;
        for (const auto& p : peers)
            if (p.slot == j)
            {
                newName = p.name;
                newInstrument = p.instrument;
            }

        if (newName.isEmpty() || (newName == strip.name && newInstrument == strip.icon))
            continue;

        // The strip passes to another bandmate: keep the old one's mix under their name.
        if (strip.name.isNotEmpty() && !strip.name.startsWith("Player "))
        {
            RemoteMix mix;
            mix.vol = strip.vol.load();
            mix.pan = strip.pan.load();
            mix.mute = strip.mute.load();
            for (int k = 0; k < ChannelStrip::numSends; ++k)
                mix.sends[(size_t) k] = { strip.sends[(size_t) k].bus.load(),
                                          strip.sends[(size_t) k].level.load(),
                                          strip.sends[(size_t) k].pre.load() };
            remoteMixes[strip.name] = mix;
        }

        strip.name = newName;
        strip.icon = newInstrument;
        strip.colour = ChannelStrip::defaultColour(j + 3);

        const auto remembered = remoteMixes.find(newName);
        const RemoteMix mix = remembered != remoteMixes.end() ? remembered->second : RemoteMix {};
        strip.vol = mix.vol;
        strip.pan = mix.pan;
        strip.mute = mix.mute;
        for (int k = 0; k < ChannelStrip::numSends; ++k)
        {
            strip.sends[(size_t) k].bus = mix.sends[(size_t) k].bus;
            strip.sends[(size_t) k].level = mix.sends[(size_t) k].level;
            strip.sends[(size_t) k].pre = mix.sends[(size_t) k].pre;
        }
    }
    sendChangeMessage();
}

double AudioEngine::estimateLatencyFromPeerMs(int slot) const
{
    if (!juce::isPositiveAndBelow(slot, StripIds::numRemote))
        return 0.0;
    const auto peers = client.getPeers();
    const auto peer =
        std::find_if(peers.begin(), peers.end(), [slot](const auto& p) { return p.slot == slot; });
    if (peer == peers.end())
        return 0.0;

    const auto& buffer = client.getJitterBuffer(slot);
    const double frameMs = buffer.getFrameSamples() * 1000.0 / 48000.0;
    double latency = frameMs * buffer.level.load() + frameMs
                     + 0.5 * (client.meanRttMs.load() + peer->pingMs + peer->latencyMs)
                     + (buffer.getLastCodec() == Codec::opus ? 2.5 : 0.0);
    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        const double rate = device->getCurrentSampleRate();
        if (rate > 0.0)
            latency +=
                (device->getOutputLatencyInSamples() + device->getCurrentBufferSizeSamples()) * 1000.0 / rate;
    }
    return latency;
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
    prepareFor(48000.0, 128);
}

void AudioEngine::prepareFor(double sr, int deviceBlock)
{
    sampleRate = sr;
    tuner.tunerSampleRate = sr;
    deviceBlockSize = deviceBlock;
    maxBlock = juce::jmax(minMaxBlock, deviceBlock);
    prepareBuffers(maxBlock);
    prepareAllStrips();
    lastCallbackMs = 0.0;
    resetClick();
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

    recorder.stop();
    client.disconnect();
    server.stop();
    locator.stopAdvertising();
    portMapper.stopThread(4000);
    portMapper.unmap();

    forEachStrip([](ChannelStrip& s) { s.clearAllPlugins(); });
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
    if (strips.size() < strips.capacity())
    {
        const juce::SpinLock::ScopedLockType lock(stripLock);
        strips.push_back(std::move(strip));
    }
    else
    {
        // The list must grow: build the larger list first, swap it in under the lock (moving
        // pointers only), and free the old storage after the lock.
        std::vector<std::unique_ptr<ChannelStrip>> grown;
        grown.reserve(strips.size() * 2 + 4);
        const juce::SpinLock::ScopedLockType lock(stripLock);
        for (auto& s : strips)
            grown.push_back(std::move(s));
        grown.push_back(std::move(strip));
        std::swap(grown, strips);
    }

    selectedStripId = id;
    tuner.sourceStripId = id;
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

void AudioEngine::removeStrip(int id)
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::unique_ptr<ChannelStrip> removed;
    {
        const juce::SpinLock::ScopedLockType lock(stripLock);
        auto it = std::find_if(strips.begin(), strips.end(), [id](const auto& s) { return s->id == id; });
        if (it == strips.end())
            return;
        removed = std::move(*it);
        strips.erase(it);
    }

    if (selectedStripId.load() == id)
        selectedStripId = strips.empty() ? -1 : strips.back()->id;
    if (midiTargetStripId.load() == id)
        midiTargetStripId = -1;

    removed->clearAllPlugins();
    sendChangeMessage();
    removed.reset();
}

ChannelStrip* AudioEngine::duplicateStrip(int id)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* source = findStrip(id);
    if (source == nullptr || (source->kind != StripKind::Audio && source->kind != StripKind::Instrument))
        return nullptr;

    const auto copyName = source->name + " copy";
    auto* copy = addStrip(source->kind, copyName, source->input.load(), source->stereo.load());
    applyStripXml(*copy, *source->createXml(), true); // settings, EQ and plug-ins with their state
    copy->name = copyName;
    sendChangeMessage();
    return copy;
}

bool AudioEngine::isAuxInUse(int bus) const
{
    if (!juce::isPositiveAndBelow(bus, StripIds::numAux))
        return false;

    auto sendsTo = [bus](const ChannelStrip& s)
    {
        for (const auto& send : s.sends)
            if (send.bus.load() == bus)
                return true;
        return false;
    };
    for (auto& s : strips)
        if (sendsTo(*s))
            return true;
    for (int i = 0; i < StripIds::numRemote; ++i)
        if (isRemoteSlotInUse(i) && sendsTo(*remoteStrips[(size_t) i]))
            return true;
    for (int i = 0; i < ChannelStrip::numInserts; ++i)
        if (auto* slot = auxes[(size_t) bus]->getSlot(i); slot != nullptr && slot->processor != nullptr)
            return true;
    return false;
}

int AudioEngine::findFreeAuxBus() const
{
    for (int k = 0; k < StripIds::numAux; ++k)
    {
        if (isAuxInUse(k))
            continue;
        bool remoteSends = false;
        for (auto& r : remoteStrips)
            for (const auto& send : r->sends)
                remoteSends = remoteSends || send.bus.load() == k;
        if (!remoteSends)
            return k;
    }
    return -1;
}

void AudioEngine::setAuxSend(int stripId, int sendSlot, int bus)
{
    auto* strip = findStrip(stripId);
    if (strip == nullptr || !juce::isPositiveAndBelow(sendSlot, ChannelStrip::numSends))
        return;

    auto& send = strip->sends[(size_t) sendSlot];
    const int clamped = bus < 0 ? -1 : juce::jmin(bus, StripIds::numAux - 1);
    if (clamped >= 0 && send.bus.load() < 0)
        send.level = -10.0f;
    send.bus = clamped;
    sendChangeMessage();
}

void AudioEngine::removeAux(int bus)
{
    if (!juce::isPositiveAndBelow(bus, StripIds::numAux))
        return;

    auto clearSendsTo = [bus](ChannelStrip& s)
    {
        for (auto& send : s.sends)
            if (send.bus.load() == bus)
                send.bus = -1;
    };
    for (auto& s : strips)
        clearSendsTo(*s);
    for (auto& r : remoteStrips)
        clearSendsTo(*r);

    auto& aux = *auxes[(size_t) bus];
    aux.clearAllPlugins();
    aux.eq.setParams(ChannelEQ::Params());
    aux.name = "Aux " + juce::String(bus + 1);
    aux.vol = 0.0f;
    aux.pan = 0.0f;
    aux.mute = false;
    aux.solo = false;
    aux.output = true;
    aux.toBand = false;
    sendChangeMessage();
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
