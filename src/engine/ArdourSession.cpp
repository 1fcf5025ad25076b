/*
 * Builds a session document as XML. It holds a master bus and, for each track, one source per
 * channel of its audio file, a whole-file region, a playlist with one region at the track's
 * position, and a route fed from that playlist into the master. A session range covering all
 * tracks and a constant tempo map follow. One Ids counter hands out every object id in creation
 * order, and its final value is stored as the session's id counter. write() saves the text through
 * a sibling temporary file that is synced and then moved over the target.
 */
#include "engine/ArdourSession.h"

#include <fcntl.h>
#include <unistd.h>

namespace kt
{
namespace
{
// Ardour keeps times in "superclock" ticks, 282240000 a second, written with an "a" before them.
constexpr int64_t superclockRate = 282240000;

// Converts a sample count to superclock ticks prefixed with "a": 48000 samples at 48 kHz give
// "a282240000". The rate is rounded to a whole number, a non-positive rate falls back to 48000,
// and the multiplication happens before the division.
juce::String audioTime(int64_t samples, double sampleRate)
{
    const auto rate = (int64_t) std::llround(sampleRate > 0.0 ? sampleRate : 48000.0);
    return "a" + juce::String((juce::int64)(samples * superclockRate / rate));
}

// Sequential id source starting at 100. Each take() returns the current number as text and
// advances it, so ids drawn from one instance never repeat.
struct Ids
{
    int next = 100;
    juce::String take() { return juce::String(next++); }
};

// Adds an IO with one port per channel, named "<route>/audio_in n" or "<route>/audio_out n"
// counting from 1. Connection c goes on port c, and ports past the list stay unconnected. Tracks
// connect to "Master/audio_in 1" and "2", which match the master's inputs only because the master
// route is named "Master".
juce::XmlElement* addIO(juce::XmlElement& route, Ids& ids, const juce::String& name, bool input, int channels,
                        const juce::StringArray& connections)
{
    auto* io = route.createNewChildElement("IO");
    io->setAttribute("name", name);
    io->setAttribute("id", ids.take());
    io->setAttribute("direction", input ? "Input" : "Output");
    io->setAttribute("default-type", "audio");
    for (int c = 0; c < channels; ++c)
    {
        auto* port = io->createNewChildElement("Port");
        port->setAttribute("type", "audio");
        port->setAttribute("name", name + (input ? "/audio_in " : "/audio_out ") + juce::String(c + 1));
        if (c < connections.size())
            port->createNewChildElement("Connection")->setAttribute("other", connections[c]);
    }
    return io;
}

// Adds an active processor of the given type with zero user latency and returns it, so that
// callers can add attributes specific to that type.
juce::XmlElement* addProcessor(juce::XmlElement& route, Ids& ids, const juce::String& name,
                               const juce::String& type)
{
    auto* p = route.createNewChildElement("Processor");
    p->setAttribute("id", ids.take());
    p->setAttribute("name", name);
    p->setAttribute("active", 1);
    p->setAttribute("user-latency", 0);
    p->setAttribute("use-user-latency", 0);
    p->setAttribute("type", type);
    return p;
}

// An amp processor with one gain-like control at value 1 (unity), used for both the trim and the
// fader.
void addGain(juce::XmlElement& route, Ids& ids, const juce::String& type, const juce::String& control)
{
    auto* amp = addProcessor(route, ids, "Amp", type);
    auto* c = amp->createNewChildElement("Controllable");
    c->setAttribute("name", control);
    c->setAttribute("id", ids.take());
    c->setAttribute("flags", "GainLike");
    c->setAttribute("value", 1);
}

// A route: the master bus, or an audio track fed from the track's playlist.
juce::XmlElement* addRoute(juce::XmlElement& routes, Ids& ids, const juce::String& name, int order,
                           int channels, const juce::String& playlistId, bool muted)
{
    // An empty playlist id marks the master bus; create() gives every track a freshly taken id.
    const bool master = playlistId.isEmpty();
    auto* route = routes.createNewChildElement("Route");
    route->setAttribute("version", 7002);
    route->setAttribute("id", ids.take());
    route->setAttribute("name", name);
    route->setAttribute("default-type", "audio");
    route->setAttribute("strict-io", master ? 1 : 0);
    route->setAttribute("active", 1);
    route->setAttribute("denormal-protection", 0);
    route->setAttribute("meter-point", master ? "MeterOutput" : "MeterPostFader");
    route->setAttribute("disk-io-point", "DiskIOPreFader");
    route->setAttribute("meter-type", master ? "MeterK14" : "MeterPeak");
    if (!master)
    {
        route->setAttribute("audio-playlist", playlistId);
        route->setAttribute("mode", "Normal");
    }
    auto* info = route->createNewChildElement("PresentationInfo");
    info->setAttribute("order", order);
    info->setAttribute("flags", master ? "MasterOut,OrderSet" : "AudioTrack,OrderSet");
    info->setAttribute("color", 0);

    // The master has two inputs and feeds the two system playback ports. A track's input has one
    // port per file channel, while its output is always stereo into the master.
    if (master)
    {
        addIO(*route, ids, name, true, 2, {});
        addIO(*route, ids, name, false, 2, { "system:playback_1", "system:playback_2" });
    }
    else
    {
        addIO(*route, ids, name, true, channels, {});
        addIO(*route, ids, name, false, 2, { "Master/audio_in 1", "Master/audio_in 2" });
    }
    // The mute state is written in two places: on MuteMaster and on the route's mute control.
    auto* mute = route->createNewChildElement("MuteMaster");
    mute->setAttribute("mute-point", "PostFader,Listen,Main");
    mute->setAttribute("muted", muted ? 1 : 0);
    auto* muteControl = route->createNewChildElement("Controllable");
    muteControl->setAttribute("name", "mute");
    muteControl->setAttribute("id", ids.take());
    muteControl->setAttribute("flags", "Toggle,RealTime");
    muteControl->setAttribute("value", muted ? 1 : 0);

    // Only tracks get the disk writer and reader. Every route then gets polarity, trim, fader,
    // meter and main outputs, appended in that order.
    if (!master)
    {
        addProcessor(*route, ids, "recorder:" + name, "diskwriter")->setAttribute("record-safe", 0);
        addProcessor(*route, ids, "player:" + name, "diskreader");
    }
    addProcessor(*route, ids, "Polarity", "polarity");
    addGain(*route, ids, "trim", "trimcontrol");
    addGain(*route, ids, "amp", "gaincontrol");
    addProcessor(*route, ids, "meter-" + name, "meter");
    auto* outs = addProcessor(*route, ids, name, "main-outs");
    outs->setAttribute("own-input", 1);
    outs->setAttribute("own-output", 0);
    outs->setAttribute("output", name);
    outs->setAttribute("role", "Main");
    auto* panner = outs->createNewChildElement("PannerShell");
    panner->setAttribute("bypassed", 0);
    panner->setAttribute("user-panner", "");
    panner->setAttribute("linked-to-route", 1);
    return route;
}

// A region refers to one source per channel through source-n and master-source-n, and its channel
// count is the number of sources. A whole-file region is placed at 0 whatever position is passed.
juce::XmlElement* addRegion(juce::XmlElement& parent, Ids& ids, const juce::String& name, bool wholeFile,
                            const juce::StringArray& sourceIds, int64_t position, int64_t length, double rate)
{
    auto* region = parent.createNewChildElement("Region");
    region->setAttribute("name", name);
    region->setAttribute("muted", 0);
    region->setAttribute("opaque", 1);
    region->setAttribute("locked", 0);
    region->setAttribute("whole-file", wholeFile ? 1 : 0);
    region->setAttribute("import", 1);
    region->setAttribute("external", 1);
    region->setAttribute("start", "a0");
    // A region's length carries its position (length@position).
    region->setAttribute("length", audioTime(length, rate) + "@" + audioTime(wholeFile ? 0 : position, rate));
    region->setAttribute("sync-position", "a0");
    region->setAttribute("layering-index", 0);
    region->setAttribute("envelope-active", 0);
    region->setAttribute("default-fade-in", 0);
    region->setAttribute("default-fade-out", 0);
    region->setAttribute("fade-in-active", 1);
    region->setAttribute("fade-out-active", 1);
    region->setAttribute("scale-amplitude", 1);
    region->setAttribute("id", ids.take());
    region->setAttribute("type", "audio");
    for (int c = 0; c < sourceIds.size(); ++c)
    {
        region->setAttribute("source-" + juce::String(c), sourceIds[c]);
        region->setAttribute("master-source-" + juce::String(c), sourceIds[c]);
    }
    region->setAttribute("channels", sourceIds.size());
    return region;
}
} // namespace

// Builds the whole document in memory and returns it as text; nothing is written to disk here.
juce::String ArdourSession::create(const juce::String& name, double sampleRate,
                                   const std::vector<Track>& tracks)
{
    Ids ids;
    juce::XmlElement session("Session");
    session.setAttribute("version", 7002);
    session.setAttribute("name", name);
    // The sample rate is rounded to whole Hz.
    session.setAttribute("sample-rate", juce::roundToInt(sampleRate));
    session.setAttribute("end-is-free", 0);
    session.setAttribute("name-counter", 1);
    session.setAttribute("event-counter", 0);
    session.setAttribute("vca-counter", 1);

    auto* version = session.createNewChildElement("ProgramVersion");
    version->setAttribute("created-with", "Ensemblo");
    version->setAttribute("modified-with", "Ensemblo");
    auto* config = session.createNewChildElement("Config");
    for (const auto& [option, value] :
         { std::pair { "native-file-data-format", "FormatInt24" }, { "native-file-header-format", "BWF" } })
    {
        auto* o = config->createNewChildElement("Option");
        o->setAttribute("name", option);
        o->setAttribute("value", value);
    }
    session.createNewChildElement("Metadata");
    auto* sources = session.createNewChildElement("Sources");
    auto* regions = session.createNewChildElement("Regions");
    auto* locations = session.createNewChildElement("Locations");
    session.createNewChildElement("Bundles");
    auto* routes = session.createNewChildElement("Routes");
    auto* playlists = session.createNewChildElement("Playlists");
    session.createNewChildElement("UnusedPlaylists");
    session.createNewChildElement("RouteGroups");

    // The master is created first with order 0; tracks are numbered from 1 in the order given.
    addRoute(*routes, ids, "Master", 0, 2, {}, false);
    int64_t end = 0;
    int order = 1;
    for (const auto& t : tracks)
    {
        // One source per channel of the file.
        juce::StringArray sourceIds;
        // At least one source is made even when a track reports zero channels, so its regions and
        // route always have one channel.
        for (int c = 0; c < juce::jmax(1, t.channels); ++c)
        {
            auto* source = sources->createNewChildElement("Source");
            source->setAttribute("name", t.file.getFullPathName());
            source->setAttribute("type", "audio");
            source->setAttribute("flags", "");
            sourceIds.add(ids.take());
            source->setAttribute("id", sourceIds[c]);
            source->setAttribute("channel", c);
            source->setAttribute("origin", t.file.getFullPathName());
            source->setAttribute("gain", 1);
        }
        // The whole-file region in Regions spans the file's full length from 0; the playlist
        // region below places the same sources at the track's position.
        addRegion(*regions, ids, t.name, true, sourceIds, 0, t.length, sampleRate);

        // The playlist id is taken before the route is built so that the route can name its
        // playlist; the playlist then records the route's id in return.
        const auto playlistId = ids.take();
        auto* route = addRoute(*routes, ids, t.name, order++, juce::jmax(1, t.channels), playlistId, t.muted);
        auto* playlist = playlists->createNewChildElement("Playlist");
        playlist->setAttribute("id", playlistId);
        playlist->setAttribute("name", t.name);
        playlist->setAttribute("type", "audio");
        playlist->setAttribute("orig-track-id", route->getStringAttribute("id"));
        playlist->setAttribute("shared-with-ids", "");
        playlist->setAttribute("frozen", 0);
        playlist->setAttribute("combine-ops", 0);
        // A zero-length track gets an empty playlist but still counts toward the session end.
        if (t.length > 0)
            addRegion(*playlist, ids, t.name + ".1", false, sourceIds, t.position, t.length, sampleRate);
        // The session end is the latest track end in samples: a track at 48000 with length 96000
        // ends at 144000.
        end = juce::jmax(end, t.position + t.length);
    }

    auto* range = locations->createNewChildElement("Location");
    range->setAttribute("id", ids.take());
    range->setAttribute("name", "session");
    range->setAttribute("start", "a0");
    range->setAttribute("end", audioTime(end, sampleRate));
    range->setAttribute("flags", "IsSessionRange");
    range->setAttribute("locked", 0);
    range->setAttribute("timestamp", 0);
    range->setAttribute("cue", 0);

    // One constant tempo of 120 quarter notes per minute and a 4/4 meter, both starting at sclock
    // 0.
    auto* tempoMap = session.createNewChildElement("TempoMap");
    tempoMap->setAttribute("superclocks-per-second", juce::String((juce::int64) superclockRate));
    auto* tempo = tempoMap->createNewChildElement("Tempos")->createNewChildElement("Tempo");
    for (const auto& [attribute, value] : { std::pair { "npm", "120" },
                                            { "enpm", "120" },
                                            { "note-type", "4" },
                                            { "type", "Tempo::Constant" },
                                            { "active", "1" },
                                            { "locked-to-meter", "0" },
                                            { "continuing", "0" },
                                            { "sclock", "0" },
                                            { "quarters", "0:0" },
                                            { "bbt", "1|1|0" },
                                            { "omega", "0" } })
        tempo->setAttribute(attribute, value);
    auto* meter = tempoMap->createNewChildElement("Meters")->createNewChildElement("Meter");
    for (const auto& [attribute, value] : { std::pair { "note-value", "4" },
                                            { "divisions-per-bar", "4" },
                                            { "sclock", "0" },
                                            { "quarters", "0:0" },
                                            { "bbt", "1|1|0" } })
        meter->setAttribute(attribute, value);
    tempoMap->createNewChildElement("MusicTimes");

    // Set last, after every take(), so that the stored counter is past every id in the document.
    session.setAttribute("id-counter", ids.next);
    return session.toString();
}

// The session name is the file name without its extension. Returns false if writing the temporary
// file or moving it over the target fails.
bool ArdourSession::write(const juce::File& file, double sampleRate, const std::vector<Track>& tracks)
{
    const auto text = create(file.getFileNameWithoutExtension(), sampleRate, tracks);
    const auto temporary = file.getSiblingFile(file.getFileName() + ".new");
    if (!temporary.replaceWithText(text, false, false, "\n"))
        return false;
    // on the disk before it takes the old one's place, so that a crash leaves one whole file
    if (const int fd = ::open(temporary.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC); fd >= 0)
    {
        ::fdatasync(fd);
        ::close(fd);
    }
    // Reached even when the temporary file could not be opened for syncing; the result of the move
    // is the result of the function.
    return temporary.moveFileTo(file);
}

} // namespace kt
