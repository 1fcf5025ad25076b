// Longer than most: the engine's front door, one short function per operation, the work itself in its rooms.

#include "engine/AudioEngine.h"

#include "dsp/BuiltInPlugin.h"

#include <algorithm>

namespace kt
{

// Both the plug-in loader and the session document get lambdas that capture this. Sample rate,
// block size, strip lookup and change broadcasts are therefore read from the engine each time they
// are needed, not fixed at construction. The callback reads its clock through clockUs, which is
// pointed at nowUs here.
AudioEngine::AudioEngine(juce::PropertySet& settingsStore, const EngineFolders& engineFolders)
    : pluginHost(engineFolders.appData.getChildFile("PluginList.xml"), &settingsStore),
      settings(settingsStore), folders(engineFolders),
      bandSend(std::make_unique<ChannelStrip>(StripKind::BandSend, StripIds::bandSend)),
      stereoOut(std::make_unique<ChannelStrip>(StripKind::Master, StripIds::stereoOut)),
      loader(pluginHost, { [this](int id) { return findStrip(id); }, [this] { return sampleRate.load(); },
                           [this] { return deviceBlockSize.load(); }, &transport.playHead,
                           [this] { sendChangeMessage(); } }),
      document({ transport, bandmates, auxes, *bandSend, *stereoOut, tuner, selectedStripId,
                 midiTargetStripId, pluginHost, loader, [this] { return getLocalStrips(); },
                 [this](StripKind kind, const juce::String& name) { return addStrip(kind, name, -1, false); },
                 [this](int id) { removeStrip(id); }, [this](int id) { return findStrip(id); },
                 [this] { sendChangeMessage(); } }),
      clockUs(&nowUs)
{
    bandSend->name = "Band Send";
    bandSend->colour = 0xffe9c13a;

    stereoOut->name = "Stereo Out";
    stereoOut->colour = 0xff8c8c8c;

    // Saved engine preferences are copied into the live fields once, here. Changes made to the
    // store later are not read by this constructor.
    const auto s = EngineSettings::read(settings);
    lowLatencyMode = s.lowLatencyMode;
    lowLatencyLimitMs = s.lowLatencyLimitMs;
    metronome.level = s.metronomeLevel;
    metronome.on = s.metronomeOn;
    metronome.sound = s.metronomeSound;
    outputPair = s.outputPair;
    recordEachPlayer = s.recordEachPlayer;
    bandmateOutputsOn = s.bandmateOutputs;

    // Encoder, jitter safety and the two connection flags come from their own settings group, read
    // through the same function that can be run again later.
    applyNetworkSettingsFromPrefs();
}

AudioEngine::~AudioEngine()
{
    // shutdown returns at once if it already ran, so an earlier explicit call makes this a no-op.
    shutdown();
}

void AudioEngine::applyNetworkSettingsFromPrefs()
{
    const auto net = NetworkSettings::read(settings);
    // A new encoder starts a new stream (and drops the frame being filled): only when it must.
    if (net.encoder != client.getRequestedEncoderSettings())
        client.setEncoderSettings(net.encoder);
    // sendChannels is read back from what the client reports, not from net.encoder, so it follows
    // the encoder in use even when setEncoderSettings was skipped above.
    sendChannels = client.getEncoderSettings().channels;
    // Every slot's jitter buffer gets the same safety value.
    for (int slot = 0; slot < JamClient::numSlots; ++slot)
        client.getJitterBuffer(slot).safety = net.jitterSafety;
    client.sendPrevious = net.sendPrevious;
    client.connectDirectly = net.connectDirectly;
}

// Visits each live strip once. Retired strips are not included, and the tracks lock is not taken
// here, so callers must not race with changes to the track list.
template <typename Fn> void AudioEngine::forEachStrip(Fn&& fn) const
{
    // Aux strips first, then local tracks, bandmates, Band Send and Stereo Out: the order
    // strips are prepared in when a device starts.
    for (auto& s : auxes.getStrips())
        fn(*s);
    for (auto& s : tracks.items())
        fn(*s);
    for (int i = 0; i < StripIds::numRemote; ++i)
        fn(bandmates.getStrip(i));
    fn(*bandSend);
    fn(*stereoOut);
}

//==============================================================================
// the device

void AudioEngine::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    // Without a device, 48000 Hz and 128-sample blocks are used so prepareFor still gets sizes to
    // work with.
    const auto sr = device != nullptr ? device->getCurrentSampleRate() : 48000.0;
    const auto bs = device != nullptr ? device->getCurrentBufferSizeSamples() : 128;

    prepareFor(sr, bs);
    // Counts every start, including starts with no device.
    ++deviceStarts;

