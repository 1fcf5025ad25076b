#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>

namespace kt
{

/**
    The computer keyboard as a MIDI keyboard: a w s e d f t g y h u j k o l p ; ' play the notes
    from C (at octave 4, "a" is middle C, note 60) up to F an octave and a half higher; z and x
    move the octave (0 … 8), c and v the velocity (1 … 127, in steps of 20). Notes go out on
    channel 1 through `send`. Message thread.
*/
class MusicalTyping
{
public:
    explicit MusicalTyping(std::function<void(const juce::MidiMessage&)> send);

    bool enabled = false;
    int octave = 4, velocity = 100;

    /** Whether a key is still down (the keyboard's own state; tests replace it). */
    std::function<bool(int keyCode)> isKeyDown = [](int code)
    { return juce::KeyPress::isKeyCurrentlyDown(code); };

    /** Handles a key press; true when it was one of the keyboard's keys (consumed). Keys held
        with Ctrl go to the commands instead. */
    bool keyPressed(const juce::KeyPress& key);

    /** Sends a note-off for every held key that is no longer down. */
    void keyStateChanged();

    /** Sends a note-off for every held note and forgets them (turning off, losing focus). */
    void releaseAll();

    bool isHolding() const noexcept { return !held.empty(); }

    /** The semitone above octave 0 of a note key, or -1. */
    static int offsetOf(juce::juce_wchar key);

private:
    std::function<void(const juce::MidiMessage&)> send;
    std::map<juce::juce_wchar, int> held;     ///< key character → the note it started
    std::map<juce::juce_wchar, int> keyCodes; ///< key character → the key code to test for release
};

} // namespace kt
