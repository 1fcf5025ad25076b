/*
 * Carries out each strip's per-block work and the moves of its plug-in slots. On the audio thread,
 * processChain runs the instrument and then the EQ and the inserts under the strip's lock, with
 * runSlot mapping the two strip channels onto each plug-in's own channel layout; applyFader then
 * ramps the gains towards the fader and pan. The message thread prepares slots before swapSlot
 * puts them in, and takes them out under the same lock. It deletes plug-ins only after the lock is
 * released, through retire, which tells onPluginWillBeDeleted first.
 */
#include "engine/ChannelStrip.h"

#include "dsp/BuiltInPlugin.h"

namespace kt
{
namespace
{
constexpr juce::uint32 palette[] = { 0xff3d9ee6, 0xff58c35a, 0xffe9c13a, 0xffe7843c, 0xffe25252,
                                     0xffc562d7, 0xff6a6ee8, 0xff3ec1c1, 0xff9aca3c, 0xffd56a9b };

// Reserved for emptyMidi in the constructor, so that the buffer's space exists before the audio
// thread uses it.
constexpr int maxMidiBytesPerBlock = 4096;

int rampLength(double sampleRate)
{
    // 20 ms of samples: at 48000 Hz, 960.
    return (int) std::floor(0.02 * sampleRate);
}
} // namespace

std::function<void(juce::AudioProcessor*)> ChannelStrip::onPluginWillBeDeleted;
std::function<void(const ChannelStrip&)> ChannelStrip::onStripWillBeDeleted;

//==============================================================================
void PluginSlot::prepare(double sampleRate, int blockSize)
{
    if (processor == nullptr)
        return;

    // The plug-in is released before it is prepared again, so a slot prepared a second time (a new
    // rate or block size) starts from a clean state.
    processor->releaseResources();
    processor->setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor->prepareToPlay(sampleRate, blockSize);

    numIns = processor->getTotalNumInputChannels();
    numOuts = processor->getTotalNumOutputChannels();
    latency = processor->getLatencySamples();

    // Scratch always has at least the strip's two channels, however few the plug-in declares; it
    // is resized only when its shape changes.
    const int channels = juce::jmax(2, numIns, numOuts);
    if (scratch.getNumChannels() != channels || preparedBlock != blockSize)
        scratch.setSize(channels, blockSize);
    preparedBlock = blockSize;

    // Null for external plug-ins; processChain reads the gain reduction only through this pointer.
    builtIn = dynamic_cast<BuiltInPlugin*>(processor.get());
}

//==============================================================================
void MidiSourceChoice::set(const juce::String& newChoice)
{
    // The old text ends up in `swapped` and is released when the function returns, after the lock,
    // so the spin lock is never held across a deallocation.
    juce::String swapped(newChoice);
    {
        const juce::SpinLock::ScopedLockType sl(lock);
        std::swap(value, swapped);
    }
}

juce::String MidiSourceChoice::get() const
{
    const juce::SpinLock::ScopedLockType sl(lock);
    return value;
}

bool MidiSourceChoice::takes(const juce::String& sourceIdentifier, bool isFollowTarget) const noexcept
{
    const juce::SpinLock::ScopedLockType sl(lock);
    // With "" the track takes MIDI only while it is the selection's target, whatever the source.
    if (value.isEmpty())
        return isFollowTarget;
    return value == "*" || value == sourceIdentifier;
}

//==============================================================================
void ChannelStrip::AuxSend::routeTo(int newBus) noexcept
{
    // -5 becomes -1 (no bus) and 7 becomes numAux - 1; the level is reset only when a send without
    // a bus gains one, so re-routing keeps its level.
    const int clamped = newBus < 0 ? -1 : juce::jmin(newBus, StripIds::numAux - 1);
    if (clamped >= 0 && bus.load() < 0)
        level = -10.0f;
    bus = clamped;
}

//==============================================================================
ChannelStrip::ChannelStrip(StripKind k, int stripId) : kind(k), id(stripId), colour(defaultColour(stripId))
{
    emptyMidi.ensureSize(maxMidiBytesPerBlock);
    midiQueue.reset(sampleRate);
    // The ramps start at the default 48 kHz length and are sized again for the real rate by
    // prepare().
    rampL.setLength(rampLength(sampleRate));
    rampR.setLength(rampLength(sampleRate));
}

ChannelStrip::~ChannelStrip()
{
    if (onStripWillBeDeleted)
        onStripWillBeDeleted(*this);
    // The strip callback runs first, then each plug-in is retired, which raises
    // onPluginWillBeDeleted for it.
    clearAllPlugins();
}

juce::uint32 ChannelStrip::defaultColour(int n) noexcept
{
    // |n| without overflow for the most negative int
    const auto magnitude = n < 0 ? 0u - (unsigned) n : (unsigned) n;
    // Strip 12 with ten colours picks entry 2; -3 picks entry 3.
    return palette[magnitude % std::size(palette)];
}

float ChannelStrip::faderGain(float db) noexcept
{
    // -6 dB gives about 0.501; anything at or below -96 dB is exactly 0.
    return db > silentFaderDb ? std::pow(10.0f, db / 20.0f) : 0.0f;
}

void ChannelStrip::prepare(double sr, int blockSize)
{
    sampleRate = sr;
    stripBlockSize = juce::jmax(blockSize, 16);
    if (buffer.getNumChannels() != 2 || buffer.getNumSamples() != stripBlockSize)
        buffer.setSize(2, stripBlockSize);

    eq.prepare(sr);
    midiQueue.reset(sr);

    rampL.setLength(rampLength(sr));
    rampR.setLength(rampLength(sr));
    // The fader starts the new configuration at its target, not partway through a ramp.
    rampL.jumpToTarget();
    rampR.jumpToTarget();

    // Only the slot pointers need the lock; the buffers above are audio-thread state that prepare
    // must not touch while the strip is processing.
    const juce::SpinLock::ScopedLockType sl(lock);
    if (instrument != nullptr)
        instrument->prepare(sr, stripBlockSize);
    for (auto& slot : inserts)
        if (slot != nullptr)
            slot->prepare(sr, stripBlockSize);
}

void ChannelStrip::processChain(juce::AudioBuffer<float>& buf, juce::MidiBuffer& midi, int n, bool lowLatency,
                                int latencyLimit) noexcept
{
    const juce::SpinLock::ScopedLockType sl(lock);

    if (instrument != nullptr && instrument->processor != nullptr)
    {
        if (instrument->bypass.load(std::memory_order_relaxed))
            buf.clear(0, n); // a bypassed instrument is silent
        else
            runSlot(*instrument, buf, midi, n, true);
    }

    eq.process(buf, n);

    int skipMask = 0;
    const PluginSlot* reducer = nullptr;
    for (int i = 0; i < numInserts; ++i)
    {
        auto* slot = inserts[(size_t) i].get();
        if (slot == nullptr || slot->processor == nullptr || slot->bypass.load(std::memory_order_relaxed))
            continue;
        if (lowLatency && slot->latency > latencyLimit)
        {
            // Bit i marks insert i; the meter reads it from latencySkipMask, which is zeroed
            // outside low-latency mode.
            skipMask |= 1 << i;
            continue;
        }
        runSlot(*slot, buf, midi, n, false);
        // Only the first built-in dynamics plug-in that actually ran feeds the meter; if none
        // runs, the meter shows 0.
        if (reducer == nullptr && slot->builtIn != nullptr && slot->builtIn->reportsGainReduction())
            reducer = slot;
    }

    gainReductionMeter.store(
        reducer != nullptr ? reducer->builtIn->gainReduction.load(std::memory_order_relaxed) : 0.0f,
        std::memory_order_relaxed);
    latencySkipMask.store(lowLatency ? skipMask : 0, std::memory_order_relaxed);
}

void ChannelStrip::runSlot(PluginSlot& slot, juce::AudioBuffer<float>& buf, juce::MidiBuffer& midi, int n,
                           bool isInstrument) noexcept
{
    // The buffer is left as it was: the slot behaves as though bypassed for this block.
    if (slot.preparedBlock < n)
        return; // never overrun a plug-in prepared for smaller blocks

    auto& scratch = slot.scratch;
    const int channels = scratch.getNumChannels();
    const auto* left = buf.getReadPointer(0);
    const auto* right = buf.getReadPointer(1);

    for (int j = 0; j < channels; ++j)
    {
        auto* dst = scratch.getWritePointer(j);
        // The strip has two channels: inputs past the second (a side-chain bus, say) get silence.
        if (isInstrument || j >= slot.numIns || j >= 2)
            juce::FloatVectorOperations::clear(dst, n);
        else if (slot.numIns == 1)
        {
            // A mono-input plug-in hears the average of both sides: L 0.4 and R 0.2 give 0.3.
            juce::FloatVectorOperations::add(dst, left, right, n);
            juce::FloatVectorOperations::multiply(dst, 0.5f, n);
        }
        else
            juce::FloatVectorOperations::copy(dst, j == 0 ? left : right, n);
    }

    // A view of the scratch channels for this block; it refers to them without allocating
    // (the framework keeps up to 32 channel pointers in place).
    juce::AudioBuffer<float> view(scratch.getArrayOfWritePointers(), channels, n);

    if (isInstrument)
        slot.processor->processBlock(view, midi);
    else
    {
        // Inserts get no MIDI. Clearing again afterwards drops any events a plug-in wrote, so they
        // do not reach the next insert.
        emptyMidi.clear();
        slot.processor->processBlock(view, emptyMidi);
        emptyMidi.clear();
    }

    // A plug-in with no outputs leaves the strip's signal untouched.
    if (slot.numOuts <= 0)
        return;

    const bool silent = view.hasBeenCleared();
    for (int side = 0; side < 2; ++side)
    {
        auto* dst = buf.getWritePointer(side);
        // A plug-in that cleared its buffer makes both strip sides silent, without copying from
        // the view.
        if (silent)
            juce::FloatVectorOperations::clear(dst, n);
        else
            juce::FloatVectorOperations::copy(dst, view.getReadPointer(slot.numOuts == 1 ? 0 : side), n);
    }
}

void ChannelStrip::applyFader(float* left, float* right, int n, bool monoSource) noexcept
{
    const float g =
        mute.load(std::memory_order_relaxed) ? 0.0f : faderGain(vol.load(std::memory_order_relaxed));
    const float p = juce::jlimit(-1.0f, 1.0f, pan.load(std::memory_order_relaxed));

    float targetL, targetR;
    if (monoSource)
    {
        const float angle = (p + 1.0f) * juce::MathConstants<float>::pi / 4.0f;
        // The sqrt2 factor gives unity at the centre: p = 0 gives an angle of pi/4 and cos times
        // sqrt2 = 1. Hard right (p = 1) gives L = 0 and R = about 1.414 g.
        targetL = g * juce::MathConstants<float>::sqrt2 * std::cos(angle);
        targetR = g * juce::MathConstants<float>::sqrt2 * std::sin(angle);
    }
    else
    {
        // The balance law only attenuates the far side: p = 0.5 gives L = 0.5 g and R = g.
        targetL = g * (p > 0.0f ? 1.0f - p : 1.0f);
        targetR = g * (p < 0.0f ? 1.0f + p : 1.0f);
    }

    rampL.setTarget(targetL);
    rampR.setTarget(targetR);

    if (!rampL.isMoving() && !rampR.isMoving())
    {
        // Once both ramps have settled, a constant multiply replaces the per-sample ramp.
        juce::FloatVectorOperations::multiply(left, rampL.getCurrent(), n);
        juce::FloatVectorOperations::multiply(right, rampR.getCurrent(), n);
        return;
    }
    rampL.applyTo(left, n);
    rampR.applyTo(right, n);
}

void ChannelStrip::moveInsert(int from, int to)
{
    if (!juce::isPositiveAndBelow(from, numInserts) || !juce::isPositiveAndBelow(to, numInserts)
        || from == to)
        return;

    const juce::SpinLock::ScopedLockType sl(lock);
    auto taken = std::move(inserts[(size_t) from]);
    // With from 1 and to 4, slots 2 to 4 move down to 1 to 3 and the taken slot lands in 4; the
    // other direction shifts slots up.
    if (from < to)
        std::move(inserts.begin() + from + 1, inserts.begin() + to + 1, inserts.begin() + from);
    else
        std::move_backward(inserts.begin() + to, inserts.begin() + from, inserts.begin() + from + 1);
    inserts[(size_t) to] = std::move(taken);
}

void ChannelStrip::clearAllPlugins()
{
    std::array<std::unique_ptr<PluginSlot>, numInserts + 1> detached;
    {
        const juce::SpinLock::ScopedLockType sl(lock);
        // Pointers are only detached under the lock; retiring happens after it is released, so the
        // audio thread never waits on a plug-in's destruction or on the callbacks.
        detached[0] = std::move(instrument);
        for (int i = 0; i < numInserts; ++i)
            detached[(size_t) i + 1] = std::move(inserts[(size_t) i]);
    }

    for (auto& slot : detached)
        retire(std::move(slot));
}

void ChannelStrip::retire(std::unique_ptr<PluginSlot> slot)
{
    if (slot != nullptr && slot->processor != nullptr && onPluginWillBeDeleted)
        onPluginWillBeDeleted(slot->processor.get());
    slot.reset();
}

std::unique_ptr<PluginSlot> ChannelStrip::swapSlot(int index, std::unique_ptr<PluginSlot> slot)
{
    jassert(index >= -1 && index < numInserts);
    // An invalid index hands the same slot back, so the caller keeps ownership of it.
    if (index < -1 || index >= numInserts)
        return slot;

    // Only the slot's address is taken here; the swap itself is made under the lock, because the
    // audio thread reads these pointers.
    auto& target = index < 0 ? instrument : inserts[(size_t) index];
    const juce::SpinLock::ScopedLockType sl(lock);
    std::swap(target, slot);
    return slot;
}

PluginSlot* ChannelStrip::getSlot(int index) const noexcept
{
    // -1 gives the instrument; any other index outside the inserts gives nullptr.
    if (index == -1)
        return instrument.get();
    return juce::isPositiveAndBelow(index, numInserts) ? inserts[(size_t) index].get() : nullptr;
}

} // namespace kt