    if (device != nullptr && sr > 0)
    {
        // One device buffer is added to the reported output latency. For example, 64 samples
        // reported plus a 128-sample buffer at 48 kHz gives (64 + 128) * 1000 / 48000 = 4 ms.
        outputLatencyMs = (device->getOutputLatencyInSamples() + bs) * 1000.0 / sr;
        // what the band hears of this player is later by the conversion to 48 kHz, when there is one
        const double toNetworkMs = isNetworkRate(sr) ? 0.0 : bandToNetwork.delayMs();
        // The client is given the full round trip: output latency, then input latency plus one
        // buffer, plus the resampler delay when the device is not at the network rate.
        client.deviceLatencyMs =
            (float) (outputLatencyMs.load() + (device->getInputLatencyInSamples() + bs) * 1000.0 / sr
                     + toNetworkMs);
    }
    else
    {
        // With no device, or a rate of zero, both latencies are reported as zero.
        outputLatencyMs = 0.0;
        client.deviceLatencyMs = 0.0f;
    }
}

void AudioEngine::prepareForTesting(double sr, int blockSize)
{
    // Non-positive test values are replaced by the same defaults a missing device gets.
    prepareFor(sr > 0.0 ? sr : 48000.0, blockSize > 0 ? blockSize : 128);
}

void AudioEngine::prepareFor(double sr, int deviceBlock)
{
    sampleRate = sr;
    tuner.tunerSampleRate = sr;
    deviceBlockSize = deviceBlock;
    // Every buffer is sized to maxBlock, which is never below minMaxBlock. A device block larger
    // than that minimum becomes maxBlock itself, so the usual device callback runs as a single
    // chunk.
    maxBlock = juce::jmax(minMaxBlock, deviceBlock);
    mix.prepare(maxBlock);
    // The scratch buffer is reallocated only when its length changes.
    if (directScratch.getNumSamples() != maxBlock)
        directScratch.setSize(2, maxBlock);
    // Each strip is prepared at the same rate and block size. The bandmates' own state is prepared
    // just after.
    forEachStrip([sr, this](ChannelStrip& s) { s.prepare(sr, maxBlock); });
    bandmates.prepare(sr, maxBlock);
    // The band mix reaches the network at 48 kHz, whatever the device's rate.
    bandToNetwork.prepare(2, sr, Codec::sampleRate);
    // Network-side buffers hold the most frames one block can produce after conversion, plus 8
    // frames of slack. For example, with maxBlock 512 at 44.1 kHz: ceil(512 * 48000 / 44100) + 8 =
    // 558 + 8 = 566.
    const int sent = (int) std::ceil(maxBlock * Codec::sampleRate / sr) + 8;
    // Interleaved buffers hold two floats per frame.
    bandInterleaved.assign((size_t) (2 * maxBlock), 0.0f);
    networkInterleaved.assign((size_t) (2 * sent), 0.0f);
    networkLeft.assign((size_t) sent, 0.0f);
    networkRight.assign((size_t) sent, 0.0f);
    // Zero disables the gap check for the first callback after a restart.
    lastCallbackMs = 0.0;
    metronome.reset();
}

