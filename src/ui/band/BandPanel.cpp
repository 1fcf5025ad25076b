/*
 * Draws the band column and keeps it current: a 250 ms poll reads the jam client and turns its
 * member list, jitter buffers and latency estimates into Card values, and it repaints the members
 * area only when the cards differ from those last shown. The same poll appends new chat messages
 * to the read-only log and writes system lines for connecting, disconnecting, and members joining
 * or leaving. paint() builds the cards afresh and records each card's rectangle with its delay
 * breakdown, which getTooltip() then looks up under the pointer. The input's Return and the Send
 * button share one path, send(), and a message sent while connected appears only when the server
 * echoes it back through the poll.
 */
#include "ui/band/BandPanel.h"

#include "base/SettingKeys.h"

#include "engine/AudioEngine.h"
#include "ui/CodecNames.h"
#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Icons.h"
#include "ui/look/Palette.h"

namespace kt
{
namespace
{
using State = JamClient::State;
// The test is at least this value, so a silence of exactly 2000 ms already flags the card in the
// bad colour and adds a line to its tooltip.
constexpr int64_t notRecordedAfterMs = 2000; ///< a bandmate's file with nothing this long is flagged

// Each channel 255 − (255 − c) / 1.3, truncated: the accent a step lighter for the player's name.
juce::Colour brightened(juce::Colour c)
{
    // Each channel moves 1/1.3 of its distance from 255 toward white: 128 gives 255 − 127 / 1.3 ≈
    // 157.3, cast down to 157; 255 stays 255, and alpha is kept.
    const auto up = [](juce::uint8 v) { return (juce::uint8)(255.0 - (255.0 - v) / 1.3); };
    return juce::Colour(up(c.getRed()), up(c.getGreen()), up(c.getBlue()), c.getAlpha());
}

// How far the bandmate's sound card runs from ours, as the resampler follows it: "  (their clock
// 42 ppm fast)"; nothing within half a ppm.
juce::String clockText(float ppm)
{
    // The magnitude is rounded and the sign picks the word, so −42.3 gives "  (their clock 42 ppm
    // slow)" and 0.4 gives nothing.
    if (std::abs(ppm) < 0.5f)
        return {};
    return "  (their clock " + juce::String(juce::roundToInt(std::abs(ppm))) + " ppm "
           + (ppm > 0.0f ? "fast" : "slow") + ")";
}
} // namespace

BandPanel::BandPanel(AudioEngine& e) : engine(e)
{
    log.setComponentID("chatLog");
    log.setMultiLine(true, true);
    // The log is written only through appendChat, so the player can scroll and select in it but
    // not edit it.
    log.setReadOnly(true);
    log.setCaretVisible(false);
    log.setScrollbarsShown(true);
    log.setFont(EnsembloLookAndFeel::font(12.5f, false));
    log.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xff1c1c1e));
    log.setColour(juce::TextEditor::textColourId, Colours_::text);
    addAndMakeVisible(log);

    input.setComponentID("chatInput");
    input.setTitle("Chat message to the band");
    input.setFont(EnsembloLookAndFeel::font(12.5f, false));
    input.setTextToShowWhenEmpty("Message the band...", Colours_::textFaint);
    // Return in the input goes through the button's click, so the keyboard and the mouse both end
    // in send().
    input.onReturnKey = [this] { sendButton.triggerClick(); };
    addAndMakeVisible(input);

    sendButton.setComponentID("chatSend");
    sendButton.onColour = Colours_::accent;
    sendButton.onClick = [this] { send(); };
    addAndMakeVisible(sendButton);

    pace.keep(true);
}

BandPanel::~BandPanel()
{
    pace.stop();
}

