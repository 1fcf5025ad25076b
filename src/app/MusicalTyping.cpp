/*
 * Turns computer key presses into MIDI note-on and note-off messages on channel 1, sent through
 * the callback given at construction. keyPressed starts a note once per key character and records
 * both the note and the key's code. keyStateChanged later tests those codes and ends the notes
 * whose keys are up, so a note lasts as long as the physical key even while auto-repeat sends more
 * presses. releaseAll ends every held note at once.
 */
#include "app/MusicalTyping.h"

namespace kt
{

MusicalTyping::MusicalTyping(std::function<void(const juce::MidiMessage&)> s) : send(std::move(s))
{
}

// A linear search over the 18 note keys. For example, 'a' gives 12, which keyPressed turns into 12
// + 12 × 4 = 60 at octave 4.
int MusicalTyping::offsetOf(juce::juce_wchar key)
{
    static const std::pair<juce::juce_wchar, int> keys[] = {
        { 'a', 12 }, { 'w', 13 }, { 's', 14 }, { 'e', 15 }, { 'd', 16 }, { 'f', 17 },
        { 't', 18 }, { 'g', 19 }, { 'y', 20 }, { 'h', 21 }, { 'u', 22 }, { 'j', 23 },
        { 'k', 24 }, { 'o', 25 }, { 'l', 26 }, { 'p', 27 }, { ';', 28 }, { '\'', 29 },
    };
    for (const auto& [k, offset] : keys)
        if (k == key)
            return offset;
    return -1;
}

bool MusicalTyping::keyPressed(const juce::KeyPress& key)
{
    if (!enabled || key.getModifiers().isCommandDown() || key.getModifiers().isCtrlDown())
        return false;
    auto c = juce::CharacterFunctions::toLowerCase(key.getTextCharacter());
    // A press without a text character falls back to its key code when that is below 128,
    // lowercased like the character so Shift doesn't change which note plays.
    if (c == 0 && key.getKeyCode() < 128)
        c = juce::CharacterFunctions::toLowerCase((juce::juce_wchar) key.getKeyCode());

    switch (c)
    {
    case 'z':
        octave = juce::jmax(0, octave - 1);
        return true;
    case 'x':
        octave = juce::jmin(8, octave + 1);
        return true;
    case 'c':
        // Steps of 20 that never go below 1: 100 becomes 80, and anything from 1 to 21 becomes 1.
        velocity = velocity < 22 ? 1 : velocity - 20;
        return true;
    case 'v':
        // Steps of 20 capped at 127: 100 becomes 120, then 127.
        velocity = velocity >= 107 ? 127 : velocity + 20;
        return true;
    default:
        break;
    }

    const int offset = offsetOf(c);
    if (offset < 0)
        return false;
    // Auto-repeat sends the press again while the key is held; only the first press starts a note,
    // and the repeats are still consumed.
    if (held.count(c) == 0)
    {
        const int note = juce::jlimit(0, 127, offset + 12 * octave);
        held[c] = note;
        keyCodes[c] = key.getKeyCode();
        send(juce::MidiMessage::noteOn(1, note, (juce::uint8) juce::jlimit(1, 127, velocity)));
    }
    return true;
}

void MusicalTyping::keyStateChanged()
{
    for (auto it = held.begin(); it != held.end();)
    {
        // keyCodes is filled together with held, so each held character has its code here.
        const int code = keyCodes[it->first];
        if (isKeyDown(code))
        {
            ++it;
            continue;
        }
        send(juce::MidiMessage::noteOff(1, it->second, (juce::uint8) 0));
        keyCodes.erase(it->first);
        // erase returns the following entry, so the loop moves on without touching the removed
        // one.
        it = held.erase(it);
    }
}

void MusicalTyping::releaseAll()
{
    for (const auto& [key, note] : held)
        send(juce::MidiMessage::noteOff(1, note, (juce::uint8) 0));
    held.clear();
    keyCodes.clear();
}

} // namespace kt