// The device buffer is cut into chunks of at most maxBlock, and processBlock runs on each chunk.
// Strips therefore never see more samples than they were prepared for.
void AudioEngine::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs,
                                                   float* const* outputs, int numOutputs, int numSamples,
                                                   const juce::AudioIODeviceCallbackContext&)
{
    const juce::ScopedNoDenormals noDenormals;
    ++callbacksRun;

    // A callback counts as a gap when more than 2.5 block lengths plus 2 ms have passed since the
    // previous one. For 128 samples at 48 kHz, that is 2.667 * 2.5 + 2 = 8.67 ms.
    const auto nowMs = (double) clockUs() / 1000.0;
    const auto sr = sampleRate.load(std::memory_order_relaxed);
    if (lastCallbackMs > 0.0 && nowMs - lastCallbackMs > numSamples * 1000.0 / sr * 2.5 + 2.0)
        ++callbackGaps;
    lastCallbackMs = nowMs;

    // The mix uses the first 64 channels each way; anything past them stays silent.
    for (int ch = maxDeviceChannels; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            juce::FloatVectorOperations::clear(outputs[ch], numSamples);

    // The counts are clamped after the extra outputs are cleared, so the fixed-size pointer arrays
    // below can never be overrun.
    numInputs = juce::jlimit(0, maxDeviceChannels, numInputs);
    numOutputs = juce::jlimit(0, maxDeviceChannels, numOutputs);

    // These are stack arrays, so the audio thread allocates nothing per callback.
    const float* inChunk[maxDeviceChannels];
    float* outChunk[maxDeviceChannels];

    // The direct outputs learn the whole cycle length once. Each chunk then writes at its own
    // chunkOffset.
    bandmateOutputs.beginCycle(numSamples);
    for (int offset = 0; offset < numSamples; offset += maxBlock)
    {
        // Kept in a member so processBlock can place direct-output writes at the right point in
        // the device buffer.
        chunkOffset = offset;
        const int n = juce::jmin(maxBlock, numSamples - offset);
        // Each pointer is advanced to the chunk. Absent channels stay null, and later stages skip
        // them.
        for (int ch = 0; ch < numInputs; ++ch)
            inChunk[ch] = inputs[ch] != nullptr ? inputs[ch] + offset : nullptr;
        for (int ch = 0; ch < numOutputs; ++ch)
            outChunk[ch] = outputs[ch] != nullptr ? outputs[ch] + offset : nullptr;
        int chunkInputs = numInputs;
        // The demo signal replaces the first two inputs. chunkInputs becomes at least 2, so both
        // demo channels are read even on a device with fewer inputs.
        if (demoInput.load(std::memory_order_relaxed))
        {
            renderDemoInputs(n);
            auto& demo = mix.getDemoBuffer();
            inChunk[0] = demo.getReadPointer(0);
            inChunk[1] = demo.getReadPointer(1);
            chunkInputs = juce::jmax(2, numInputs);
        }
        processBlock(inChunk, chunkInputs, outChunk, numOutputs, n);
    }
}

void AudioEngine::renderDemoInputs(int n) noexcept
{
    auto& demo = mix.getDemoBuffer();
    // n is capped at the demo buffer's length, so a longer chunk renders only its start.
    n = juce::jmin(n, demo.getNumSamples());
    demoSignal.render(demo.getWritePointer(0), demo.getWritePointer(1), n,
                      sampleRate.load(std::memory_order_relaxed));
}

//==============================================================================
// one block

void AudioEngine::processBlock(const float* const* inputs, int numInputs, float* const* outputs,
                               int numOutputs, int n) noexcept
{
    // Outputs are zeroed first, so any channel the mix does not write stays silent.
    ++blocksRun;
    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            juce::FloatVectorOperations::clear(outputs[ch], n);

    const double sr = sampleRate.load(std::memory_order_relaxed);
    // The connection state is sampled once, so every stage of this block agrees on it.
    const bool connected = client.getState() == JamClient::State::Connected;

    // 1. The transport: the beat this block will be heard at, and the plug-ins' play head.
    const auto position = transport.beginBlock(sr, outputLatencyMs.load(std::memory_order_relaxed), n);
    mix.beginBlock(n);
    // Meters read the device inputs, or the demo signal, before any processing.
    raiseInputMeters(inputs, numInputs, n);

    // The tracks lock is held from here to the end of the block. It covers the bandmates, aux,
    // send and output stages as well as the local tracks.
    const juce::SpinLock::ScopedLockType lock(tracks.getLock());
    bandmates.beginBlock(connected);
    // Low-latency settings, tuner source and solo state are captured once for the whole block.
    auto block = beginBlock(n);

    // 2. Local tracks from the device inputs (instruments from their MIDI).
    for (auto& strip : tracks.items())
        mix.processLocalTrack(*strip, inputs, numInputs, block);

    // The recorder takes the whole block or none of it: every file of a recording stays on one
    // timeline.
    SessionRecorder::Block recording(recorder, n);

    // 3. Bandmates from their jitter buffers, at this device's rate; only connected slots cost
    //    anything. The recording takes each as it came in, before the strip's EQ, plug-ins and
    //    fader.
    for (int i = 0; i < StripIds::numRemote; ++i)
        if (bandmates.isActive(i))
        {
            // The strip's buffer is filled from the slot's jitter buffer at the device rate.
            bandmates.fill(i, n);
            auto& strip = bandmates.getStrip(i);
            // The recorder gets the raw buffer together with the client's id for the slot. This
            // happens before processBandmate changes it.
            if (recording.hasTracks())
                recording.bandmate(i, client.getSlotId(i), strip.buffer.getReadPointer(0),
                                   strip.buffer.getReadPointer(1));
            // For a bandmate with its own device output, processBandmate also leaves the strip's
            // stereo signal in directScratch. That signal is then written at this chunk's offset.
            // directScratch is maxBlock long, so n always fits.
            if (bandmateOutputs.wants(i))
            {
                auto* left = directScratch.getWritePointer(0);
                auto* right = directScratch.getWritePointer(1);
                mix.processBandmate(strip, block, left, right);
                bandmateOutputs.write(i, chunkOffset, left, right, n);
            }
            else
            {
                mix.processBandmate(strip, block);
            }
        }

    // 4. Aux returns to the Stereo Out and/or the band.
    for (int k = 0; k < StripIds::numAux; ++k)
        mix.processAuxReturn(auxes.get(k), k, block);

    // 5. The band mix through the Band Send strip, to the network (at 48 kHz).
    mix.processBandSend(*bandSend, block);
    // The band output is fetched only when it has a use: sending, recording, or both. sendChannels
    // picks mono or stereo.
    if (connected || recording.hasTracks())
    {
        const auto band = mix.getBandOutput(sendChannels.load(std::memory_order_relaxed), n);
        if (connected)
        {
            // At the network rate the mix goes out as it is. Any other rate is resampled first.
            if (isNetworkRate(sr))
                client.pushOutgoingAudio(band.left, band.right, n);
            else
                sendConverted(band.left, band.right, n);
        }
        recording.own(band.left, band.right); // what the band hears from this player
    }

    // 6. The click, the Stereo Out strip, the recorder and the device outputs.
    metronome.addTo(mix.getStereoLeft(), mix.getStereoRight(), n, position.beats, position.state, sr);
    // The click and the notification cue are both on the stereo bus before processStereoOut runs.
    notificationCue.addTo(mix.getStereoLeft(), mix.getStereoRight(), n, sr);
    mix.processStereoOut(*stereoOut, block);
    // The recorded mix is the stereo bus after processStereoOut, click and cue included.
    recording.mix(mix.getStereoBus().getReadPointer(0), mix.getStereoBus().getReadPointer(1));
    // outputPair chooses which device output pair carries the stereo mix.
    mix.writeOutputs(outputs, numOutputs, outputPair.load(std::memory_order_relaxed), n);
}

void AudioEngine::sendConverted(const float* left, const float* right, int n) noexcept
{
    // n is capped at the interleave buffer's capacity of maxBlock frames.
    n = juce::jmin(n, (int) bandInterleaved.size() / 2);
    for (int i = 0; i < n; ++i)
    {
        bandInterleaved[(size_t) (2 * i)] = left[i];
        bandInterleaved[(size_t) (2 * i + 1)] = right[i];
    }
    // The resampler may write no more than networkLeft's length, the frame count worked out in
    // prepareFor.
    const auto r =
        bandToNetwork.process(bandInterleaved.data(), n, networkInterleaved.data(), (int) networkLeft.size());
    for (int i = 0; i < r.made; ++i)
    {
        networkLeft[(size_t) i] = networkInterleaved[(size_t) (2 * i)];
        networkRight[(size_t) i] = networkInterleaved[(size_t) (2 * i + 1)];
    }
    // A block can yield no converted frames. Nothing is pushed then.
    if (r.made > 0)
        client.pushOutgoingAudio(networkLeft.data(), networkRight.data(), r.made);
}

MixGraph::Block AudioEngine::beginBlock(int n) noexcept
{
    MixGraph::Block block;
    block.numSamples = n;
    block.lowLatency = lowLatencyMode.load(std::memory_order_relaxed);
    // The limit is converted from milliseconds to samples and truncated. For example, 5 ms at 48
    // kHz gives 240 samples.
    block.latencyLimitSamples = (int) (lowLatencyLimitMs.load(std::memory_order_relaxed) * 0.001
                                       * sampleRate.load(std::memory_order_relaxed));
    block.tunerSourceId = tuner.sourceStripId.load(std::memory_order_relaxed);
    // Solo is checked once per block, not once per strip.
    block.anySolo = anySolo();
    return block;
}

// Bandmate slots that are not active are ignored even if their strip has solo set. Band Send and
// Stereo Out never count.
bool AudioEngine::anySolo() const noexcept
{
    auto soloed = [](const ChannelStrip& s) { return s.solo.load(std::memory_order_relaxed); };
    for (auto& s : tracks.items())
        if (soloed(*s))
            return true;
    for (int i = 0; i < StripIds::numRemote; ++i)
        if (bandmates.isActive(i) && soloed(bandmates.getStrip(i)))
            return true;
    for (auto& a : auxes.getStrips())
        if (soloed(*a))
            return true;
    return false;
}

// This only ever raises each channel's stored peak; nothing here lowers it.
void AudioEngine::raiseInputMeters(const float* const* inputs, int numInputs, int n) noexcept
{
    for (int ch = 0; ch < numInputs; ++ch)
    {
        if (inputs[ch] == nullptr)
            continue;
        const auto range = juce::FloatVectorOperations::findMinAndMax(inputs[ch], n);
        // The peak is the larger magnitude of the block's minimum and maximum. For example, a
        // minimum of -0.8 and a maximum of 0.5 gives 0.8.
        const auto peak = juce::jmax(std::abs(range.getStart()), std::abs(range.getEnd()));
        auto& held = inputPeaks[(size_t) ch];
        if (peak > held.load(std::memory_order_relaxed))
            held.store(peak, std::memory_order_relaxed);
    }
}

//==============================================================================
// engine services

bool AudioEngine::ensureNetworkSampleRate(juce::String& error)
{
    // Checks run in order: no device is an error; the network rate passes; a device that offers 48
    // kHz is switched to it; another rate the resamplers handle passes; anything else is an error.
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr)
    {
        error = "No audio device is open. Choose one in Preferences > Audio.";
        return false;
    }

    // This is the rate the engine was last prepared for, not a fresh query to the device.
    if (isNetworkRate(sampleRate.load()))
        return true;

    // 48 kHz spares the conversion (and its half millisecond) both ways: switch when the device can.
    if (device->getAvailableSampleRates().contains(48000.0))
    {
        auto setup = deviceManager.getAudioDeviceSetup();
        setup.sampleRate = 48000.0;
        // setAudioDeviceSetup returns an empty string on success. Reopening the device starts the
        // callback again, which prepares the engine for the new rate.
        error = deviceManager.setAudioDeviceSetup(setup, true);
        return error.isEmpty();
    }

    // Any other common rate jams through the resamplers.
    if (canJamAt(sampleRate.load()))
        return true;

    error = device->getName() + " runs at " + juce::String(sampleRate.load() / 1000.0, 1)
            + " kHz, which Ensemblo can't jam at. Choose a rate from 8 to 192 kHz in Preferences > Audio.";
    return false;
}

