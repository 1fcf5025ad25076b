#pragma once

#include "engine/ChannelStrip.h"

#include <array>
#include <memory>

namespace kt
{

class Tuner;

/**
    The work of one block of the mix: each strip's chain, its sends to the aux buses and the band
    mix with their ramps, fader and pan, meters and the tuner tap; the aux returns; the Band Send
    and the Stereo Out; and the copy to the device outputs. The strips themselves belong to the
    engine; the graph owns only the buses it mixes into.

    Buses are sized in prepare() (message thread, no audio running); everything else runs on the
    audio thread and allocates nothing.
*/
class MixGraph
{
public:
    using AuxStrips = std::array<std::unique_ptr<ChannelStrip>, StripIds::numAux>; ///< as AuxBuses holds them

    /** A graph for the engine's tuner and aux strips (they live as long as the graph). */
    MixGraph(Tuner& tuner, const AuxStrips& auxStrips);

    /** Sizes the buses for blocks of up to maxBlock samples (reallocating only on a change). */
    void prepare(int maxBlock);

    /** What every strip of one block is processed with, read once at the block's start. */
    struct Block
    {
        int numSamples = 0;
        bool anySolo = false;
        bool lowLatency = false;     ///< skip inserts whose latency exceeds the limit
        int latencyLimitSamples = 0; ///< that limit
        int tunerSourceId = -1;      ///< the strip the tuner listens to
    };

    /** Starts a block: the Stereo Out mix, the band mix and the aux buses are cleared. */
    void beginBlock(int numSamples) noexcept;

    /** A local track: its device input (silence for an instrument), its queued MIDI, its chain,
        band send, aux sends, fader and pan, meters, and the Stereo Out when it is monitored. */
    void processLocalTrack(ChannelStrip& strip, const float* const* inputs, int numInputs,
                           const Block& block) noexcept;

    /** A bandmate whose strip buffer already holds their audio: chain, sends, fader, meters and
        the Stereo Out; never the band mix. */
    void processBandmate(ChannelStrip& strip, const Block& block) noexcept
    {
        processBandmate(strip, block, nullptr, nullptr);
    }

    /** The same, also copying the strip after its EQ and plug-ins, before its fader, into
        `directLeft` and `directRight` (a bandmate's outputs of their own). */
    void processBandmate(ChannelStrip& strip, const Block& block, float* directLeft,
                         float* directRight) noexcept;

    /** Aux return k processes aux bus k in place and goes to the Stereo Out and/or the band mix.
        An aux is solo-safe. */
    void processAuxReturn(ChannelStrip& aux, int bus, const Block& block) noexcept;

    /** The Band Send strip processes the band mix in place; it is never heard locally. */
    void processBandSend(ChannelStrip& bandSend, const Block& block) noexcept;

    /** The band mix as the network takes it: both sides, or (L + R) / 2 in the left pointer when
        one channel is sent. */
    struct BandOutput
    {
        const float* left;
        const float* right;
    };
    BandOutput getBandOutput(int channels, int numSamples) noexcept;

    /** The Stereo Out mix, for the click to be added before the Stereo Out strip runs. */
    float* getStereoLeft() noexcept { return stereoBus.getWritePointer(0); }
    float* getStereoRight() noexcept { return stereoBus.getWritePointer(1); }
    const juce::AudioBuffer<float>& getStereoBus() const noexcept { return stereoBus; }

    /** The Stereo Out strip processes what the player hears. */
    void processStereoOut(ChannelStrip& stereoOut, const Block& block) noexcept;

    /** Copies what the player hears to device outputs 2p and 2p + 1 (or (L + R) / 2 to 2p alone
        when only that one exists); the caller cleared every output. */
    void writeOutputs(float* const* outputs, int numOutputs, int pair, int numSamples) noexcept;

    /** The showcase's demo input (scratch the caller may fill). */
    juce::AudioBuffer<float>& getDemoBuffer() noexcept { return demoBuffer; }

private:
    void processStrip(ChannelStrip& strip, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                      const Block& block, bool fromBandmate, bool monoSource, float* directLeft = nullptr,
                      float* directRight = nullptr) noexcept;
    void processReturn(ChannelStrip& strip, juce::AudioBuffer<float>& buffer, const Block& block) noexcept;
    void addSends(ChannelStrip& strip, const juce::AudioBuffer<float>& buffer, int n, bool pre,
                  bool fromBandmate) noexcept;
    static void raiseMeters(ChannelStrip& strip, const juce::AudioBuffer<float>& buffer, int n) noexcept;
    juce::AudioBuffer<float> auxView(int bus, int n) noexcept;

    Tuner& tuner;
    const AuxStrips& auxes;
    juce::AudioBuffer<float> auxBuffer { 2 * StripIds::numAux, 512 }; ///< bus k on channels 2k, 2k + 1
    juce::AudioBuffer<float> stereoBus { 2, 512 }, bandBus { 2, 512 }, monoScratch { 2, 512 },
        demoBuffer { 2, 512 };
    juce::MidiBuffer midiScratch;
};

} // namespace kt
