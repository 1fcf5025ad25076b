/*
 * Runs the two screenshot modes from a 100 ms timer. The constructor copies the settings, builds
 * the demo session on the engine, starts a local server with bandmate clients and a thread that
 * feeds them demo audio, then makes a MainComponent over the copied settings. timerCallback counts
 * steps. Snapshot mode writes its pictures at step 25. Showcase mode sends chat at steps 5 and 8,
 * records from step 10 to step 30, then writes every view. The destructor stops the feeder thread
 * before the clients disconnect and the server stops.
 */
#include "app/Showcase.h"

#include "app/MainComponent.h"
#include "discovery/ServerLocator.h"
#include "dsp/BuiltInPlugin.h"
#include "engine/AudioEngine.h"
#include "engine/DemoSignal.h"
#include "ui/connect/ConnectDialogs.h"
#include "ui/eq/EQEditor.h"
#include "ui/mixer/ChannelStripComponent.h"
#include "ui/plugins/PluginWindow.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/tracks/NewTrackDialog.h"
#include "ui/tuner/TunerComponent.h"

#include <chrono>
#include <cstdio>
#include <map>

namespace kt
{
namespace
{
// Shared by the server's start and every client's connection parameters, so the clients pass the
// server's name and password check.
constexpr const char* serverName = "Friday Jam";
constexpr const char* password = "demo";

/** An EQ a player might have set on a guitar: low cut, a little warmth, less mud, some presence. */
void shapeEq(ChannelEQ& eq, float presence)
{
    // Starts from the current parameters and changes only bands 0, 1, 3 and 5, so the other bands
    // keep their settings.
    auto p = eq.getParams();
    p.enabled = true;
    p.bands[0].on = true;
    p.bands[0].frequency = 90.0f;
    p.bands[1].on = true;
    p.bands[1].gain = 2.5f;
    p.bands[3].on = true;
    p.bands[3].frequency = 400.0f;
    p.bands[3].gain = -4.0f;
    p.bands[5].on = true;
    p.bands[5].gain = presence;
    eq.setParams(p);
}

const juce::PluginDescription* builtIn(const juce::String& name)
{
    // The list is fetched once into a static, so the returned pointers stay valid for the
    // process's life. The first case-insensitive substring match wins, and there is nullptr when
    // nothing matches.
    static const auto all = BuiltInPlugin::getDescriptions();
    for (const auto& d : all)
        if (d.name.containsIgnoreCase(name))
            return &d;
    return nullptr;
}
} // namespace

Showcase::Showcase(AudioEngine& e, const juce::PropertySet& settings, const juce::File& f, Kind k,
                   std::function<void(int)> done)
    : engine(e), folder(f), kind(k), finished(std::move(done))
{
    scratchSettings.addAllPropertiesFrom(settings);
    // The band panel starts open only in showcase mode; writeAll pictures it only while it is
    // open.
    scratchSettings.setValue("bandPanelOpen", kind == Kind::showcase);
    // When the folder can't be made, nothing else is built, and finished(1) runs later from the
    // message loop, after the constructor has returned.
    if (!folder.isDirectory() && !folder.createDirectory())
    {
        std::printf("SHOWCASE: cannot create the folder %s\n", folder.getFullPathName().toRawUTF8());
        std::fflush(stdout);
        juce::MessageManager::callAsync([this] { finished(1); });
        return;
    }
    buildSession();
    // Showcase mode connects three bandmates, snapshot mode two.
    startBand(kind == Kind::showcase ? 3 : 2);
    main = std::make_unique<MainComponent>(engine, scratchSettings);
    main->setSize(1500, 900);
    // One step per 100 ms, so snapshot mode's step 25 comes after 2.5 s.
    startTimer(100);
}

Showcase::~Showcase()
{
    stopTimer();
    stopBand();
    PluginWindow::closeFor(nullptr);
    main.reset();
}

void Showcase::buildSession()
{
    engine.demoInput = true;
    auto* guitar = engine.addStrip(StripKind::Audio, "Guitar", 0, false);
    guitar->icon = "guitar";
    shapeEq(guitar->eq, 3.0f);
    auto* bass = engine.addStrip(StripKind::Audio, "Bass", 1, false);
    bass->icon = "bass";
    bass->vol = -3.0f;
    // The load callbacks ignore their result.
    const auto none = [](bool, const juce::String&) {};
    // When no built-in compressor matches, both tracks are left without it.
    if (const auto* comp = builtIn("Compressor"))
    {
        engine.loadPlugin(guitar->id, 0, *comp, none);
        engine.loadPlugin(bass->id, 0, *comp, none);
    }
    engine.createReverbAux(guitar->id, 0);
    guitar->sends[0].level = -8.0f;
    engine.getAuxStrip(0).name = "Verb";

    // Snapshot mode keeps only the guitar and bass tracks, their compressors and the reverb aux.
    if (kind == Kind::snapshot)
        return;
    auto* vocals = engine.addStrip(StripKind::Audio, "Vocals", 0, false);
    vocals->icon = "vocals";
    vocals->pan = -0.2f;
    shapeEq(vocals->eq, 4.5f);
    if (const auto* gate = builtIn("Gate"))
        engine.loadPlugin(vocals->id, 0, *gate, none);
    if (const auto* comp = builtIn("Compressor"))
        engine.loadPlugin(vocals->id, 1, *comp, none);
    if (const auto* limiter = builtIn("Limiter"))
        engine.loadPlugin(vocals->id, 2, *limiter, none);
    engine.setAuxSend(vocals->id, 0, 0);
    vocals->sends[0].level = -6.0f;
    auto* keys = engine.addStrip(StripKind::Instrument, "Keys", -1, true);
    keys->icon = "keys";
    keys->pan = 0.3f;
    auto* horn = engine.addStrip(StripKind::Audio, "Sax", 0, false);
    horn->icon = "horn";
    horn->mute = true;
    // The guitar is both the selected strip and the tuner's source, so the tuner picture reads the
    // guitar.
    engine.selectedStripId = guitar->id;
    engine.tuner.sourceStripId = guitar->id;
}

void Showcase::startBand(int bandmates)
{
    juce::String error;
    // If the server fails, no client connects and no feeder thread starts; stopBand then finds
    // nothing to join.
    if (!engine.server.start({ serverName, password, 0, 8 }, error))
    {
        std::printf("SHOWCASE: the demo server did not start: %s\n", error.toRawUTF8());
        return;
    }
    // Every client connects over the loopback address to the port the server reports once it has
    // started.
    const auto params = [this](const juce::String& player, const juce::String& instrument)
    {
        JamClient::ConnectParams p;
        p.host = "127.0.0.1";
        p.port = engine.server.getPort();
        p.serverName = serverName;
        p.password = password;
        p.playerName = player;
        p.instrument = instrument;
        return p;
    };
    engine.client.connect(params("You", "Guitar"));
    const std::pair<const char*, const char*> band[] = { { "Mia", "Drums" },
                                                         { "Sam", "Bass" },
                                                         { "Kai", "Vocals" } };
    // Capped at three, the length of the band table.
    for (int i = 0; i < bandmates && i < 3; ++i)
    {
        mates.push_back(std::make_unique<JamClient>());
        mates.back()->connectDirectly = i != 2; // one keeps to the server: the panel shows both ways
        mates.back()->connect(params(band[i].first, band[i].second));
    }

    // each bandmate plays its part of the demo band, a frame every 2.5 ms
    feeding = true;
    // 120 frames at 48000 Hz make 2.5 ms. sleep_until aims at an absolute deadline that grows by
    // 2500 µs each frame, so the time spent rendering doesn't add up to drift.
    feeder = std::thread(
        [this]
        {
            std::vector<DemoSignal> parts(mates.size());
            // Part 2 (Kai, vocals) renders as a voice; the others don't.
            for (size_t i = 0; i < parts.size(); ++i)
                parts[i].voice = i == 2;
            std::vector<float> a(120), b(120);
            auto next = std::chrono::steady_clock::now();
            while (feeding.load())
            {
                for (size_t i = 0; i < mates.size(); ++i)
                {
                    parts[i].render(a.data(), b.data(), 120, 48000.0);
                    // Bandmate 1 (Sam, bass) sends the second rendered channel and the others send
                    // the first; each sends that one buffer as both left and right.
                    const auto* part = i == 1 ? b.data() : a.data();
                    mates[i]->pushOutgoingAudio(part, part, 120);
                }
                next += std::chrono::microseconds(2500);
                std::this_thread::sleep_until(next);
            }
        });
}

void Showcase::stopBand()
{
    // The thread reads mates and pushes audio into them, so it is stopped and joined before the
    // clients disconnect and are destroyed.
    feeding = false;
    if (feeder.joinable())
        feeder.join();
    for (auto& m : mates)
        m->disconnect();
    mates.clear();
    engine.client.disconnect();
    engine.server.stop();
    engine.demoInput = false;
}

void Showcase::timerCallback()
{
    // 100 ms ticks: the band joins and plays, then the pictures are taken
    ++step;
    if (kind == Kind::snapshot)
    {
        if (step == 25)
        {
            stopTimer();
            writeSnapshot();
            finish();
        }
        return;
    }
    // mates is empty when the server failed to start; in showcase mode otherwise it holds three
    // clients, so index 2 exists.
    if (step == 5 && !mates.empty())
    {
        mates[0]->sendChat("Ready when you are!");
        mates[2]->sendChat("Let's start with the blues in E");
    }
    if (step == 8)
        engine.client.sendChat("Count in on four");
    // The take runs from step 10 to step 30, about 2 s.
    if (step == 10)
        engine.recorder.start(folder.getChildFile("showcase-take.wav"), engine.sampleRate.load());
    if (step == 30)
    {
        engine.recorder.stop();
        stopTimer();
        writeAll();
        finish();
    }
}

void Showcase::write(juce::Component& view, const juce::String& fileName)
{
    const auto file = folder.getChildFile(fileName);
    // Draws the whole view at scale 1, so the picture's size is the view's size.
    const auto image = view.createComponentSnapshot(view.getLocalBounds(), true, 1.0f);
    juce::PNGImageFormat png;
    // A file output stream writes at the end of an existing file, so an old picture is removed
    // first.
    file.deleteFile();
    bool ok = false;
    if (auto out = file.createOutputStream())
        ok = png.writeImageToStream(image, *out);
    if (!ok)
    {
        // Any failed picture makes finish report exit code 1.
        failed = true;
        std::printf("SHOWCASE: could not write %s\n", file.getFullPathName().toRawUTF8());
    }
    else
        std::printf("SHOWCASE: wrote %s (%dx%d)\n", file.getFullPathName().toRawUTF8(), image.getWidth(),
                    image.getHeight());
    std::fflush(stdout);
}

void Showcase::writeSnapshot()
{
    main->mixerArea.tick();
    write(*main, "main.png");
    const auto locals = engine.getLocalStrips();
    if (!locals.empty())
    {
        EQEditor eq(locals.front()->eq, locals.front()->name);
        eq.setSize(920, 470);
        write(eq, "eq.png");
    }
}

void Showcase::writeAll()
{
    write(*main, "main.png");
    // one strip of each kind: the first of its kind, the audio track with the most inserts
    std::map<StripKind, ChannelStripComponent*> strips;
    for (auto* view : main->mixerArea.allViews())
    {
        auto& chosen = strips[view->getKind()];
        if (chosen == nullptr || view->insertsInUse() > chosen->insertsInUse())
            chosen = view;
    }
    const std::pair<StripKind, const char*> names[] = {
        { StripKind::Audio, "strip-audio.png" },
        { StripKind::Instrument, "strip-instrument.png" },
        { StripKind::Aux, "strip-aux.png" },
        { StripKind::Remote, "strip-bandmate.png" },
        { StripKind::BandSend, "strip-band-send.png" },
        { StripKind::Master, "strip-stereo-out.png" },
    };
    // Kinds with no view stay nullptr and are skipped.
    for (const auto& [stripKind, fileName] : names)
        if (auto* view = strips[stripKind])
            write(*view, fileName);
    if (main->isBandPanelOpen())
        write(main->bandArea, "band-panel.png");

    const auto locals = engine.getLocalStrips();
    if (!locals.empty())
    {
        EQEditor eq(locals.front()->eq, locals.front()->name);
        eq.setSize(920, 470);
        write(eq, "eq.png");
        // The plug-in window shows slot 0 of the first local strip, and only when that slot
        // exists.
        if (auto* slot = locals.front()->getSlot(0))
        {
            PluginWindow::Content plugin(*slot);
            write(plugin, "plugin-window.png");
        }
    }
    {
        TunerComponent tuner(engine);
        tuner.setSize(420, 240);
        for (int i = 0; i < 10; ++i)
            tuner.tick();
        write(tuner, "tuner.png");
    }
    {
        NewTrackContent tracks(engine);
        write(tracks, "new-tracks.png");
    }
    {
        // The dialogs are built over the copied settings with callbacks that do nothing, only to
        // be drawn.
        HostDialog host(scratchSettings, [](const HostRequest&) {});
        write(host, "host-dialog.png");
        JoinDialog join(
            scratchSettings, [] { return std::vector<ServerAddress>(); }, [](const JoinRequest&) {}, {});
        write(join, "join-dialog.png");
        // a code as a host on a home connection would hand out (a documentation address)
        const auto code = ServerLocator::makeInviteCode({ serverName, "203.0.113.24", 47100 });
        InviteSheet invite(serverName, code, {}, false);
        write(invite, "invite-sheet.png");
        WelcomeSheet welcome(scratchSettings, [] {});
        write(welcome, "welcome-sheet.png");
    }
    {
        SettingsContent settings(engine, 0);
        const char* pages[] = { "settings-audio.png", "settings-midi.png", "settings-network.png",
                                "settings-plugins.png", "settings-general.png" };
        // Tabs 0 to 4 match the five file names in order.
        for (int tab = 0; tab < 5; ++tab)
        {
            settings.setCurrentTabIndex(tab);
            write(settings, pages[tab]);
        }
    }
}

void Showcase::finish()
{
    // Posted, so finished runs after the current timer callback has returned; any failed write
    // gives 1.
    juce::MessageManager::callAsync([this] { finished(failed ? 1 : 0); });
}

} // namespace kt