void AudioEngine::storeDeviceState(juce::PropertySet& store) const
{
    // When the device manager has no state to give, the stored value is left as it was.
    if (auto state = deviceManager.createStateXml())
        store.setValue(SettingKeys::audioDeviceState, state->toString());
}

// Runs only once. Callbacks are removed first, so no block is processed while the recorder, direct
// outputs, network and plug-ins are torn down.
void AudioEngine::shutdown()
{
    if (isShutDown)
        return;
    isShutDown = true;

    deviceManager.removeAudioCallback(this);
    deviceManager.removeMidiInputDeviceCallback({}, this);

    recorder.stop();
    bandmateOutputs.close();
    client.disconnect();
    server.stop();
    locator.stopAdvertising();
    // The port mapper's thread gets up to 4000 ms to stop before its mappings are removed.
    portMapper.stopThread(4000);
    portMapper.unmap();

    // Plug-ins are cleared on every live strip and on retired strips whose deferred release has
    // not yet run.
    forEachStrip([](ChannelStrip& s) { s.clearAllPlugins(); });
    for (auto& s : retired)
        s->clearAllPlugins();
}

void AudioEngine::setTransportRunning(bool run)
{
    // Alone, beat 0 falls when this moment reaches the speakers.
    int64_t aheadUs = 0;
    // Output latency plus one buffer, in microseconds. For example, 192 samples at 48 kHz gives
    // 4000 µs.
    if (auto* device = deviceManager.getCurrentAudioDevice();
        device != nullptr && device->getCurrentSampleRate() > 0)
        aheadUs = (int64_t) ((device->getOutputLatencyInSamples() + device->getCurrentBufferSizeSamples())
                             * 1000.0 / device->getCurrentSampleRate() * 1000.0);
    transport.setRunning(run, aheadUs);
}

