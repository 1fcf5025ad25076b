/*
 * Manages floating windows that show a plug-in's editor, kept in one function-static owning list
 * and found by processor pointer. toggle opens a cascaded window, brings a hidden one forward or
 * closes one in front, while closeFor removes and deletes windows from the list. Each window's
 * Content draws a bar with bypass, program stepping and choice, latency and a generic-controls
 * toggle above either the plug-in's own editor or a generic parameter editor, and follows the
 * editor's size through a component listener. The close button defers deletion to the message
 * queue.
 */
#include "ui/plugins/PluginWindow.h"

#include "engine/ChannelStrip.h"
#include "ui/look/EnsembloLookAndFeel.h"
#include "ui/look/Palette.h"

namespace kt
{
namespace
{
constexpr int barHeight = 36;

// In front: shown, not minimised, and above every other window of ours that it overlaps (the
// desktop's order follows the window manager's raises).
bool isInFront(const juce::Component& window)
{
    // Hidden windows, windows not on the desktop and minimised ones are never in front.
    if (!window.isVisible() || window.isOnDesktop() == false)
        return false;
    if (auto* peer = window.getPeer(); peer == nullptr || peer->isMinimised())
        return false;
    auto& desktop = juce::Desktop::getInstance();
    bool above = false;
    // Desktop components after this window in the desktop's list count as above it; any later
    // visible one overlapping it means it is not in front.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* c = desktop.getComponent(i);
        if (c == &window)
            above = true;
        else if (above && c->isVisible() && c->getScreenBounds().intersects(window.getScreenBounds()))
            return false;
    }
    return above;
}

juce::OwnedArray<PluginWindow>& windows()
{
    // The list owns every window: removing one deletes it.
    static juce::OwnedArray<PluginWindow> list;
    return list;
}
} // namespace

//==============================================================================

PluginWindow::Content::Content(PluginSlot& s) : slot(s)
{
    powerButton.setComponentID("power");
    powerButton.setClickingTogglesState(true);
    powerButton.setTooltip("Bypass (the power button)");
    // Power on means not bypassed; the click writes the inverse of the toggle into slot.bypass.
    powerButton.setToggleState(!slot.bypass.load(), juce::dontSendNotification);
    powerButton.onClick = [this] { slot.bypass = !powerButton.getToggleState(); };
    addAndMakeVisible(powerButton);

    previousButton.setComponentID("previousProgram");
    nextButton.setComponentID("nextProgram");
    previousButton.onClick = [this] { stepProgram(-1); };
    nextButton.onClick = [this] { stepProgram(1); };
    addAndMakeVisible(previousButton);
    addAndMakeVisible(nextButton);

    programBox.setComponentID("program");
    programBox.setTextWhenNothingSelected("Default");
    // Item ids are the program index plus 1, since id 0 means nothing is selected.
    programBox.onChange = [this]
    {
        if (const int id = programBox.getSelectedId(); id > 0 && slot.processor != nullptr)
            slot.processor->setCurrentProgram(id - 1);
    };
    addAndMakeVisible(programBox);
    fillPrograms();

    latencyLabel.setComponentID("latency");
    latencyLabel.setFont(EnsembloLookAndFeel::font(11.0f, false));
    latencyLabel.setText(latencyText(), juce::dontSendNotification);
    latencyLabel.setColour(juce::Label::textColourId,
                           latencyText() == "Zero latency" ? Colours_::textDim : Colours_::warn);
    addAndMakeVisible(latencyLabel);

    controlsButton.setComponentID("controls");
    controlsButton.setClickingTogglesState(true);
    controlsButton.setTooltip("Show generic controls (useful if a plug-in's own interface misbehaves)");
    controlsButton.onClick = [this] { showEditor(controlsButton.getToggleState()); };
    addAndMakeVisible(controlsButton);

    // The generic editor is asked for when the plug-in has no editor of its own; with no processor
    // showEditor shows nothing.
    showEditor(slot.processor == nullptr || !slot.processor->hasEditor());
}

