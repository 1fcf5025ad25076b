#pragma once

#include "engine/AudioEngine.h"

namespace kt::test
{

/** The names of the reference session's tracks, a band's usual inputs. */
inline const juce::StringArray referenceTrackNames { "Kick",  "Snare",  "Hi-Hat", "Toms",
                                                     "OH L",  "OH R",   "Bass",   "Gtr 1",
                                                     "Gtr 2", "Keys L", "Keys R", "Lead Vox",
                                                     "BV 1",  "BV 2",   "Sax",    "Click" };

/**
    The reference session: 16 mono audio tracks on inputs 1 … 16, each with its EQ on and all eight
    bands on (Low Cut 24 dB/oct, High Cut 12 dB/oct) and two post-fader aux sends (track t to buses
    t mod 4 and t + 1 mod 4), spread across the stereo field, so all four aux returns are in use.
*/
inline std::vector<ChannelStrip*> buildReferenceSession(AudioEngine& engine)
{
    std::vector<ChannelStrip*> strips;
    for (int t = 0; t < 16; ++t)
    {
        auto* s = engine.addStrip(StripKind::Audio, referenceTrackNames[t], t, false);
        auto p = s->eq.getParams();
        p.enabled = true;
        const float gains[] = { 0, 2, -3, 1.5f, -2, 3, -1.5f, 0 };
        for (int b = 0; b < ChannelEQ::numBands; ++b)
        {
            p.bands[(size_t) b].on = true;
            p.bands[(size_t) b].gain = gains[b];
        }
        p.bands[0].slope = 24;
        p.bands[7].slope = 12;
        s->eq.setParams(p);
        engine.setAuxSend(s->id, 0, t % 4);
        engine.setAuxSend(s->id, 1, (t + 1) % 4);
        s->pan = (float) (t - 8) / 8.0f;
        strips.push_back(s);
    }
    return strips;
}

} // namespace kt::test
