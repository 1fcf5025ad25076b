#pragma once

#include "ui/look/WindowFocus.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kt
{

class AudioEngine;
class MainComponent;

/**
    The program's one document window. It owns its content, restores its position and size from
    the "windowState" setting (or centres itself at a size fitted to the display) and stores them
    again when it is deleted. Closing it quits the program. Message thread.
*/
class MainWindow : public juce::DocumentWindow
{
public:
    static constexpr int minWidth = 900, minHeight = 640, maxSize = 10000;

    explicit MainWindow(AudioEngine& engine);
    ~MainWindow() override;

    void closeButtonPressed() override;

    /** Passes a command line handed over by a second launch to the content. */
    void handleExternalOpen(const juce::String& commandLine);

    MainComponent& getMainComponent() const noexcept { return *content; }

    /** The size of a first window on a display whose user area is the given one: 60 pixels
        less than the area each way, at most 1500 × 920. */
    static juce::Point<int> defaultSizeFor(juce::Rectangle<int> userArea);

private:
    std::unique_ptr<MainComponent> content;
    /** The keyboard follows the active window of ours; the program's keys work from all of them. */
    std::unique_ptr<WindowFocus> windowFocus;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
};

} // namespace kt