PluginWindow::Content::~Content()
{
    // The processor is told before the editor is destroyed, with this listener already removed.
    if (editor != nullptr)
    {
        editor->removeComponentListener(this);
        if (slot.processor != nullptr)
            slot.processor->editorBeingDeleted(editor.get());
        editor.reset();
    }
}

void PluginWindow::Content::fillPrograms()
{
    programBox.clear(juce::dontSendNotification);
    auto* p = slot.processor.get();
    const int count = p != nullptr ? p->getNumPrograms() : 0;
    for (int i = 0; i < count; ++i)
    {
        const auto name = p->getProgramName(i);
        // Unnamed programs show as "Program n", numbered from 1.
        programBox.addItem(name.isNotEmpty() ? name : "Program " + juce::String(i + 1), i + 1);
    }
    if (count > 0)
        programBox.setSelectedId(p->getCurrentProgram() + 1, juce::dontSendNotification);
    // With fewer than two programs there is nothing to choose or step, so all three controls are
    // disabled.
    const bool several = count > 1;
    programBox.setEnabled(several);
    previousButton.setEnabled(several);
    nextButton.setEnabled(several);
}

void PluginWindow::Content::stepProgram(int delta)
{
    auto* p = slot.processor.get();
    const int count = p != nullptr ? p->getNumPrograms() : 0;
    if (count <= 1)
        return;
    // Wraps both ways: 5 programs at 0 with delta -1 gives ((-1 % 5) + 5) % 5 = 4.
    const int next = ((p->getCurrentProgram() + delta) % count + count) % count;
    p->setCurrentProgram(next);
    // No notification, so onChange does not set the program a second time.
    programBox.setSelectedId(next + 1, juce::dontSendNotification);
}

juce::String PluginWindow::Content::latencyText() const
{
    const double rate = slot.processor != nullptr ? slot.processor->getSampleRate() : 0.0;
    // No latency, or no known sample rate, reads "Zero latency", which the constructor also uses
    // to pick the label colour.
    if (slot.latency < 1 || rate <= 0.0)
        return "Zero latency";
    // Samples become milliseconds, shown to one decimal with at least 1.0: 64 samples at 48000 Hz
    // give "1.3 ms latency", 16 give "1.0 ms latency".
    return juce::String(juce::jmax(1.0, slot.latency * 1000.0 / rate), 1) + " ms latency";
}

void PluginWindow::Content::showEditor(bool wantGeneric)
{
    auto* p = slot.processor.get();
    // The previous editor is detached and destroyed before a new one is made.
    if (editor != nullptr)
    {
        editor->removeComponentListener(this);
        if (p != nullptr)
            p->editorBeingDeleted(editor.get());
        editor.reset();
    }
    if (p == nullptr)
        return;

    if (!wantGeneric)
    {
        // When the plug-in makes no editor, editor stays null and the generic one is used below.
        if (auto* own = p->createEditorIfNeeded())
            editor.reset(own);
    }
    generic = editor == nullptr;
    if (generic)
    {
        editor = std::make_unique<juce::GenericAudioProcessorEditor>(*p);
        // The generic editor is at least 420 px wide and 200 to 600 px high.
        editor->setSize(juce::jmax(420, editor->getWidth()), juce::jlimit(200, 600, editor->getHeight()));
    }
    // Set without notification, since the button's onClick would call showEditor again.
    controlsButton.setToggleState(generic, juce::dontSendNotification);
    addAndMakeVisible(*editor);
    editor->addComponentListener(this);
    fitToEditor();
}

void PluginWindow::Content::fitToEditor()
{
    if (editor == nullptr)
        return;
    // The content is at least 360 px wide and tall enough for the bar plus the editor below it.
    setSize(juce::jmax(editor->getWidth(), 360), editor->getHeight() + barHeight);
    editor->setTopLeftPosition(0, barHeight);
}

void PluginWindow::Content::componentMovedOrResized(juce::Component& c, bool, bool resized)
{
    // Only the editor's own size changes, as when a plug-in resizes its interface, refit the
    // content.
    if (resized && &c == editor.get())
        fitToEditor();
}