void BandPanel::resized()
{
    const int w = getWidth();
    // Layout works in a height 12 px shorter than the panel. The cards take half of it, at most
    // 342 px, from y 6, and the chat title row (22 px) and a 6 px gap follow. With a 300 × 600
    // panel, h is 588 and the cards get 294. The log starts at 322, the input row sits at y 568
    // with Send 54 px wide at x 238, and the log runs down to 564.
    const int h = juce::jmax(getHeight() - 12, 0);
    membersArea = { 0, 6, w, juce::jmin(342, h / 2) };

    const int chatTop = membersArea.getHeight() + 22 + 6;
    const int rowHeight = juce::jmin(juce::jmax(h - chatTop, 0), 28);
    // Send is 54 px wide unless the panel is so narrow that half its inner width is less.
    const int sendWidth = juce::jmin(54, juce::jmax(w - 16, 0) / 2);
    const int rowY = h - 28 + 8;
    sendButton.setBounds(w - 8 - sendWidth, rowY, sendWidth, juce::jmax(rowHeight - 4, 0));
    input.setBounds(8, rowY, juce::jmax(sendButton.getX() - 6 - 8, 0), juce::jmax(rowHeight - 4, 0));
    // Every width and height is clamped at 0, so a tiny panel gives empty bounds rather than
    // negative ones.
    log.setBounds(8, chatTop, juce::jmax(w - 16, 0), juce::jmax(rowY - 4 - chatTop, 0));
}

void BandPanel::paint(juce::Graphics& g)
{
    g.fillAll(Colours_::panel);
    g.setColour(Colours_::stripEdge);
    g.fillRect(0, 0, 1, getHeight());
    paintMembers(g);

    g.setColour(Colours_::textDim);
    g.setFont(EnsembloLookAndFeel::font(11.0f, true));
    // The heading sits in the 20 px just above the log, so it follows wherever resized() put the
    // log.
    g.drawText("CHAT", 10, log.getY() - 20, 100, 18, juce::Justification::centredLeft, false);
}

