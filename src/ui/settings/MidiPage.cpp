/*
 * Lists each MIDI input as a toggle that turns that input on or off in the engine's device
 * manager, followed by a hint and a panic button that calls the engine's allNotesOff. rebuild()
 * recreates every toggle from the current device list and remembers how many devices it showed. A
 * timer every two seconds compares only that count with a fresh list and rebuilds when they
 * differ.
 */
#include "ui/settings/MidiPage.h"

#include "engine/AudioEngine.h"
#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Palette.h"
#include "ui/settings/SettingsPage.h"

namespace kt
{

MidiPage::MidiPage(AudioEngine& e) : engine(e)
{
    hint.setText(
        "MIDI goes to the selected Software Instrument track. Each instrument track can also be locked to a "
        "specific controller or channel from its Instrument slot menu.",
        juce::dontSendNotification);
    hint.setFont(EnsembloLookAndFeel::font(11.5f, false));
    hint.setColour(juce::Label::textColourId, Colours_::textDim);
    hint.setJustificationType(juce::Justification::topLeft);
    addAndMakeVisible(hint);
    panic.setComponentID("panic");
    panic.onClick = [this] { engine.allNotesOff(); };
    addAndMakeVisible(panic);
    rebuild();
    startTimer(2000);
}

void MidiPage::rebuild()
{
    const auto devices = juce::MidiInput::getAvailableDevices();
    shownDevices = devices.size();
    // Clearing the owned array deletes the old buttons; each click handler holds a raw pointer to
    // its own button, which stays valid until the next rebuild.
    toggles.clear();
    for (const auto& device : devices)
    {
        auto* toggle = toggles.add(new juce::ToggleButton(device.name));
        toggle->setToggleState(engine.deviceManager.isMidiInputDeviceEnabled(device.identifier),
                               juce::dontSendNotification);
        // The identifier is copied into the handler, so it does not depend on the local device
        // list.
        const auto id = device.identifier;
        toggle->onClick = [this, toggle, id]
        { engine.deviceManager.setMidiInputDeviceEnabled(id, toggle->getToggleState()); };
        addAndMakeVisible(toggle);
    }
    // The placeholder is a disabled toggle in the same array, while shownDevices stays 0, so
    // plugging in a device triggers a rebuild.
    if (devices.isEmpty())
    {
        auto* none =
            toggles.add(new juce::ToggleButton("No MIDI devices found - plug one in, it will appear here"));
        none->setEnabled(false);
        addAndMakeVisible(none);
    }
    // New toggles have no bounds until they are laid out here.
    resized();
}

void MidiPage::timerCallback()
{
    if (juce::MidiInput::getAvailableDevices().size() != shownDevices)
        rebuild();
}

void MidiPage::resized()
{
    // Toggles are stacked 26 px apart, starting 30 px below the heading's top. The hint goes 12 px
    // under the last toggle and the panic button 60 px under it.
    int y = SettingsPage::rowTop + 30;
    for (auto* t : toggles)
    {
        t->setBounds(SettingsPage::captionX + 8, y,
                     juce::jmax(0, getWidth() - 2 * SettingsPage::captionX - 8), 26);
        y += 26;
    }
    hint.setBounds(SettingsPage::captionX, y + 12, juce::jmax(0, getWidth() - 2 * SettingsPage::captionX),
                   40);
    panic.setBounds(SettingsPage::captionX, y + 60, 200, 26);
}

void MidiPage::paint(juce::Graphics& g)
{
    g.fillAll(Colours_::panel);
    SettingsPage::heading(g, "MIDI Inputs", { SettingsPage::captionX, SettingsPage::rowTop, 300, 22 });
}

} // namespace kt
