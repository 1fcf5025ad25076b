/*
 * Turns codec settings into an estimated upload rate and words that rate for the settings pages.
 * streamKbps computes one stream's kbit/s, and rateText formats a rate. bandNeeds scales a
 * stream's rate to a whole band, and connectedNow reads the live client and server to say where
 * the stream goes now.
 */
#include "ui/settings/UploadEstimate.h"

#include "engine/AudioEngine.h"

namespace kt::UploadEstimate
{

std::optional<int> streamKbps(CodecType codec, int channels, int frameSamples, int opusBitrate,
                              bool withPrevious)
{
    // Opus accepts any positive frame size; a PCM frame must pass Codec::frameFits, or no estimate
    // is returned.
    if (frameSamples <= 0 || !(codec == CodecType::opus || Codec::frameFits(codec, channels, frameSamples)))
        return std::nullopt;
    // Packets per second at 48 kHz; for example, 120-sample frames give 400.
    const double packets = 48000.0 / frameSamples;
    // PCM bits per frame are samples × channels × sample width; for Opus the bitrate is spread
    // over the packets, e.g. 128000 / 400 = 320 bits.
    const double bits = codec == CodecType::pcm16   ? frameSamples * channels * 16.0
                        : codec == CodecType::pcm24 ? frameSamples * channels * 24.0
                                                    : opusBitrate / packets;
    // The copy of the previous frame, its 16-bit count and (for Opus) the padding's three bytes
    // of bookkeeping; a PCM copy that would not fit in the packet is not sent.
    const bool copyFits = codec == CodecType::opus || 2.0 * bits / 8.0 + 2.0 <= Codec::maxPayload;
    const double copy =
        withPrevious && copyFits ? bits + 16.0 + (codec == CodecType::opus ? 24.0 : 0.0) : 0.0;
    // For example, Opus, 120 samples, 128000 bit/s: without the previous frame 400 × (320 + 352) /
    // 1000 = 268.8, which rounds to 269; with it the copy adds 320 + 16 + 24 = 360, giving 400 ×
    // 1032 / 1000 = 412.8, which rounds to 413.
    return juce::roundToInt(packets * (bits + copy + 352.0) / 1000.0);
}

juce::String rateText(double kbps)
{
    // From 1000 kbit/s up the rate is shown in Mbit/s with one decimal, e.g. 2421 becomes "2.4
    // Mbit/s".
    if (kbps >= 1000.0)
        return juce::String(kbps / 1000.0, 1) + " Mbit/s";
    return juce::String(juce::roundToInt(kbps)) + " kbit/s";
}

juce::String bandNeeds(int players, int stream)
{
    // A band of fewer than two is treated as two, so the texts never quote zero.
    players = juce::jmax(2, players);
    const double direct = (double) (players - 1) * stream;
    // Grows with the square of the bandmates: 4 players at 269 kbit/s need 807 kbit/s directly,
    // and 9 × 269 = 2421 relayed.
    const double relayed = (double) (players - 1) * (players - 1) * stream;
    return "Hosting a band of " + juce::String(players) + " takes about " + rateText(direct)
           + " of your upload when everybody connects directly, up to " + rateText(relayed)
           + " when all go through your server.";
}

juce::String connectedNow(const AudioEngine& engine, int stream)
{
    const auto& client = engine.client;
    if (client.getState() != JamClient::State::Connected)
        return {};
    const auto peers = client.getPeers();
    const int bandmates = (int) peers.size();
    // Direct streams beyond the number of peers are not counted.
    const int direct = juce::jmin(client.directStreams(), bandmates);
    const bool toServer = client.sendsToServer();
    const bool hosting = engine.server.isRunning();
    juce::String text = "Now: ";
    if (bandmates == 0)
        text << "nobody else is here yet.";
    else if (direct == 0)
        text << "your stream goes to the server for "
             << (bandmates == 1 ? "your bandmate" : "all " + juce::String(bandmates) + " bandmates") << ".";
    else
    {
        text << "your stream goes directly to " << direct << (direct == 1 ? " bandmate" : " bandmates");
        if (toServer && direct < bandmates)
            text << " and through the server to " << (bandmates - direct);
        text << ".";
    }
    // The host's own stream to its server stays on this computer; everybody else's costs upload.
    const int leaving = direct + (toServer && !hosting && bandmates > 0 ? 1 : 0);
    text << " About " << rateText((double) leaving * stream) << " of upload";
    if (hosting)
        text << ", and your server sends on " << rateText(engine.server.getRelayKbps())
             << " for the bandmates it relays";
    text << ".";
    return text;
}

} // namespace kt::UploadEstimate