std::vector<BandPanel::Card> BandPanel::currentCards() const
{
    // The member list, peer list and own id are taken once into locals, so every card in one call
    // is built from the same reading of the client.
    const auto members = engine.client.getAllMembers();
    const auto peers = engine.client.getPeers();
    const auto myId = engine.client.getMemberId();
    std::vector<Card> cards;
    for (const auto& m : members)
    {
        Card c;
        // The player's own card keeps the delay "you" in the dim colour and gets no path, quality
        // or breakdown, which also makes its right column narrower in paintMembers.
        c.mine = m.id == myId;
        c.icon = Icons::forInstrument(m.instrument);
        c.name = m.name;
        c.detail = (m.instrument.isNotEmpty() ? m.instrument + "  -  " : juce::String())
                   + codecDisplayName(m.codec) + (m.channels == 2 ? " stereo" : " mono");
        c.ping = "ping " + juce::String(juce::roundToInt(m.pingMs));
        c.delay = "you";
        c.delayColour = Colours_::textDim;
        if (!c.mine)
        {
            const auto peer =
                std::find_if(peers.begin(), peers.end(), [&](const auto& p) { return p.id == m.id; });
            if (peer == peers.end() || peer->slot < 0)
            {
                // No jitter buffer carries this bandmate (all sixteen are taken): nobody hears them.
                c.delay = "not heard";
                c.delayColour = Colours_::bad;
            }
            else
            {
                // The delay is the engine's estimate through the bandmate's jitter-buffer slot,
                // rounded to whole milliseconds.
                c.delay =
                    juce::String(juce::roundToInt(engine.estimateLatencyFromPeerMs(peer->slot))) + " ms";
                const bool direct = engine.client.slotIsDirect(peer->slot);
                c.path = direct ? "direct" : "via server";
                const auto& buffer = engine.client.getJitterBuffer(peer->slot);
                const float jitter = buffer.jitterMs.load(std::memory_order_relaxed);
                // Frames lost on the way and filled in from the next frame's copy are not heard;
                // the ones concealed (lost, or not there in time) are.
                const int received = buffer.received.load(), lost = buffer.lost.load(),
                          late = buffer.underruns.load(), restored = buffer.restored.load();
                // Percentages are of the frames due, received plus lost. With 990 received, 10
                // lost, 5 late and 20 restored, loss is 1 %, concealed 1.5 % and mended 2 %. With
                // nothing due, all three are 0.
                const int due = received + lost;
                const auto percentOf = [due](int n)
                { return due > 0 ? (float) n * 100.0f / (float) due : 0.0f; };
                const float loss = percentOf(lost), concealed = percentOf(lost + late),
                            mended = percentOf(restored);
                // Until the buffer is playing the card has no quality word, and the tooltip says
                // "waiting" in its place.
                if (buffer.playing.load(std::memory_order_relaxed))
                    c.quality = qualityWord(jitter, concealed, mended);
                const auto parts = engine.latencyPartsFromPeer(peer->slot);
                const auto ms = [](double v) { return juce::String(v, 1) + " ms"; };
                // The tooltip lists the latency parts to one decimal. Its lost-on-the-way figure
                // adds the restored share to the lost one, so the example above reads 3 %.
                c.breakdown =
                    m.name + " reaches you in about " + c.delay + ":\n" + "  their device  "
                    + ms(parts.theirDevice) + "\n" + "  the network  " + ms(parts.network) + "\n"
                    + "  the jitter buffer  " + ms(parts.jitterBuffer) + "\n" + "  the codec  "
                    + ms(parts.codec) + "\n" + "  the resampler  " + ms(parts.resampler)
                    + clockText(engine.getBandmatePlayout(peer->slot).clockPpm.load()) + "\n"
                    + "  your device  " + ms(parts.yourDevice) + "\n"
                    + "Stream: " + (c.quality.isNotEmpty() ? c.quality : juce::String("waiting"))
                    + ", jitter " + juce::String(jitter, 1) + " ms, " + juce::String(loss + mended, 1)
                    + " % lost on the way, " + juce::String(mended, 1) + " % filled in from copies, "
                    + juce::String(concealed, 1) + " % concealed\n"
                    + (direct ? "Their stream comes directly, not through the server\n"
                              : "Their stream comes through the server\n")
                    + "Copies of the previous frame: "
                    + (engine.client.slotReadsPrevious(peer->slot)
                           ? (restored > 0 ? juce::String("they send them") : juce::String("they read them"))
                           : juce::String("not with this bandmate's program"))
                    + (engine.client.isSendingPrevious() ? ", yours carry them" : "");
                // Recording every player: a bandmate whose file has got nothing for a while is
                // flagged, so that a missing track is noticed while it can still be mended.
                if (const auto* take = engine.recorder.getTake())
                    if (const auto silentMs = take->silentMsForSlot(peer->slot);
                        silentMs >= notRecordedAfterMs)
                    {
                        // The seconds shown are silentMs / 1000, and the same figure is added to
                        // the tooltip.
                        c.notRecorded = "NOT RECORDED " + juce::String(silentMs / 1000) + " s";
                        c.breakdown << "\nRecording: nothing has come from " << m.name << " for "
                                    << juce::String(silentMs / 1000) << " s; their file gets silence.";
                    }
                // The delay colour follows jitter alone: faint while the buffer is not playing,
                // good under 2 ms, warn under 6 ms, bad from 6 ms up.
                c.delayColour = !buffer.playing.load(std::memory_order_relaxed) ? Colours_::textFaint
                                : jitter < 2.0f                                 ? Colours_::good
                                : jitter < 6.0f                                 ? Colours_::warn
                                                                                : Colours_::bad;
            }
        }
        cards.push_back(c);
    }
    return cards;
}

