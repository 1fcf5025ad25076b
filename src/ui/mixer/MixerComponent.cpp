/*
 * Builds and lays out the console row of channel strips: local tracks, the "+" button, the auxes
 * in use, then the bandmates, all inside a viewport that scrolls sideways, with two strips pinned
 * to its right. The engine's change broadcast and the pace timer's tick both lead to rebuild,
 * which hands each group's strip ids to keepOrRemake and then calls layoutContent to pick row
 * counts and place every strip. tick also polls the client's member counter and state, closes up
 * bandmate gaps once the pointer leaves, refreshes every strip and reports to pace whether
 * everything rests. bandPlaces is written by rebuild and read by layoutContent, which hands out
 * remoteViews in bandPlaces order, so both must follow the same list.
 */
#include "ui/mixer/MixerComponent.h"

#include "engine/AudioEngine.h"
#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Icons.h"
#include "ui/look/Palette.h"

#include <algorithm>

namespace kt
{
namespace
{
constexpr int stripWidth = 80;
} // namespace

MixerComponent::MixerComponent(AudioEngine& e) : addTrackButton("plus", true, Colours_::accent), engine(e)
{
    setComponentID("mixer");
    // The default is true while the pointer is over this component or any child, or while a drag
    // is under way; rebuild and tick both consult it.
    isPointerOver = [this] { return isMouseOverOrDragging(true); };
    addTrackButton.setTitle("New Tracks");
    viewport.setComponentID("mixerRow");
    // The viewport does not own the content, which is a member and outlives it until the
    // destructor detaches it.
    viewport.setViewedComponent(&content, false);
    viewport.setScrollBarsShown(false, true);
    addAndMakeVisible(viewport);

    addTrackButton.setComponentID("addTrack");
    addTrackButton.setTooltip("New Tracks (Ctrl-Alt-N)");
    addTrackButton.onClick = [this]
    {
        if (onAddTrack)
            onAddTrack();
    };
    content.addAndMakeVisible(addTrackButton);

    bandSendView = std::make_unique<ChannelStripComponent>(engine, engine.getBandSendStrip().id);
    stereoOutView = std::make_unique<ChannelStripComponent>(engine, engine.getStereoOutStrip().id);
    // A layout change in either pinned strip relays the whole row, since all strips share the same
    // insert and send row counts.
    bandSendView->onLayoutChange = stereoOutView->onLayoutChange = [this] { layoutContent(); };
    addAndMakeVisible(*bandSendView);
    addAndMakeVisible(*stereoOutView);

    engine.addChangeListener(this);
    // Listening with nested events means the wake overrides fire for pointer activity on any child
    // strip, not only on the bare background.
    addMouseListener(this, true);
    rebuild();
    // The timer starts only after the first rebuild, so the first tick finds every view in place.
    pace.start();
}

MixerComponent::~MixerComponent()
{
    // The timer stops first so no tick runs while members are torn down, and the viewport lets go
    // of the content before the content is destroyed.
    pace.stop();
    engine.removeChangeListener(this);
    viewport.setViewedComponent(nullptr, false);
}

juce::String MixerComponent::auxSignature() const
{
    // One character per aux 0 to 3, e.g. auxes 0 and 2 in use give "1010"; tick compares it with
    // shownAuxes to notice auxes coming into or going out of use.
    juce::String s;
    for (int k = 0; k < 4; ++k)
        s << (engine.isAuxInUse(k) ? "1" : "0");
    return s;
}

void MixerComponent::keepOrRemake(Views& views, const std::vector<int>& ids)
{
    // Views count as the same only with equal count and the same strip id at every position, so a
    // mere reorder remakes the whole group; two empty lists count as the same.
    const bool same = views.size() == ids.size()
                      && std::equal(views.begin(), views.end(), ids.begin(),
                                    [](const auto& v, int id) { return v->getStripId() == id; });
    if (same)
    {
        for (auto& v : views)
            v->updateFromModel();
        return;
    }
    // Destroying the old components also takes them out of the content.
    views.clear();
    for (const int id : ids)
    {
        views.push_back(std::make_unique<ChannelStripComponent>(engine, id));
        views.back()->onLayoutChange = [this] { layoutContent(); };
        content.addAndMakeVisible(*views.back());
    }
}

void MixerComponent::rebuild()
{
    std::vector<int> ids;
    for (const auto* s : engine.getLocalStrips())
        ids.push_back(s->id);
    keepOrRemake(localViews, ids);

    // Bandmates keep their places while they are connected; newcomers go to the end (those who
    // arrive together in slot order). One who leaves leaves a gap while the pointer is over the
    // mixer, so that nothing moves under it; the row closes up once the pointer has gone.
    std::vector<BandPlace> present;
    // Peers count only while connected, and a peer whose slot is outside 0 to numSlots-1 is left
    // out.
    if (engine.client.getState() == JamClient::State::Connected)
        for (const auto& p : engine.client.getPeers())
            if (p.slot >= 0 && p.slot < JamClient::numSlots)
                present.push_back({ (int) p.id, p.slot, true });
    // Gaps are held only while someone is still present; when nobody is, every departed place is
    // dropped even under the pointer.
    const bool holdGaps = !present.empty() && isPointerOver && isPointerOver();
    std::vector<BandPlace> places;
    // Earlier places keep their order; a member still present takes the fresh record, so a changed
    // slot is picked up. Example: places [A slot 2, B slot 0], present [B slot 0, C slot 1],
    // pointer over: A becomes a gap, B stays, C is appended, giving [A gap, B, C].
    for (const auto& place : bandPlaces)
    {
        const auto found = std::find_if(present.begin(), present.end(),
                                        [&](const BandPlace& p) { return p.memberId == place.memberId; });
        if (found != present.end())
            places.push_back(*found);
        else if (holdGaps)
            places.push_back({ place.memberId, place.slot, false });
    }
    // Newcomers are appended in ascending slot order.
    std::sort(present.begin(), present.end(),
              [](const BandPlace& a, const BandPlace& b) { return a.slot < b.slot; });
    for (const auto& p : present)
        if (std::none_of(places.begin(), places.end(),
                         [&](const BandPlace& q) { return q.memberId == p.memberId; }))
            places.push_back(p);
    bandPlaces = std::move(places);
    ids.clear();
    // Only present places get a strip, looked up by slot; gaps produce no id.
    for (const auto& place : bandPlaces)
        if (place.present)
            ids.push_back(engine.getRemoteStrip(place.slot).id);
    keepOrRemake(remoteViews, ids);

    ids.clear();
    for (int k = 0; k < 4; ++k)
        if (engine.isAuxInUse(k))
            ids.push_back(engine.getAuxStrip(k).id);
    keepOrRemake(auxViews, ids);

    shownAuxes = auxSignature();
    bandSendView->updateFromModel();
    stereoOutView->updateFromModel();
    layoutContent();
}

int MixerComponent::insertRowsNeeded() const
{
    // at least three rows, and always one empty row below the last one used
    int used = 0;
    for (auto* v : allViews())
        used = juce::jmax(used, v->insertsInUse());
    // Maps the deepest used insert row: 0 or 1 gives 3, 2 to 6 gives one more (4 gives 5), 7 or
    // more gives 8.
    return used < 2 ? 3 : used < 7 ? used + 1 : 8;
}

int MixerComponent::sendRowsNeeded() const
{
    // one free send row below the last one used, up to all four
    int used = 0;
    for (const auto* views : { &localViews, &remoteViews })
        for (const auto& v : *views)
            used = juce::jmax(used, v->sendsInUse());
    // Only local and bandmate strips count here: 0 used gives 1, 2 gives 3, 3 or more gives 4.
    return used < 3 ? used + 1 : 4;
}

void MixerComponent::layoutContent()
{
    visibleInserts = insertRowsNeeded();
    visibleSends = sendRowsNeeded();
    for (auto* v : allViews())
        v->setVisibleRows(visibleInserts, visibleSends);
    // Strips take the viewport's height without its scrollbar; jmax keeps a not yet sized viewport
    // from yielding a negative height.
    const int h = juce::jmax(0, viewport.getMaximumVisibleHeight());
    int x = 0;
    for (auto& v : localViews)
    {
        v->setBounds(x, 0, stripWidth, h);
        x += stripWidth;
    }
    // e marks the end of the local strips: the button sits 10 px past it and auxes start 52 px
    // past it.
    int e = x;
    addTrackButton.setBounds(e + 10, 12, 30, 30);
    x = e + 52;
    for (auto& v : auxViews)
    {
        v->setBounds(x, 0, stripWidth, h);
        x += stripWidth;
    }
    // Without auxes the separator lands where they would start, else 4 px past the last one.
    // Example: two local strips and no auxes give e 160, separator 212, first bandmate at 220.
    e = auxViews.empty() ? e + 52 : x + 4;
    content.separatorX = e;
    x = e + 8;
    size_t next = 0;
    content.gaps.clear();
    // Present places take remoteViews in turn, matching the id order rebuild used; each departed
    // place keeps its 80 px and records its x for the "left" outline.
    for (const auto& place : bandPlaces)
    {
        if (place.present && next < remoteViews.size())
            remoteViews[next++]->setBounds(x, 0, stripWidth, h);
        else
            content.gaps.push_back(x); // a bandmate who has just left keeps the place for now
        x += stripWidth;
    }
    // The placeholder shows whenever there is no bandmate strip, even if departed places still
    // leave gaps.
    content.showPlaceholder = remoteViews.empty();

    const auto state = engine.client.getState();
    content.placeholderText =
        state == JamClient::State::Connected
            ? "Waiting for bandmates to join " + engine.client.getServerName().quoted() + "..."
        : state == JamClient::State::Resolving || state == JamClient::State::Connecting
            ? juce::String("Connecting...")
            : juce::String("Not connected.  Host a server or join one from the toolbar to see "
                           "your bandmates here.");
    lastPlaceholder = content.placeholderText;
    // The content is never narrower than the viewport; with the placeholder, 300 px more leave
    // room for its 260 px text block drawn 24 px past the separator.
    content.setSize(juce::jmax(viewport.getWidth(), x + (content.showPlaceholder ? 300 : 0)), h);
    content.repaint();
}

void MixerComponent::tick()
{
    auto& client = engine.client;
    // Both last values start at -1, so the first tick always syncs the remote strips.
    const int members = client.memberChanges.load(), state = (int) client.getState();
    if (members != lastMemberChanges || state != lastClientState)
    {
        lastMemberChanges = members;
        lastClientState = state;
        engine.syncRemoteStrips(); // broadcasts a change, which rebuilds
    }
    // Aux use is polled because nothing else here reports it changing.
    if (auxSignature() != shownAuxes)
        rebuild();
    // the pointer has gone: close up the places of bandmates who left
    const bool gaps =
        std::any_of(bandPlaces.begin(), bandPlaces.end(), [](const BandPlace& p) { return !p.present; });
    // Departed places close up on the first tick after the pointer has left the mixer.
    if (gaps && !(isPointerOver && isPointerOver()))
        rebuild();

    for (auto* views : { &localViews, &remoteViews, &auxViews })
        for (auto& v : *views)
            v->refresh();
    bandSendView->refresh();
    stereoOutView->refresh();

    // A strip gaining or losing an insert or a send changes the needed row counts, and only then
    // is the row relaid.
    if (insertRowsNeeded() != visibleInserts || sendRowsNeeded() != visibleSends)
        layoutContent();

    const auto views = allViews();
    // Rest is claimed only outside a jam and when every strip, pinned ones included, reports rest;
    // pace chooses its rate from this.
    const bool atRest = !client.isInJam()
                        && std::all_of(views.begin(), views.end(),
                                       [](const ChannelStripComponent* v) { return v->isAtRest(); });
    pace.keep(atRest);
}

std::vector<ChannelStripComponent*> MixerComponent::allViews() const
{
    std::vector<ChannelStripComponent*> all;
    // Local, aux, bandmates: the same order layoutContent places them in, with the pinned pair
    // last.
    for (const auto* views : { &localViews, &auxViews, &remoteViews })
        for (const auto& v : *views)
            all.push_back(v.get());
    all.push_back(bandSendView.get());
    all.push_back(stereoOutView.get());
    return all;
}

ChannelStripComponent* MixerComponent::viewOf(int stripId) const
{
    for (auto* v : allViews())
        if (v != nullptr && v->getStripId() == stripId)
            return v;
    return nullptr;
}

void MixerComponent::scrollToShow(juce::Component& control)
{
    // Only controls somewhere inside the scrolled content are scrolled to; isParentOf also matches
    // deeper descendants.
    if (!content.isParentOf(&control))
        return;
    const auto area = content.getLocalArea(&control, control.getLocalBounds());
    auto view = viewport.getViewArea();
    // The left-edge check runs after the right-edge one, so a control wider than the view shows
    // its left edge.
    if (area.getRight() > view.getRight())
        view.setX(area.getRight() - view.getWidth());
    if (area.getX() < view.getX())
        view.setX(area.getX());
    if (area.getBottom() > view.getBottom())
        view.setY(area.getBottom() - view.getHeight());
    if (area.getY() < view.getY())
        view.setY(area.getY());
    viewport.setViewPosition(view.getPosition());
}

void MixerComponent::resized()
{
    auto area = getLocalBounds();
    // Each pinned strip takes the rightmost 80 px, 10 px short at the bottom; the 4 px left over
    // before the viewport holds the divider drawn in paint.
    stereoOutView->setBounds(area.removeFromRight(stripWidth).withTrimmedBottom(10));
    bandSendView->setBounds(area.removeFromRight(stripWidth).withTrimmedBottom(10));
    area.removeFromRight(4);
    viewport.setBounds(area);
    layoutContent();
}

void MixerComponent::paint(juce::Graphics& g)
{
    g.fillAll(Colours_::panel);
    g.setColour(Colours_::stripEdge);
    // The divider fills the 4 px gap left of the band send strip.
    g.fillRect(bandSendView->getX() - 4, 0, 4, getHeight());
}

void MixerComponent::Content::paint(juce::Graphics& g)
{
    g.fillAll(Colours_::panel);
    const int h = getHeight();
    // the places of bandmates who have just left, until the pointer goes
    for (const int x : gaps)
    {
        g.setColour(Colours_::stripEdge);
        // Each departed place is outlined 6 px inside its 80 px column, so 68 px wide.
        g.drawRoundedRectangle(juce::Rectangle<float>((float) x + 6.0f, 6.0f, 68.0f, (float) h - 12.0f), 4.0f,
                               1.0f);
        g.setColour(Colours_::textFaint);
        g.setFont(EnsembloLookAndFeel::font(11.0f, false));
        g.drawText("left", juce::Rectangle<int>(x, h / 2 - 8, 80, 16), juce::Justification::centred, false);
    }
    if (separatorX >= 0)
    {
        g.setColour(Colours_::stripEdge);
        g.fillRect(separatorX, 0, 4, h);
        // "BAND", reading upwards, centred on the bar
        juce::Graphics::ScopedSaveState saved(g);
        // Rotating by -90 degrees about the bar's centre makes the text read upwards; the saved
        // state restores the transform afterwards.
        g.addTransform(juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi,
                                                       (float) separatorX + 2.0f, (float) h / 2.0f));
        g.setColour(Colours_::textFaint);
        g.setFont(EnsembloLookAndFeel::font(10.0f, true));
        g.drawText("BAND", separatorX + 2 - 40, h / 2 - 6, 80, 12, juce::Justification::centred, false);
    }
    if (showPlaceholder)
    {
        // The placeholder icon and text are placed from separatorX, so they start just right of
        // the separator.
        Icons::draw(
            g, "band",
            juce::Rectangle<float>((float) separatorX + 24.0f, (float) h / 2.0f - 60.0f, 260.0f, 44.0f),
            Colours_::textFaint);
        g.setColour(Colours_::textDim);
        g.setFont(EnsembloLookAndFeel::font(13.0f, false));
        g.drawFittedText(placeholderText, separatorX + 24, h / 2 - 16, 260, 76,
                         juce::Justification::centredTop, 4);
    }
}

} // namespace kt
