/*
 * Mixes one audio block. beginBlock() clears the buses. Each local track and bandmate then runs
 * its chain and adds into the aux buses, the band mix and the Stereo Out mix. The aux returns, the
 * Band Send and the Stereo Out then process those buses in place, and writeOutputs() copies the
 * result to the device. Buses keep their samples between these calls, so that order is what makes
 * a return hear every send. One MIDI scratch buffer serves every strip, so strips are processed
 * one at a time.
 */
#include "engine/MixGraph.h"

#include "engine/Tuner.h"

#include <cmath>

namespace kt
{
namespace
{
// Reallocates only when the shape differs, so repeated prepare() calls with the same size cost
// nothing.
void fit(juce::AudioBuffer<float>& buffer, int channels, int samples)
{
    if (buffer.getNumChannels() != channels || buffer.getNumSamples() != samples)
        buffer.setSize(channels, samples);
}

float dbToGain(float db) noexcept
{
    // For example, 0 dB gives 1 and −6 dB gives about 0.501.
    return std::pow(10.0f, db / 20.0f);
}
} // namespace

MixGraph::MixGraph(Tuner& t, const AuxStrips& auxStrips) : tuner(t), auxes(auxStrips)
{
    // Reserves room so that adding a block's MIDI normally does not allocate on the audio thread.
    midiScratch.ensureSize(4096);
}

void MixGraph::prepare(int maxBlock)
{
    fit(stereoBus, 2, maxBlock);
    fit(bandBus, 2, maxBlock);
    fit(monoScratch, 2, maxBlock);
    fit(demoBuffer, 2, maxBlock);
    // Two channels per aux bus, bus k on channels 2k and 2k + 1.
    fit(auxBuffer, 2 * StripIds::numAux, maxBlock);
    midiScratch.ensureSize(4096);
}

void MixGraph::beginBlock(int n) noexcept
{
    // Only the block's first n samples are cleared, since nothing past them is read.
    stereoBus.clear(0, n);
    bandBus.clear(0, n);
    auxBuffer.clear(0, n);
}

void MixGraph::processLocalTrack(ChannelStrip& strip, const float* const* inputs, int numInputs,
                                 const Block& block) noexcept
{
    const int n = block.numSamples;
    auto& buf = strip.buffer;
    if (strip.kind == StripKind::Instrument)
    {
        // An instrument starts from silence, and its plug-in makes the sound from the queued MIDI.
        buf.clear(0, n);
    }
    else
    {
        const int in = strip.input.load(std::memory_order_relaxed);
        const bool stereo = strip.stereo.load(std::memory_order_relaxed);
        auto inputAt = [&](int ch) -> const float*
        { return ch >= 0 && ch < numInputs ? inputs[ch] : nullptr; };
        const float* srcL = inputAt(in);
        // A stereo input whose right channel does not exist copies the left, for example input 3
        // on a 4-input device. A mono input feeds both sides.
        const float* srcR = stereo ? (inputAt(in + 1) != nullptr ? inputAt(in + 1) : srcL) : srcL;
        for (const auto& [dst, src] :
             { std::pair { buf.getWritePointer(0), srcL }, std::pair { buf.getWritePointer(1), srcR } })
        {
            if (src != nullptr)
                juce::FloatVectorOperations::copy(dst, src, n);
            else
                juce::FloatVectorOperations::clear(dst, n);
        }
    }

    midiScratch.clear();
    // Takes this strip's MIDI queued for the block's n samples.
    strip.midiQueue.removeNextBlockOfMessages(midiScratch, n);

    const bool mono = strip.kind == StripKind::Audio && !strip.stereo.load(std::memory_order_relaxed);
    processStrip(strip, buf, midiScratch, block, false, mono);
}

void MixGraph::processBandmate(ChannelStrip& strip, const Block& block, float* directLeft,
                               float* directRight) noexcept
{
    midiScratch.clear();
    processStrip(strip, strip.buffer, midiScratch, block, true, false, directLeft, directRight);
}

void MixGraph::processStrip(ChannelStrip& strip, juce::AudioBuffer<float>& buf, juce::MidiBuffer& midi,
                            const Block& block, bool fromBandmate, bool mono, float* directLeft,
                            float* directRight) noexcept
{
    const int n = block.numSamples;
    // The chain runs first, so sends, fader, meters and the tuner all see processed audio.
    strip.processChain(buf, midi, n, block.lowLatency, block.latencyLimitSamples);
    // The direct copies are taken after the chain and before any fader or send.
    if (directLeft != nullptr && directRight != nullptr)
    {
        juce::FloatVectorOperations::copy(directLeft, buf.getReadPointer(0), n);
        juce::FloatVectorOperations::copy(directRight, buf.getReadPointer(1), n);
    }
    // The tuner hears the left channel, before the fader.
    if (strip.id == block.tunerSourceId)
        tuner.push(buf.getReadPointer(0), n);

    auto* left = buf.getWritePointer(0);
    auto* right = buf.getWritePointer(1);

    // Bandmates are never sent back to the band.
    const bool toBand = !fromBandmate;
    // A pre-fader band send is added before applyFader changes the buffer in place. A post-fader
    // one is added after it. Swapping these would make the fader act on the wrong send.
    const bool bandPre = toBand && strip.sendPre.load(std::memory_order_relaxed);
    auto addBandSend = [&]
    {
        const float db = strip.send.load(std::memory_order_relaxed);
        const bool audible = strip.sendOn.load(std::memory_order_relaxed)
                             && !strip.mute.load(std::memory_order_relaxed)
                             && db > ChannelStrip::silentFaderDb;
        strip.bandGain.rampTo(audible ? dbToGain(db) : 0.0f, n);
        strip.bandGain.addStereoTo(bandBus.getWritePointer(0), bandBus.getWritePointer(1), left, right, n);
    };

    if (bandPre)
        addBandSend();
    addSends(strip, buf, n, true, fromBandmate);
    strip.applyFader(left, right, n, mono);
    // Meters read the signal after the fader.
    raiseMeters(strip, buf, n);
    if (toBand && !bandPre)
        addBandSend();
    addSends(strip, buf, n, false, fromBandmate);

    // Under any solo, only soloed strips reach the Stereo Out. Bandmates always go direct, while
    // local tracks go only when monitored with their output on.
    const bool heard = !block.anySolo || strip.solo.load(std::memory_order_relaxed);
    const bool direct =
        fromBandmate
        || (strip.monitor.load(std::memory_order_relaxed) && strip.output.load(std::memory_order_relaxed));
    if (heard && direct)
        for (int ch = 0; ch < 2; ++ch)
            stereoBus.addFrom(ch, 0, buf, ch, 0, n);
}

void MixGraph::addSends(ChannelStrip& strip, const juce::AudioBuffer<float>& buf, int n, bool pre,
                        bool fromBandmate) noexcept
{
    const bool muted = strip.mute.load(std::memory_order_relaxed);
    for (auto& send : strip.sends)
    {
        const int bus = send.bus.load(std::memory_order_relaxed);
        // An unset or out-of-range bus snaps the ramp to 0, so a bus chosen later fades in from
        // silence.
        if (bus < 0 || bus >= StripIds::numAux)
        {
            send.gain.jumpTo(0.0f);
            continue;
        }
        // Each send is handled in exactly one of the two passes, the pre-fader pass or the
        // post-fader pass.
        if (send.pre.load(std::memory_order_relaxed) != pre)
            continue;

        const float level = send.level.load(std::memory_order_relaxed);
        float gain = muted || level <= ChannelStrip::silentSendDb ? 0.0f : dbToGain(level);
        if (fromBandmate && auxes[(size_t) bus]->toBand.load(std::memory_order_relaxed))
            gain = 0.0f; // no echo: a bandmate never reaches the band again through an aux

        // Ramping across the block avoids a step in level when a send changes.
        send.gain.rampTo(gain, n);
        send.gain.addStereoTo(auxBuffer.getWritePointer(2 * bus), auxBuffer.getWritePointer(2 * bus + 1),
                              buf.getReadPointer(0), buf.getReadPointer(1), n);
    }
}

void MixGraph::processReturn(ChannelStrip& strip, juce::AudioBuffer<float>& bus, const Block& block) noexcept
{
    const int n = block.numSamples;
    midiScratch.clear();
    strip.processChain(bus, midiScratch, n, block.lowLatency, block.latencyLimitSamples);
    // Only aux strips feed the tuner here, so the Band Send and the Stereo Out never do.
    if (strip.kind == StripKind::Aux && strip.id == block.tunerSourceId)
        tuner.push(bus.getReadPointer(0), n);
    // Returns are never treated as a mono source.
    strip.applyFader(bus.getWritePointer(0), bus.getWritePointer(1), n, false);
    raiseMeters(strip, bus, n);
}

void MixGraph::processAuxReturn(ChannelStrip& aux, int k, const Block& block) noexcept
{
    const int n = block.numSamples;
    // The view points into auxBuffer without copying, so processing it changes the aux bus itself.
    auto bus = auxView(k, n);
    processReturn(aux, bus, block);
    // An aux may feed both the Stereo Out and the band mix.
    if (aux.output.load(std::memory_order_relaxed))
        for (int ch = 0; ch < 2; ++ch)
            stereoBus.addFrom(ch, 0, bus, ch, 0, n);
    if (aux.toBand.load(std::memory_order_relaxed))
        for (int ch = 0; ch < 2; ++ch)
            bandBus.addFrom(ch, 0, bus, ch, 0, n);
}

void MixGraph::processBandSend(ChannelStrip& bandSend, const Block& block) noexcept
{
    processReturn(bandSend, bandBus, block);
}

MixGraph::BandOutput MixGraph::getBandOutput(int channels, int n) noexcept
{
    // Any channel count other than 1 gets both sides.
    if (channels != 1)
        return { bandBus.getReadPointer(0), bandBus.getReadPointer(1) };
    auto* mono = monoScratch.getWritePointer(0);
    // For one channel, the average of left and right goes to monoScratch, so the band mix itself
    // is unchanged.
    juce::FloatVectorOperations::add(mono, bandBus.getReadPointer(0), bandBus.getReadPointer(1), n);
    juce::FloatVectorOperations::multiply(mono, 0.5f, n);
    return { mono, mono };
}

void MixGraph::processStereoOut(ChannelStrip& stereoOut, const Block& block) noexcept
{
    processReturn(stereoOut, stereoBus, block);
}

void MixGraph::writeOutputs(float* const* outputs, int numOutputs, int pair, int n) noexcept
{
    auto outputAt = [&](int ch) -> float* { return ch >= 0 && ch < numOutputs ? outputs[ch] : nullptr; };
    // Pair p maps to outputs 2p and 2p + 1. For example, pair 1 on a 3-output device finds only
    // output 2, which gets the average of left and right.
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

void MixGraph::raiseMeters(ChannelStrip& strip, const juce::AudioBuffer<float>& buf, int n) noexcept
{
    // The peak is the largest absolute sample. Meters are only raised here, never lowered, and
    // clip stays set once any sample goes beyond ±1.
    const float pl = buf.getMagnitude(0, 0, n);
    const float pr = buf.getMagnitude(1, 0, n);
    if (pl > strip.peakL.load(std::memory_order_relaxed))
        strip.peakL.store(pl, std::memory_order_relaxed);
    if (pr > strip.peakR.load(std::memory_order_relaxed))
        strip.peakR.store(pr, std::memory_order_relaxed);
    if (pl > 1.0f || pr > 1.0f)
        strip.clip.store(true, std::memory_order_relaxed);
}

juce::AudioBuffer<float> MixGraph::auxView(int bus, int n) noexcept
{
    // Bus k is channels 2k and 2k + 1 of auxBuffer.
    float* channels[2] = { auxBuffer.getWritePointer(2 * bus), auxBuffer.getWritePointer(2 * bus + 1) };
    return juce::AudioBuffer<float>(channels, 2, n);
}

} // namespace kt