void BandPanel::paintMembers(juce::Graphics& g)
{
    // Layout starts from membersArea as resized() set it, and the BAND heading takes up to 22 px
    // of its top.
    auto area = membersArea;
    g.setColour(Colours_::textDim);
    g.setFont(EnsembloLookAndFeel::font(11.0f, true));
    g.drawText("BAND", area.getX() + 10, area.getY(), area.getWidth() - 20, juce::jmin(area.getHeight(), 22),
               juce::Justification::centredLeft, false);
    area.removeFromTop(juce::jmin(area.getHeight(), 22));

    const auto cards = currentCards();
    // With no members, the area shows a hint instead of cards and the function returns early.
    if (cards.empty())
    {
        g.setColour(Colours_::textFaint);
        g.setFont(EnsembloLookAndFeel::font(12.0f, false));
        g.drawFittedText("Nobody here yet.\nHost a server or join one to jam.", area.getX() + 10,
                         area.getY() + 4, area.getWidth() - 20, juce::jmin(area.getHeight() - 8, 40),
                         juce::Justification::topLeft, 3);
        return;
    }

    const int x = area.getX(), w = area.getWidth();
    int y = area.getY();
    // The tooltip rectangles are rebuilt on each paint, so getTooltip() matches the cards as last
    // drawn.
    cardTips.clear();
    for (const auto& c : cards)
    {
        // Each card takes a row of up to 40 px, with a 3 px margin above and below its body. The
        // loop stops at the first card that no longer fits, so the cards after it are neither
        // drawn nor given a tooltip.
        const int rh = juce::jmin(area.getBottom() - y, 40);
        const int k = juce::jmax(rh - 6, 0);
        if (k <= 0 || y + 3 + k > area.getBottom())
            break;

        g.setColour(juce::Colour(0xff303033));
        g.fillRoundedRectangle((float) (x + 8), (float) (y + 3), (float) (w - 16), (float) k, 5.0f);

        // The icon column is 34 px, and the icon is inset 7 px from the card's left edge, its top
        // and its bottom.
        const int iconColumn = juce::jmin(w - 16, 34);
        Icons::draw(g, c.icon,
                    juce::Rectangle<float>((float) (x + 15), (float) (y + 10), (float) (iconColumn - 14),
                                           (float) (k - 14)),
                    c.mine ? Colours_::accent : Colours_::text);

        // the delay and ping column, inside the card's right edge (with the stream's way and its
        // quality in words)
        const int rightWidth = juce::jmin(c.quality.isEmpty() && c.path.isEmpty() ? 64 : 100,
                                          juce::jmax(w - 16 - iconColumn, 0) / 2);
        // The right column is 64 px on the player's own card (no quality, no path) and 100 px on a
        // bandmate's. It is never more than half the width left beside the icon.
        const juce::Rectangle<int> right(x + w - 8 - 6 - rightWidth, y + 3, rightWidth, k);
        const auto delayFont = EnsembloLookAndFeel::font(12.0f, true);
        g.setColour(c.delayColour);
        g.setFont(delayFont);
        g.drawText(c.delay, right.withHeight(k / 2), juce::Justification::centredRight, false);
        if (c.path.isNotEmpty())
        {
            // The path is right-aligned in the same top half but trimmed by the delay's width plus
            // 5 px, so it ends just left of the delay text.
            const int delayWidth = delayFont.getStringWidth(c.delay) + 5;
            g.setColour(Colours_::textFaint);
            g.setFont(EnsembloLookAndFeel::font(10.0f, false));
            g.drawText(c.path, right.withHeight(k / 2).withTrimmedRight(delayWidth),
                       juce::Justification::centredRight, false);
        }
        g.setColour(Colours_::textFaint);
        g.setFont(EnsembloLookAndFeel::font(10.0f, false));
        // The bottom half shows the ping, preceded by the quality word when there is one.
        g.drawText(c.quality.isEmpty() ? c.ping : c.quality + "  " + c.ping, right.withTrimmedTop(k / 2),
                   juce::Justification::centredRight, false);
        cardTips.emplace_back(juce::Rectangle<int>(x + 8, y + 3, w - 16, k), c.breakdown);

        // Name and detail fill the space from the icon column to 4 px short of the right column.
        // The lower line shows the not-recorded warning in place of the detail.
        const int textX = x + 8 + iconColumn;
        const int textWidth = juce::jmax(right.getX() - 4 - textX, 0);
        g.setColour(Colours_::text);
        g.setFont(EnsembloLookAndFeel::font(12.5f, true));
        g.drawText(c.name, textX, y + 5, textWidth, k / 2, juce::Justification::centredLeft, true);
        g.setColour(c.notRecorded.isNotEmpty() ? Colours_::bad : Colours_::textDim);
        g.setFont(EnsembloLookAndFeel::font(10.5f, c.notRecorded.isNotEmpty()));
        g.drawText(c.notRecorded.isNotEmpty() ? c.notRecorded : c.detail, textX, y + 3 + k / 2, textWidth,
                   k - k / 2, juce::Justification::centredLeft, true);

        y += rh;
    }
}

