#pragma once

#include "ui/look/EnsembloButton.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace kt
{

struct PluginSlot;

/**
    A floating window with one plug-in's editor under a bar of controls: the power button (off =
    bypassed), the program choice with previous and next, the plug-in's latency, and "Controls" to
    switch to the framework's generic parameter editor. One window per plug-in; the process-wide
    list closes a plug-in's window before the plug-in is deleted. Message thread.
*/
class PluginWindow : public juce::DocumentWindow
{
public:
    /** Opens the slot's editor window, brings it to the front, or closes it when it is open and in
        front. Nothing for an empty slot. */
    static void toggle(PluginSlot& slot, const juce::String& stripName);

    /** Closes and deletes every window showing this processor (nullptr: every window). */
    static void closeFor(juce::AudioProcessor* processor);

    /** The open window of this processor, or nothing. */
    static PluginWindow* find(juce::AudioProcessor* processor);
    static int numOpen();

    /** The window's content: the bar and the editor shown below it. */
    class Content : public juce::Component, private juce::ComponentListener
    {
    public:
        explicit Content(PluginSlot& slot);
        ~Content() override;

        /** The plug-in's own editor, or the generic one (also when the plug-in has none). */
        void showEditor(bool generic);
        bool isShowingGeneric() const noexcept { return generic; }
        juce::String latencyText() const;

        void paint(juce::Graphics&) override;
        void resized() override;

        EnsembloButton powerButton { "power", true, juce::Colour(0xff3d8fe8) };
        juce::TextButton previousButton { "<" }, nextButton { ">" };
        juce::ComboBox programBox;
        juce::Label latencyLabel;
        EnsembloButton controlsButton { "Controls", false, juce::Colour(0xff3d8fe8) };

    private:
        void componentMovedOrResized(juce::Component&, bool, bool resized) override;
        void fitToEditor();
        void stepProgram(int delta);
        void fillPrograms();

        PluginSlot& slot;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        bool generic = false;
    };

    juce::AudioProcessor* getProcessor() const noexcept { return processor; }
    Content* getContent() const;
    void closeButtonPressed() override;

private:
    PluginWindow(PluginSlot& slot, const juce::String& title);

    juce::AudioProcessor* processor;
};

} // namespace kt