void AudioEngine::handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message)
{
    // A message with no source is routed with an empty identifier, the same as injected messages.
    routeMidi(source != nullptr ? source->getIdentifier() : juce::String(), message);
}

void AudioEngine::injectMidi(const juce::MidiMessage& message)
{
    juce::MidiMessage stamped(message);
    // The timestamp is in seconds on the high-resolution millisecond counter.
    stamped.setTimeStamp(juce::Time::getMillisecondCounterHiRes() * 0.001);
    routeMidi({}, stamped);
}

void AudioEngine::setStripMidiInput(int stripId, const juce::String& midiIn)
{
    // An unknown strip id is ignored.
    if (auto* strip = findStrip(stripId))
        strip->midiIn.set(midiIn);
}

//==============================================================================
// bandmates

void AudioEngine::syncRemoteStrips()
{
    // The slot list is synced first so the direct outputs can follow the new slots before
    // listeners are told.
    bandmates.sync();
    updateBandmateOutputs();
    sendChangeMessage();
}

bool AudioEngine::deviceIsJack() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    // JACK is detected by the device type's name.
    return device != nullptr && device->getTypeName() == "JACK";
}

void AudioEngine::updateBandmateOutputs()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const bool on = bandmateOutputsOn.load() && !isShutDown && deviceIsJack();
    std::array<juce::String, BandmateOutputs::numSlots> names;
    // Names are filled only for connected peers whose slot is in range and has a client id. Every
    // other slot, and every slot when outputs are off, gets an empty name.
    if (on && client.getState() == JamClient::State::Connected)
        for (const auto& p : client.getPeers())
            if (juce::isPositiveAndBelow(p.slot, BandmateOutputs::numSlots) && client.getSlotId(p.slot) >= 0)
                names[(size_t) p.slot] = p.name;
    bandmateOutputs.sync(on, names);
}

