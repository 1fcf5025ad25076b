/*
 * Lays out and refreshes the top bar. The constructor wires each button to a command id, so clicks
 * go through `invokeCommand` and never touch the engine directly. A PollPace calls `tick`, which
 * refreshes the LCD and the buttons and asks for the slow rate only when no jam, server,
 * transport, recording or overload is active. `updateButtons` reads the server, client, transport,
 * recorder, metronome and low-latency state, and changes a label, toggle, status text or colour
 * only when it differs, so an idle tick repaints nothing. A mouse-down anywhere in the bar, its
 * children included, wakes the pace.
 */
#include "ui/controlbar/ControlBar.h"

#include "engine/AudioEngine.h"
#include "ui/Commands.h"
#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Palette.h"

namespace kt
{

ControlBar::ControlBar(AudioEngine& e) : lcd(e), engine(e)
{
    hostButton.fontSize = 12.0f;
    joinButton.fontSize = 12.0f;

    wire(hostButton, CommandIds::hostServer, "host",
         "Host a jam server your bandmates can join (Ctrl-Shift-H)");
    wire(joinButton, CommandIds::joinOrLeave, "join", "Join a bandmate's server (Ctrl-J)");
    wire(inviteButton, CommandIds::copyInviteCode, "invite",
         "Copy the invite code for this server to the clipboard");
    wire(playButton, CommandIds::playStop, "play", "Start/stop the shared click (Space)");
    wire(recordButton, CommandIds::recordJam, "record",
         "Record the jam (what you hear) to ~/Music/Ensemblo/Recordings (R)");
    wire(clickButton, CommandIds::metronomeClick, "click", "Metronome click on/off (K)");
    wire(lowLatencyButton, CommandIds::lowLatencyMode, "lowLatency",
         "Low Latency Mode - bypasses plug-ins that add latency (Alt-L)");
    wire(tunerButton, CommandIds::tuner, "tuner", "Tuner for the selected track (Ctrl-U)");
    wire(typingButton, CommandIds::musicalTyping, "musicalTyping",
         "Musical Typing - play the selected instrument track from your computer keyboard (Ctrl-K)");
    wire(bandButton, CommandIds::bandPanel, "bandPanel", "Show/hide band members and chat (Ctrl-B)");
    wire(settingsButton, CommandIds::settings, "settings", "Preferences (Ctrl-,)");

    addAndMakeVisible(lcd);
    status.setComponentID("status");
    status.setColour(juce::Label::textColourId, Colours_::textDim);
    status.setFont(EnsembloLookAndFeel::font(11.5f, false));
    status.setMinimumHorizontalScale(0.7f);
    status.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(status);

    // Listening to the children as well means a click on any button reaches `mouseDown` and wakes
    // the polling.
    addMouseListener(this, true);
    // The initial labels and status come from the engine before the first tick.
    updateButtons();
    pace.start();
}

ControlBar::~ControlBar()
{
    pace.stop();
}

void ControlBar::wire(EnsembloButton& button, juce::CommandID command, const char* id,
                      const juce::String& tooltip)
{
    button.setComponentID(id);
    button.setTooltip(tooltip);
    // what a screen reader says: the tooltip without its key ("Record (R)" → "Record")
    button.setTitle(tooltip.contains(" (") ? tooltip.upToLastOccurrenceOf(" (", false, false) : tooltip);
    // Only the command id is captured; the callback never needs the bar itself.
    button.onClick = [command] { invokeCommand(command); };
    addAndMakeVisible(button);
}

void ControlBar::setToggle(juce::Button& b, bool on)
{
    // An unchanged state is left alone, so a tick that finds nothing new triggers no repaint.
    if (b.getToggleState() != on)
        b.setToggleState(on, juce::dontSendNotification);
}

void ControlBar::tick()
{
    lcd.refresh();
    updateButtons();

    // All five must be idle for the slow rate; any one of them keeps the 50 ms rate.
    const bool atRest = !engine.client.isInJam() && !engine.server.isRunning() && !engine.transport.getState().running
                        && !engine.recorder.isRecording() && !lcd.isShowingOverload();
    pace.keep(atRest);
}

void ControlBar::updateButtons()
{
    const bool hosting = engine.server.isRunning();
    const auto state = engine.client.getState();
    using State = JamClient::State;
    const bool active = engine.client.isInJam();

    auto relabel = [](EnsembloButton& b, const juce::String& text)
    {
        if (b.label != text)
        {
            b.label = text;
            b.repaint();
        }
    };
    relabel(hostButton, hosting ? "Hosting" : "Host");
    hostButton.onColour = Colours_::good.darker(0.2f);
    setToggle(hostButton, hosting);
    // In a jam the join button reads "Stop" for the host and "Leave" for a guest, otherwise
    // "Join". It is lit only for a connected guest.
    relabel(joinButton, active ? (hosting ? "Stop" : "Leave") : "Join");
    setToggle(joinButton, state == State::Connected && !hosting);
    // Enabled only while hosting and once the owner of `inviteCode` has set a code.
    inviteButton.setEnabled(hosting && inviteCode.isNotEmpty());

    const auto transport = engine.transport.getState();
    relabel(playButton, transport.running ? "stop" : "play");
    setToggle(playButton, transport.running);
    setToggle(recordButton, engine.recorder.isRecording());
    setToggle(clickButton, engine.metronome.on.load());
    setToggle(lowLatencyButton, engine.lowLatencyMode.load());

    juce::String text;
    juce::Colour colour;
    switch (state)
    {
    // Both stages show the same warn-coloured line with the server name from the connect
    // parameters.
    case State::Resolving:
    case State::Connecting:
        text = "Connecting to " + engine.client.getConnectParams().serverName + "...";
        colour = Colours_::warn;
        break;
    case State::Failed:
        text = engine.client.getStatusMessage();
        colour = Colours_::bad;
        break;
    case State::Connected:
    {
        const auto members = (int) engine.client.getAllMembers().size();
        // For a host with three members this gives `Hosting "Name"  -  3 players`.
        text = juce::String(hosting ? "Hosting " : "In ") + "\"" + engine.client.getServerName() + "\"  -  "
               + juce::String(members) + (members == 1 ? " player" : " players");
        colour = Colours_::good;
        // the one thing a player must not miss: the band hears nothing from them
        if (const auto reason = engine.notSendingReason(); reason.isNotEmpty())
        {
            text = "NOT SENDING - " + reason + "   " + text;
            colour = Colours_::bad;
        }
        break;
    }
    case State::Disconnected:
    default:
        text = "Offline - practising solo";
        colour = Colours_::textDim;
        break;
    }
    if (engine.recorder.isRecording())
    {
        // Whole seconds; 125 s gives "REC 2:05".
        const auto elapsed = (juce::Time::currentTimeMillis() - engine.recorder.getStartTimeMs()) / 1000;
        auto rec = "REC " + juce::String(elapsed / 60) + ":" + juce::String(elapsed % 60).paddedLeft('0', 2);
        if (const auto* take = engine.recorder.getTake())
        {
            // every player on a file of their own: how many are recorded now, and what was lost
            const int tracks = take->tracksRecording();
            rec << " - " << tracks << (tracks == 1 ? " track" : " tracks");
            // The take's dropped blocks plus the recorder's dropped mix blocks; the count is shown
            // only when it is above zero.
            const auto lost = take->droppedBlocks() + engine.recorder.droppedMixBlocks();
            if (lost > 0)
                rec << ", " << (juce::int64) lost << " blocks lost";
        }
        // The recording part goes in front of every state's text, a NOT SENDING warning included.
        text = rec + "   " + text;
    }
    // The tooltip repeats the whole line, because the label may squeeze it to 70 % width or cut it
    // off.
    if (status.getText() != text)
    {
        status.setText(text, juce::dontSendNotification);
        status.setTooltip(text);
    }
    if (status.findColour(juce::Label::textColourId) != colour)
        status.setColour(juce::Label::textColourId, colour);
}

void ControlBar::paint(juce::Graphics& g)
{
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff353538), 0.0f, 0.0f, juce::Colour(0xff2a2a2c),
                                           0.0f, (float) getHeight(), false));
    g.fillAll();
    if (getWidth() >= 1)
    {
        g.setColour(Colours_::stripEdge);
        g.fillRect(0, getHeight() - 1, getWidth(), 1);
    }
}

