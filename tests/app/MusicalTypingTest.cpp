/*
 * Checks how MusicalTyping maps typed keys to MIDI notes. The Keyboard fixture records every
 * message sent and keeps the set of held keys, which MusicalTyping reads to tell a repeat from a
 * new press and to find released keys. The sequences trace the note layout, octave shifts,
 * velocity steps and their limits, and which keys are left for others.
 */
#include "app/MusicalTyping.h"

#include <gtest/gtest.h>

#include <set>

namespace kt
{
namespace
{
// press and release update down before calling MusicalTyping, because isKeyDown answers from that
// set.
struct Keyboard
{
    std::vector<juce::MidiMessage> sent;
    std::set<int> down;
    MusicalTyping typing { [this](const juce::MidiMessage& m) { sent.push_back(m); } };

    Keyboard()
    {
        typing.enabled = true;
        typing.isKeyDown = [this](int code) { return down.count(code) > 0; };
    }

    bool press(char c, juce::ModifierKeys mods = {})
    {
        down.insert(c);
        return typing.keyPressed(juce::KeyPress(c, mods, (juce::juce_wchar) c));
    }
    void release(char c)
    {
        down.erase(c);
        typing.keyStateChanged();
    }
    // Describes the newest message as on or off, note, velocity and channel, or "nothing" when
    // none was sent.
    juce::String last() const
    {
        if (sent.empty())
            return "nothing";
        const auto& m = sent.back();
        return juce::String(m.isNoteOn() ? "on " : "off ") + juce::String(m.getNoteNumber()) + " "
               + juce::String(m.getVelocity()) + " ch" + juce::String(m.getChannel());
    }
};
} // namespace

// The sequences a player types, and what the instrument hears.
TEST(MusicalTyping, Sequences)
{
    Keyboard k;
    EXPECT_TRUE(k.press('a'));
    EXPECT_EQ(k.last(), "on 60 100 ch1") << "a at octave 4 is middle C";
    EXPECT_TRUE(k.press('a'));
    EXPECT_EQ(k.sent.size(), 1u) << "a held key does not retrigger";
    k.release('a');
    EXPECT_EQ(k.last(), "off 60 0 ch1");

    EXPECT_TRUE(k.press('x'));
    k.press('a');
    EXPECT_EQ(k.last(), "on 72 100 ch1") << "an octave up";
    k.release('a');
    k.press('z');

    for (int i = 0; i < 5; ++i)
        k.press('v');
    EXPECT_EQ(k.typing.velocity, 127) << "120, then 127, then it stays";
    // From 21, one press of c lands at 1, so the step down is 20 and here the result stops at 1.
    k.typing.velocity = 21;
    k.press('c');
    EXPECT_EQ(k.typing.velocity, 1);
    // Twelve presses clamp the octave at 0, and later at 8. With a at octave n giving 12·n+12, the
    // apostrophe lies 17 above a (12+17=29), while p and ; lie 15 and 16 above it (108+15=123,
    // 108+16=124).
    for (int i = 0; i < 12; ++i)
        k.press('z');
    EXPECT_EQ(k.typing.octave, 0);
    k.press('\'');
    EXPECT_EQ(k.last(), "on 29 1 ch1");
    for (int i = 0; i < 12; ++i)
        k.press('x');
    EXPECT_EQ(k.typing.octave, 8);
    k.press('p');
    EXPECT_EQ(k.last(), "on 123 1 ch1");
    k.press(';');
    EXPECT_EQ(k.last(), "on 124 1 ch1");

    EXPECT_FALSE(k.press('k', juce::ModifierKeys::commandModifier)) << "Ctrl-K is a command";
    EXPECT_FALSE(k.press('q')) << "not a key of the keyboard";
    k.typing.enabled = false;
    EXPECT_FALSE(k.press('a'));
}

// Focus lost (a dialog opens, another window is activated) or typing turned off: every held note
// ends.
TEST(MusicalTyping, ReleasingAllEndsEveryHeldNote)
{
    Keyboard k;
    k.press('a');
    k.press('d');
    // Clearing first leaves only what releaseAll sends: one note-off for each of the two held
    // notes.
    k.sent.clear();
    k.typing.releaseAll();
    ASSERT_EQ(k.sent.size(), 2u);
    EXPECT_TRUE(k.sent[0].isNoteOff());
    EXPECT_TRUE(k.sent[1].isNoteOff());
    EXPECT_FALSE(k.typing.isHolding());
    // The key-up after releaseAll finds no note left to end for that key.
    k.release('a');
    EXPECT_EQ(k.sent.size(), 2u) << "nothing more to end";
}

} // namespace kt