void BandPanel::appendChat(const juce::String& from, const juce::String& text, bool mine, bool system)
{
    // no selection, and the caret at the end (selecting nothing puts the caret at the start)
    log.setHighlightedRegion({});
    log.moveCaretToEnd();
    if (system)
    {
        // TextEditor gives inserted text the colour set when it is inserted, so each piece sets
        // its colour first.
        log.setColour(juce::TextEditor::textColourId, Colours_::textDim);
        log.insertTextAtCaret(text + "\n");
    }
    else
    {
        // On the player's own lines the sender's name is in the brightened accent, and otherwise
        // in the solo colour; the message follows in the normal text colour.
        log.setColour(juce::TextEditor::textColourId, mine ? brightened(Colours_::accent) : Colours_::solo);
        log.insertTextAtCaret((mine ? juce::String("You") : from) + ":  ");
        log.setColour(juce::TextEditor::textColourId, Colours_::text);
        log.insertTextAtCaret(text + "\n");
    }
    // The colour is set back to normal so that text typed or inserted by any other path is not
    // tinted.
    log.setColour(juce::TextEditor::textColourId, Colours_::text);
}

void BandPanel::send()
{
    // Text of only whitespace counts as empty: nothing is sent and the input is left as it is.
    const auto text = input.getText().trim();
    if (text.isEmpty())
        return;
    if (engine.client.getState() == State::Connected)
        engine.client.sendChat(text); // shown when the server echoes it
    else
        appendChat({}, "You're not connected to a server.", false, true);
    input.clear(); // which also forgets the undo history
}

juce::String BandPanel::qualityWord(float jitterMs, float concealedPercent, float restoredPercent)
{
    // The thresholds are checked in order. Jitter 1.5 ms with 1.5 % concealed fails "steady" and
    // passes "jittery". 1 ms with 0.5 % concealed and 0.5 % restored gives "mended".
    if (jitterMs < 2.0f && concealedPercent < 1.0f)
        return restoredPercent >= 0.5f ? "mended" : "steady";
    return jitterMs < 6.0f && concealedPercent < 5.0f ? "jittery" : "dropping";
}

juce::String BandPanel::getTooltip()
{
    // Returns the breakdown of the first recorded card rectangle that holds the pointer, or
    // nothing between cards.
    const auto at = getMouseXYRelative();
    for (const auto& [area, tip] : cardTips)
        if (area.contains(at))
            return tip;
    return {};
}

void BandPanel::visibilityChanged()
{
    // Showing the panel marks its messages as read; hiding it changes nothing.
    if (isVisible())
        unread = 0;
}

void BandPanel::poll()
{
    auto& client = engine.client;
    // the chime for a bandmate's message or a newcomer, when the player asked for one
    const bool chime = engine.getSettingsStore().getBoolValue(SettingKeys::chatSound, false);
    // The counter is a cheap check: messages are taken from the client only when it differs from
    // the last value seen.
    if (const int count = client.chatCount.load(); count != lastChatCount)
    {
        lastChatCount = count;
        for (const auto& m : client.takeChatMessages())
        {
            appendChat(m.from, m.text, m.mine, false);
            // Only bandmates' messages count as unread or chime; the player's own echoes do
            // neither.
            if (!m.mine && !isVisible())
                ++unread;
            if (!m.mine && chime)
                engine.notificationCue.request();
        }
    }

    // Only a change of state writes a line. Entering Connected writes "Joined" with the quoted
    // server name, and leaving it writes "Disconnected". Any other change only updates lastState.
    const int state = (int) client.getState();
    if (state != lastState)
    {
        if (state == (int) State::Connected)
            appendChat({}, "Joined " + client.getServerName().quoted(), false, true);
        else if (lastState == (int) State::Connected)
            appendChat({}, "Disconnected", false, true);
        lastState = state;
    }

    juce::StringArray names;
    for (const auto& m : client.getAllMembers())
        names.add(m.name);
    // Joins and leaves are reported only while connected and once an earlier list is not empty, so
    // the members already present when the list first fills are not announced. Members are matched
    // by name.
    if (state == (int) State::Connected && !lastNames.isEmpty())
    {
        for (const auto& n : names)
            if (!lastNames.contains(n))
            {
                appendChat({}, n + " joined", false, true);
                if (chime)
                    engine.notificationCue.request();
            }
        for (const auto& n : lastNames)
            if (!names.contains(n))
                appendChat({}, n + " left", false, true);
    }
    lastNames = names;

    // the cards again only when a name, a delay, a colour or a ping changed
    if (auto cards = currentCards(); cards != shownCards)
    {
        // Card equality leaves out the breakdown, so a change only to the tooltip neither repaints
        // nor updates shownCards. The repaint covers only the members area.
        shownCards = std::move(cards);
        repaint(membersArea);
    }
}

} // namespace kt
