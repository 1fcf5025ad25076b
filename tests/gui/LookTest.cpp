/*
 * Draws icons, buttons and look-and-feel settings into images and checks them by brightness. The
 * icon tests draw white on black so that counting bright pixels measures how much of the area an
 * icon covers and how far two icons differ. The button tests take the darkest and brightest pixels
 * inside a button's face to tell dark text from light text. The look-and-feel test reads its label
 * font and two colours directly.
 */
#include "GuiFixtures.h"
#include "ui/look/EnsembloButton.h"
#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Icons.h"
#include "ui/look/Palette.h"

namespace kt
{
namespace
{
// The icon drawn alone, white on black, as an image.
juce::Image iconImage(const juce::String& name, int w, int h)
{
    // A cleared ARGB image filled black, so only the icon's white strokes count as lit.
    juce::Image image(juce::Image::ARGB, w, h, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::black);
    Icons::draw(g, name, { 0.0f, 0.0f, (float) w, (float) h }, juce::Colours::white);
    return image;
}

// Counts the pixels brighter than 0.3 in the area. The right and bottom edges are excluded, so {
// 0, 0, 64, 64 } covers exactly 64 by 64 pixels.
int litPixels(const juce::Image& image, juce::Rectangle<int> area)
{
    int lit = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            lit += image.getPixelAt(x, y).getBrightness() > 0.3f;
    return lit;
}
} // namespace

TEST(Icons, InstrumentsFromTrackNames)
{
    // Track names map to icon names. Names that match nothing, such as "" or "Choir", fall back to
    // "mic".
    const std::pair<const char*, const char*> cases[] = {
        { "Lead Vox", "vocals" },  { "Synth Bass", "bass" },   { "KIT", "drums" },  { "", "mic" },
        { "Bass Guitar", "bass" }, { "Rhythm Gtr", "guitar" }, { "Piano", "keys" }, { "Alto Sax", "horn" },
        { "Percussion", "drums" }, { "Choir", "mic" },
    };
    for (const auto& [name, icon] : cases)
        EXPECT_EQ(Icons::forInstrument(name), icon) << name;
}

// Every named icon draws something of its own; unknown names (the empty one and a known name in
// another case included) draw the same outlined circle; a wide area holds a centred square.
TEST(Icons, NamesAndGeometry)
{
    // The reference image for an unknown name, which every named icon is compared against.
    const auto circle = iconImage("no such icon", 64, 64);
    // Names are case-sensitive, so "Mic" and "PLAY" draw the fallback circle just like the empty
    // name.
    for (const char* unknown : { "", "Mic", "PLAY" })
        EXPECT_EQ(test::countDifferentPixels(iconImage(unknown, 64, 64), circle), 0) << unknown;

    juce::StringArray seen;
    for (const char* name :
         { "mic",    "aux",     "keys",      "guitar",     "bass",     "drums", "horn",   "network",
           "people", "speaker", "metronome", "tuner",      "keyboard", "gear",  "record", "play",
           "stop",   "power",   "plus",      "lowlatency", "chat",     "link" })
    {
        const auto image = iconImage(name, 64, 64);
        // Each named icon must light more than 60 of the 4096 pixels and differ from the fallback
        // circle in more than 100 of them.
        EXPECT_GT(litPixels(image, { 0, 0, 64, 64 }), 60) << name;
        EXPECT_GT(test::countDifferentPixels(image, circle), 100) << name << " looks like the unknown icon";
    }
    // "vocals" draws exactly the same pixels as "mic".
    EXPECT_EQ(test::countDifferentPixels(iconImage("vocals", 64, 64), iconImage("mic", 64, 64)), 0);
    EXPECT_GT(litPixels(iconImage("band", 64, 64), { 0, 0, 64, 64 }),
              litPixels(iconImage("people", 64, 64), { 0, 0, 64, 64 }))
        << "the band has three heads";

    // In a 200 by 50 area the icon sits in a 50 by 50 square centred horizontally, starting at x =
    // (200 - 50) / 2 = 75. Everything outside x 75 to 125 must stay dark.
    const auto wide = iconImage("record", 200, 50);
    EXPECT_EQ(litPixels(wide, { 0, 0, 75, 50 }), 0) << "left of the centred square";
    EXPECT_EQ(litPixels(wide, { 125, 0, 75, 50 }), 0) << "right of the centred square";
    EXPECT_GT(litPixels(wide, { 75, 0, 50, 50 }), 200);
}

// Text on a lit button: dark on a light colour (solo yellow), white on the accent blue; a disabled
// button is drawn faint.
TEST(EnsembloButton, ForegroundFollowsTheLitColour)
{
    auto centreText = [](EnsembloButton& b)
    {
        b.setSize(60, 24);
        const auto image = b.createComponentSnapshot(b.getLocalBounds(), true, 1.0f);
        // the darkest and brightest pixels inside the face
        float darkest = 1.0f, brightest = 0.0f;
        // Scans the 60 by 24 button inset by 4 pixels on each side, which keeps its border out of
        // the darkest and brightest readings.
        for (int y = 4; y < 20; ++y)
            for (int x = 4; x < 56; ++x)
            {
                const auto v = image.getPixelAt(x, y).getBrightness();
                darkest = juce::jmin(darkest, v);
                brightest = juce::jmax(brightest, v);
            }
        return std::pair { darkest, brightest };
    };
    EnsembloButton solo("S", false, Colours_::solo), mute("M", false, Colours_::accent);
    solo.setToggleState(true, juce::dontSendNotification);
    mute.setToggleState(true, juce::dontSendNotification);
    EXPECT_LT(centreText(solo).first, 0.2f) << "dark letters on yellow";
    EXPECT_GT(centreText(mute).second, 0.95f) << "white letters on blue";

    EnsembloButton off("Join", false, Colours_::accent), disabled("Join", false, Colours_::accent);
    disabled.setEnabled(false);
    // With the same text and colour, a disabled button's brightest pixel must be dimmer than that
    // of an enabled button that is off.
    EXPECT_LT(centreText(disabled).second, centreText(off).second);
}

TEST(EnsembloLookAndFeel, LabelsPaintAtTheirOwnSize)
{
    EnsembloLookAndFeel look;
    juce::Label label;
    label.setFont(juce::Font(40.0f));
    // getLabelFont returns a 12.5-high font even though the label was given a 40-high font.
    EXPECT_FLOAT_EQ(look.getLabelFont(label).getHeight(), 12.5f);
    EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedBackgroundColourId), Colours_::accent);
    EXPECT_EQ(look.findColour(juce::ResizableWindow::backgroundColourId), Colours_::window);
}

} // namespace kt