void ControlBar::resized()
{
    const int w = getWidth(), h = getHeight();
    // `b` is the width inside 10 px side margins and `H` the height inside 8 px top and bottom
    // margins. `R` is the height of the top button row, at most 24.
    const int b = juce::jmax(w - 20, 0), H = juce::jmax(h - 16, 0);
    const int R = juce::jmin(H, 24);
    // This centres a 28 px icon in `H` below the 8 px top margin; for a 60 px bar H = 44 and iconY
    // = 16.
    const int iconY = (H - 28) / 2 + 8;

    // The right group: five tool buttons from the right edge, 4 pixels apart.
    EnsembloButton* tools[] = { &settingsButton, &bandButton, &typingButton, &tunerButton,
                                &lowLatencyButton };
    // Tool i sits at 10 + b − 32(i+1) − 4i. With b = 1000 the settings button lands at 978 and low
    // latency at 834.
    for (int i = 0; i < 5; ++i)
        tools[i]->setBounds(10 + b - 32 * (i + 1) - 4 * i, iconY, 32, 28);
    const int toolsLeft = lowLatencyButton.getX();

    // The left column is 300 wide; on a narrow bar it gives up to 110 pixels of its status line
    // so that the LCD keeps its 300 pixels, and the LCD never reaches over another control.
    const int transportWidth = 3 * 32 + 2 * 4;
    const int lcdMinimum = 300, gap = 8;
    int L = juce::jmin(b, 300);
    const int needed = L + 16 + transportWidth + gap + lcdMinimum + gap;
    // With b = 1000, L = 300 and needed = 300 + 16 + 104 + 8 + 300 + 8 = 736; 746 ≤ 834, so L
    // stays 300. If toolsLeft were 600, L would shrink to max(190, 300 − 146) = 190.
    if (10 + needed > toolsLeft)
        L = juce::jmax(190, L - (10 + needed - toolsLeft));
    L = juce::jmin(L, b);

    hostButton.setBounds(10, 8, 64, R);
    joinButton.setBounds(80, 8, 80, R);
    inviteButton.setBounds(166, 8, 28, R);
    // The status line spans the left column under the top row.
    status.setBounds(10, R + 10, L, juce::jmax(H - R - 2, 0));

    const int r = b - L;
    // `r` is the width right of the left column. `m` is what is left after up to 318 px and
    // another 32; r = 700 gives m = 350.
    const int m = juce::jmax(r - juce::jmin(r, 318) - 32, 0);
    const int middleX = L + 26;
    // The space kept for the transport: at least its 104 px and at most 112 px.
    const int D = juce::jmin(juce::jmax(m, transportWidth), 112);
    int x = middleX;
    // Three 32 px buttons 36 px apart take 104 px, the same as `transportWidth`.
    for (auto* button : { &playButton, &recordButton, &clickButton })
    {
        button->setBounds(x, iconY, 32, 28);
        x += 36;
    }

    // The result lies between 300 and 640, so the LCD's wish is never below `lcdMinimum`; m = 350
    // gives 300.
    int lcdWidth = juce::jlimit(428, 768, m) - 128;
    // The LCD is centred in the middle space after `D`, then pushed right past the click button.
    // Its width is then cut so it ends `gap` before the tools, and it is never negative.
    int lcdX = middleX + D + (m - D - lcdWidth) / 2;
    const int transportRight = clickButton.getRight() + gap;
    lcdX = juce::jmax(lcdX, transportRight);
    lcdWidth = juce::jmax(0, juce::jmin(lcdWidth, toolsLeft - gap - lcdX));
    lcd.setBounds(lcdX, 8, lcdWidth, H);
}

} // namespace kt