double AudioEngine::ownOutputLatencyMs() const
{
    // This is read from the current device on each call, and returns 0 when there is no device or
    // it reports a zero rate.
    if (auto* device = deviceManager.getCurrentAudioDevice())
        if (const double rate = device->getCurrentSampleRate(); rate > 0.0)
            return (device->getOutputLatencyInSamples() + device->getCurrentBufferSizeSamples()) * 1000.0
                   / rate;
    return 0.0;
}

double AudioEngine::estimateLatencyFromPeerMs(int slot) const
{
    return bandmates.estimateLatencyFromPeerMs(slot, ownOutputLatencyMs());
}

Bandmates::LatencyParts AudioEngine::latencyPartsFromPeer(int slot) const
{
    return bandmates.latencyPartsFromPeer(slot, ownOutputLatencyMs());
}

//==============================================================================
// recording

juce::String AudioEngine::recordingFileName(const juce::Time& start) const
{
    const bool connected = client.getState() == JamClient::State::Connected;
    // The server name becomes part of the file name only while connected.
    return SessionRecorder::fileNameFor(start, connected ? client.getServerName() : juce::String());
}

bool AudioEngine::startRecording()
{
    JUCE_ASSERT_MESSAGE_THREAD
    folders.recordings.createDirectory(); // the player may have deleted it
    const auto now = juce::Time::getCurrentTime();
    const auto name = recordingFileName(now);
    // Without per-player recording, only the mix file is written, straight into the recordings
    // folder.
    if (!recordEachPlayer.load())
        return recorder.start(folders.recordings.getChildFile(name), sampleRate.load());

    // A folder named like the mix holds the mix, a file for each player, the log and the session.
    const auto folder = folders.recordings.getChildFile(
        juce::File::createLegalFileName(name.upToLastOccurrenceOf(".wav", false, false)));
    // createDirectory also succeeds when the folder already exists. For example, a name of
    // Take.wav gives a folder Take holding Take/Take.wav.
    if (!folder.createDirectory())
        return false;
    MultitrackTake::Options o;
    o.folder = folder;
    o.mixFile = folder.getChildFile(name);
    o.sampleRate = sampleRate.load();
    o.maxBlock = maxBlock;
    const bool connected = client.getState() == JamClient::State::Connected;
    // When connected, the player name used for the connection is taken; otherwise the saved
    // display name.
    o.ownName =
        connected ? client.getConnectParams().playerName : settings.getValue(SettingKeys::displayName);
    // Any channel count other than 1 is recorded as stereo.
    o.ownChannels = sendChannels.load() == 1 ? 1 : 2;
    o.ownLatencyMs = client.deviceLatencyMs.load();
    o.startTime = now;
    o.diskSync = &recorder.diskSync;
    // The take calls this itself, so the list reflects the peers at that moment. It is empty while
    // disconnected, and peers without a slot are left out.
    o.band.members = [this]
    {
        std::vector<MultitrackTake::Member> list;
        if (client.getState() != JamClient::State::Connected)
            return list;
        for (const auto& p : client.getPeers())
            if (p.slot >= 0)
                list.push_back({ (int) p.id, p.name, p.channels, p.slot });
        return list;
    };
    // From a bandmate playing to this player hearing it: the same estimate the band panel shows,
    // with the output latency the click is placed by.
    o.band.delayMs = [this](int slot)
    { return bandmates.latencyPartsFromPeer(slot, outputLatencyMs.load()).total(); };
    // Reads each slot's received-frame counter from its jitter buffer.
    o.band.framesReceived = [this](int slot)
    { return (int64_t) client.getJitterBuffer(slot).received.load(); };
    auto take = std::make_unique<MultitrackTake>(std::move(o));
    // A take that is not valid starts nothing. The folder made above stays.
    if (!take->isValid())
        return false;
    // This is the same path given to the take as mixFile.
    const auto mixFile = folder.getChildFile(name);
    return recorder.start(mixFile, sampleRate.load(), std::move(take));
}

