/*
 * Shows a snapshot of the engine and its audio device as lines of text. getStatusLines builds the
 * lines, the timer rebuilds them every 250 ms and repaints only when they differ from the lines
 * last drawn, and paint draws that cached copy under a title. handleExternalOpen records a second
 * launch's command line and refreshes at once.
 */
#include "ui/EngineStatusPanel.h"

#include "engine/AudioEngine.h"

namespace kt
{

EngineStatusPanel::EngineStatusPanel(AudioEngine& e) : engine(e)
{
    setOpaque(true);
    setSize(1500, 920);
    // Filled before the timer starts, so the first paint already has lines and the first tick
    // repaints only if something changed.
    shownLines = getStatusLines();
    startTimer(250);
}

EngineStatusPanel::~EngineStatusPanel()
{
    stopTimer();
}

void EngineStatusPanel::handleExternalOpen(const juce::String& commandLine)
{
    lastExternalOpen = commandLine;
    // Running the tick directly shows the new line now instead of after up to 250 ms.
    timerCallback();
}

juce::StringArray EngineStatusPanel::getStatusLines() const
{
    juce::StringArray lines;
    auto* device = engine.deviceManager.getCurrentAudioDevice();
    if (device == nullptr)
    {
        lines.add("No audio device is open.");
    }
    else
    {
        lines.add("Device type: " + device->getTypeName());
        lines.add("Device: " + device->getName());
        lines.add("Sample rate: " + juce::String(device->getCurrentSampleRate(), 0) + " Hz");
        lines.add("Block size: " + juce::String(device->getCurrentBufferSizeSamples()) + " samples");
        lines.add("Inputs: " + juce::String(device->getActiveInputChannels().countNumberOfSetBits())
                  + ", outputs: " + juce::String(device->getActiveOutputChannels().countNumberOfSetBits()));
    }
    lines.add("Callbacks: " + juce::String(engine.callbacksRun.load()));
    lines.add("Late callbacks: " + juce::String(engine.callbackGaps.load()));
    lines.add("Tracks: " + juce::String((int) engine.getLocalStrips().size()));
    if (lastExternalOpen.isNotEmpty())
        lines.add("Opened from another launch: " + lastExternalOpen);
    return lines;
}

void EngineStatusPanel::timerCallback()
{
    auto lines = getStatusLines();
    // Comparing the whole arrays keeps an unchanging panel from repainting four times a second.
    if (lines != shownLines)
    {
        shownLines = std::move(lines);
        repaint();
    }
}

void EngineStatusPanel::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff1c1c1e));
    g.setColour(juce::Colour(0xffe5e5ea));
    g.setFont(juce::Font(18.0f));

    auto area = getLocalBounds().reduced(32);
    g.setFont(juce::Font(26.0f, juce::Font::bold));
    g.drawText("Ensemblo", area.removeFromTop(40), juce::Justification::centredLeft);
    g.setFont(juce::Font(18.0f));
    area.removeFromTop(12);
    for (const auto& line : shownLines)
        g.drawText(line, area.removeFromTop(28), juce::Justification::centredLeft, true);
}

} // namespace kt