void PluginWindow::Content::resized()
{
    auto bar = juce::Rectangle<int>(0, 0, getWidth(), barHeight).reduced(8, 6);
    powerButton.setBounds(bar.removeFromLeft(24));
    bar.removeFromLeft(8);
    previousButton.setBounds(bar.removeFromLeft(22));
    // The program box gets the width clamped to 400 to 520, minus 300: 100 to 220 px, e.g. 100 px
    // at 360 wide.
    programBox.setBounds(bar.removeFromLeft(juce::jlimit(400, 520, getWidth()) - 300));
    nextButton.setBounds(bar.removeFromLeft(22));
    controlsButton.setBounds(bar.removeFromRight(72));
    bar.removeFromLeft(8);
    bar.removeFromRight(8);
    latencyLabel.setBounds(bar);
    if (editor != nullptr)
        editor->setTopLeftPosition(0, barHeight);
}

void PluginWindow::Content::paint(juce::Graphics& g)
{
    g.fillAll(Colours_::panel);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff3a3a3d), 0.0f, 0.0f, juce::Colour(0xff2c2c2e),
                                           0.0f, (float) barHeight, false));
    g.fillRect(0, 0, getWidth(), barHeight);
    g.setColour(Colours_::stripEdge);
    g.fillRect(0, barHeight - 1, getWidth(), 1);
}

//==============================================================================

PluginWindow::PluginWindow(PluginSlot& slot, const juce::String& title)
    : juce::DocumentWindow(title, Colours_::panel, minimiseButton | closeButton),
      processor(slot.processor.get())
{
    setUsingNativeTitleBar(true);
    setResizable(false, false);
    // The window owns the content and resizes itself to fit it.
    setContentOwned(new Content(slot), true);
}

PluginWindow::Content* PluginWindow::getContent() const
{
    // Null when the content component is not a Content.
    return dynamic_cast<Content*>(getContentComponent());
}

void PluginWindow::closeButtonPressed()
{
    // deleted after the click has been handled
    auto* p = processor;
    // Captures the processor, not the window, so closeFor looks the window up again and does
    // nothing if it has already gone.
    juce::MessageManager::callAsync([p] { closeFor(p); });
}

PluginWindow* PluginWindow::find(juce::AudioProcessor* p)
{
    for (auto* w : windows())
        if (w->processor == p)
            return w;
    return nullptr;
}

int PluginWindow::numOpen()
{
    return windows().size();
}

void PluginWindow::closeFor(juce::AudioProcessor* p)
{
    auto& list = windows();
    // Walking backwards keeps removals from skipping entries; a null processor closes every
    // window.
    for (int i = list.size(); --i >= 0;)
        if (p == nullptr || list[i]->processor == p)
            list.remove(i);
}

void PluginWindow::toggle(PluginSlot& slot, const juce::String& stripName)
{
    auto* p = slot.processor.get();
    if (p == nullptr)
        return;
    if (auto* open = find(p))
    {
        // a second press closes the window when it is open and in front (clicking the slot makes
        // the main window the active one, so "active" alone would never close it); a window
        // behind another one, or minimised, comes forward instead
        if (isInFront(*open))
            closeFor(p);
        else
            open->toFront(true);
        return;
    }

    auto* window = new PluginWindow(slot, slot.description.name + "  -  " + stripName);
    window->centreWithSize(window->getWidth(), window->getHeight());
    // Each new window is offset by 24 px per window already open, wrapping after 8, so offsets run
    // from 0 to 168.
    const int step = 24 * (numOpen() % 8);
    auto position = window->getPosition() + juce::Point<int>(step, step);
    // A window whose top would be at 161 or lower down is raised 120 px, any other is placed at y
    // 40; e.g. a centred y of 300 plus 48 gives 228.
    position.y = position.y >= 161 ? position.y - 120 : 40;
    window->setTopLeftPosition(position);
    // The window joins the owning list before it is shown, so find and numOpen already see it.
    windows().add(window);
    window->setVisible(true);
    window->toFront(true);
}

} // namespace kt