juce::File AudioEngine::stopRecording()
{
    JUCE_ASSERT_MESSAGE_THREAD
    recorder.stop();
    // The result is whatever path the recorder reports after stopping.
    return juce::File(recorder.getPath());
}

//==============================================================================
// strips

ChannelStrip* AudioEngine::addStrip(StripKind kind, const juce::String& name, int inputChannel, bool stereo)
{
    // Only local audio and instrument tracks are made here.
    jassert(kind == StripKind::Audio || kind == StripKind::Instrument);
    JUCE_ASSERT_MESSAGE_THREAD

    const int id = tracks.takeNextId();
    auto strip = std::make_unique<ChannelStrip>(kind, id);

    // Counts are taken before the new strip is added. With two audio tracks present, an unnamed
    // new one becomes "Audio 3".
    const int localBefore = tracks.size();
    int sameKind = 0;
    for (auto& s : tracks.items())
        if (s->kind == kind)
            ++sameKind;

    strip->name = name.isNotEmpty() ? name
                                    : juce::String(kind == StripKind::Instrument ? "Inst " : "Audio ")
                                          + juce::String(sameKind + 1);
    // The colour comes from the strip's position among all local tracks, whatever their kind.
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
        // Without an explicit channel, the track index is used, capped at the last active input.
        // With 2 active inputs and 3 tracks this gives min(1, 3) = 1; with no device it gives 0.
        strip->input = juce::jmin(juce::jmax(deviceInputs - 1, 0), localBefore);
    }

    strip->stereo = stereo;
    strip->icon = kind == StripKind::Instrument ? "keys" : "mic";
    // The strip is prepared before it joins the list the audio thread walks.
    strip->prepare(sampleRate.load(), maxBlock);

    auto* added = tracks.add(std::move(strip));

    // The new strip becomes the selection and the tuner source. An instrument also becomes the
    // MIDI target.
    selectedStripId = id;
    tuner.sourceStripId = id;
    if (kind == StripKind::Instrument)
        midiTargetStripId = id;

    sendChangeMessage();
    return added;
}

// Lookup order is local, bandmates, Band Send, Stereo Out, then aux. A null result means no strip
// has that id.
ChannelStrip* AudioEngine::findStrip(int id) const
{
    if (auto* local = tracks.find(id))
        return local;
    if (auto* remote = bandmates.find(id))
        return remote;
    if (bandSend->id == id)
        return bandSend.get();
    if (stereoOut->id == id)
        return stereoOut.get();
    return auxes.find(id);
}

// An empty string means something reaches the band. The checks are a muted or silent Band Send
// first, then each local track, sent either directly or through an aux that returns to the band.
juce::String AudioEngine::notSendingReason() const
{
    const auto& band = *bandSend;
    if (band.mute.load())
        return "the Band Send is muted";
    if (band.vol.load() <= ChannelStrip::silentFaderDb)
        return "the Band Send is at -inf";
    // A pre-fader send ignores the fader, so only mute can silence it.
    const auto audible = [](const ChannelStrip& s, bool pre)
    { return !s.mute.load() && (pre || s.vol.load() > ChannelStrip::silentFaderDb); };
    // a track sent to the band, or a track feeding an aux that returns to the band
    for (const auto* s : getLocalStrips())
    {
        // A direct band send counts when it is on, above the silent level, and audible by its pre
        // or post setting.
        if (s->sendOn.load() && s->send.load() > ChannelStrip::silentFaderDb
            && audible(*s, s->sendPre.load()))
            return {};
        for (const auto& send : s->sends)
        {
            const int bus = send.bus.load();
            // An aux send counts only when its bus is in range, its level is above the silent send
            // level, and the aux itself goes to the band with its own fader up and unmuted.
            if (bus >= 0 && bus < StripIds::numAux && send.level.load() > ChannelStrip::silentSendDb
                && audible(*s, send.pre.load()))
            {
                const auto& aux = getAuxStrip(bus);
                if (aux.toBand.load() && audible(aux, false))
                    return {};
            }
        }
    }
    return "no track is sent to the band";
}

std::vector<ChannelStrip*> AudioEngine::getLocalStrips() const
{
    return tracks.getAll();
}

void AudioEngine::removeStrip(int id)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto removed = tracks.take(id);
    if (removed == nullptr)
        return;

    // The selection falls to the last remaining track, or -1 when none are left.
    if (selectedStripId.load() == id)
        selectedStripId = tracks.isEmpty() ? -1 : tracks.back().id;
    if (midiTargetStripId.load() == id)
        midiTargetStripId = -1;

    // Plug-ins are cleared and listeners told before the strip is retired. The strip object
    // outlives that broadcast.
    removed->clearAllPlugins();
    sendChangeMessage();
    retireStrip(std::move(removed));
}

