#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kt
{

/**
    A menu item that cannot be chosen and says why in a tooltip when the pointer rests on it. It
    draws as the look and feel draws a disabled item; the item keeps its text, id and tick, so the
    menu reads the same to code that walks it. Message thread.
*/
class ExplainedMenuItem : public juce::PopupMenu::CustomComponent, public juce::SettableTooltipClient
{
public:
    ExplainedMenuItem(const juce::String& itemText, bool isTicked, const juce::String& reason)
        : juce::PopupMenu::CustomComponent(false), text(itemText), ticked(isTicked)
    {
        setTooltip(reason);
    }

    /** Adds a disabled item with the reason it is disabled. */
    static void add(juce::PopupMenu& menu, int itemId, const juce::String& itemText, bool isTicked,
                    const juce::String& reason)
    {
        juce::PopupMenu::Item item(itemText);
        item.itemID = itemId;
        item.isEnabled = false;
        item.isTicked = isTicked;
        item.customComponent = new ExplainedMenuItem(itemText, isTicked, reason);
        menu.addItem(std::move(item));
    }

    void getIdealSize(int& width, int& height) override
    {
        getLookAndFeel().getIdealPopupMenuItemSize(text, false, -1, width, height);
    }

    void paint(juce::Graphics& g) override
    {
        getLookAndFeel().drawPopupMenuItem(g, getLocalBounds(), false, false, false, false, ticked, text, {},
                                           nullptr, nullptr);
    }

private:
    juce::String text;
    bool ticked;
};

} // namespace kt