void AudioEngine::retireStrip(std::unique_ptr<ChannelStrip> strip)
{
    // The change broadcast is delivered by a message already queued (or queued just now); a
    // message queued after it runs after every listener has heard of the change.
    retired.push_back(std::move(strip));
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    // Without a message manager, the strip stays in retired until the engine is destroyed.
    if (mm == nullptr)
        return; // nobody is listening; the engine frees it when it goes
    std::weak_ptr<int> alive = lifeToken;
    auto* raw = retired.back().get();
    juce::MessageManager::callAsync(
        [this, alive, raw]
        {
            // Once every owner of lifeToken is gone, the handler returns without touching the
            // engine.
            if (alive.expired())
                return;
            const auto it =
                std::find_if(retired.begin(), retired.end(), [raw](const auto& s) { return s.get() == raw; });
            if (it != retired.end())
                retired.erase(it);
        });
}

ChannelStrip* AudioEngine::duplicateStrip(int id)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* source = findStrip(id);
    // Only local audio and instrument tracks can be duplicated. Any other id returns null.
    if (source == nullptr || (source->kind != StripKind::Audio && source->kind != StripKind::Instrument))
        return nullptr;

    const auto copyName = source->name + " copy";
    // The copy starts on the source's input and channel mode, so addStrip's default input choice
    // is skipped.
    auto* copy = addStrip(source->kind, copyName, source->input.load(), source->stereo.load());
    applyStripXml(*copy, *source->createXml(), true); // settings, EQ and plug-ins with their state
    // The name is set again after the XML is applied, so the copy keeps its own name whatever the
    // XML holds.
    copy->name = copyName;
    sendChangeMessage();
    return copy;
}

//==============================================================================
// aux buses

void AudioEngine::setAuxSend(int stripId, int sendSlot, int bus)
{
    auto* strip = findStrip(stripId);
    // An unknown strip or an out-of-range send slot is ignored. The bus number itself is handed to
    // routeTo unchecked.
    if (strip == nullptr || !juce::isPositiveAndBelow(sendSlot, ChannelStrip::numSends))
        return;
    strip->sends[(size_t) sendSlot].routeTo(bus);
    sendChangeMessage();
}

void AudioEngine::removeAux(int bus)
{
    // Bus numbers outside the aux range do nothing.
    if (!juce::isPositiveAndBelow(bus, StripIds::numAux))
        return;
    auxes.remove(bus, tracks, bandmates);
    sendChangeMessage();
}

void AudioEngine::createReverbAux(int stripId, int sendSlot)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const int bus = findFreeAuxBus();
    if (bus < 0)
        return;

    auto& aux = auxes.get(bus);
    aux.name = "Reverb";
    // The new aux goes to Stereo Out only, not to the band.
    aux.output = true;
    aux.toBand = false;

    // The send is routed only when the strip exists and the send slot is in range. The aux is
    // created either way.
    if (auto* strip = findStrip(stripId);
        strip != nullptr && juce::isPositiveAndBelow(sendSlot, ChannelStrip::numSends))
        strip->sends[(size_t) sendSlot].routeTo(bus);
    // Listeners hear of the new aux before its plug-in is loaded.
    sendChangeMessage();

    juce::PluginDescription reverb;
    for (const auto& d : BuiltInPlugin::getDescriptions())
        if (d.fileOrIdentifier == "kt.reverb")
            reverb = d;

    // The callback keeps the aux's id, not a reference, and looks the strip up again when it runs.
    const int auxId = aux.id;
    loadPlugin(auxId, 0, reverb,
               [this, auxId](bool ok, const juce::String&)
               {
                   auto* strip = findStrip(auxId);
                   auto* slot = strip != nullptr ? strip->getSlot(0) : nullptr;
                   // It gives up when the load failed, the strip or slot is gone, or the slot has
                   // no processor.
                   if (!ok || slot == nullptr || slot->processor == nullptr)
                       return;
                   for (auto* parameter : slot->processor->getParameters())
                   {
                       auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameter);
                       if (withId == nullptr)
                           continue;
                       // The reverb is set fully wet with no dry signal, as an aux return. These
                       // are normalised values from 0 to 1.
                       if (withId->paramID == "dry")
                           parameter->setValueNotifyingHost(0.0f);
                       else if (withId->paramID == "wet")
                           parameter->setValueNotifyingHost(1.0f);
                       else if (withId->paramID == "size")
                           parameter->setValueNotifyingHost(0.6f);
                   }
                   sendChangeMessage();
               });
}

} // namespace kt
