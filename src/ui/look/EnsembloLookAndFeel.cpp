/*
 * Gives the program's widgets one appearance through a LookAndFeel_V4 subclass. The constructor
 * sets a colour scheme and then overrides single colour ids. The draw methods paint rounded shapes
 * in those colours, and most of them read their colours back with findColour, so a component's own
 * colour still wins. Two slider styles are chosen by component properties: "fader" on vertical
 * linear sliders and "bipolar" on rotary ones. Every text goes through font(), so one change there
 * reaches all of them.
 */
#include "ui/look/EnsembloLookAndFeel.h"

#include "ui/look/Palette.h"

namespace kt
{
namespace
{
// Insets by half a pixel so a 1-pixel outline falls on pixel centres; for 40 × 20 this gives 0.5,
// 0.5, 39, 19.
juce::Rectangle<float> reducedByHalf(int w, int h)
{
    return { 0.5f, 0.5f, (float) w - 1.0f, (float) h - 1.0f };
}

// Disabled when the component or any of its parents is.
juce::Colour dimmedWhenDisabled(juce::Colour c, const juce::Component& component, float factor = 0.5f)
{
    // The default factor halves the alpha; callers may pass another.
    return component.isEnabled() ? c : c.withMultipliedAlpha(factor);
}
} // namespace

EnsembloLookAndFeel::EnsembloLookAndFeel()
{
    // LookAndFeel_V4's scheme takes nine colours in a fixed order and resets every colour id from
    // them, so the overrides below must come after this call or they would be overwritten.
    setColourScheme({ Colours_::panel, Colours_::window, Colours_::strip, Colours_::slotEdge, Colours_::text,
                      Colours_::accent, juce::Colours::white, Colours_::slotPlugin, Colours_::text });

    const std::pair<int, juce::Colour> overrides[] = {
        { juce::ResizableWindow::backgroundColourId, Colours_::window },
        { juce::DocumentWindow::textColourId, Colours_::text },
        { juce::TextButton::buttonColourId, juce::Colour(0xff3a3a3d) },
        { juce::TextButton::buttonOnColourId, Colours_::accent },
        { juce::TextButton::textColourOffId, Colours_::text },
        { juce::TextButton::textColourOnId, juce::Colours::white },
        { juce::ComboBox::backgroundColourId, juce::Colour(0xff353538) },
        { juce::ComboBox::outlineColourId, juce::Colour(0xff111112) },
        { juce::ComboBox::textColourId, Colours_::text },
        { juce::ComboBox::arrowColourId, Colours_::textDim },
        { juce::PopupMenu::backgroundColourId, juce::Colour(0xf0262628) },
        { juce::PopupMenu::textColourId, Colours_::text },
        { juce::PopupMenu::highlightedBackgroundColourId, Colours_::accent },
        { juce::PopupMenu::highlightedTextColourId, juce::Colours::white },
        { juce::PopupMenu::headerTextColourId, Colours_::textDim },
        { juce::Label::textColourId, Colours_::text },
        { juce::Label::textWhenEditingColourId, Colours_::text },
        { juce::Label::backgroundWhenEditingColourId, juce::Colour(0xff1a1a1c) },
        { juce::Label::outlineWhenEditingColourId, Colours_::accent },
        { juce::TextEditor::backgroundColourId, juce::Colour(0xff1a1a1c) },
        { juce::TextEditor::textColourId, Colours_::text },
        { juce::TextEditor::highlightColourId, Colours_::accent.withAlpha((juce::uint8) 0x73) },
        { juce::TextEditor::outlineColourId, juce::Colour(0xff111112) },
        { juce::TextEditor::focusedOutlineColourId, Colours_::accent },
        { juce::CaretComponent::caretColourId, Colours_::accent },
        { juce::Slider::textBoxTextColourId, Colours_::text },
        { juce::Slider::textBoxBackgroundColourId, juce::Colour(0xff1a1a1c) },
        { juce::Slider::textBoxOutlineColourId, juce::Colour(0xff111112) },
        { juce::Slider::thumbColourId, juce::Colour(0xffcfcfd2) },
        { juce::Slider::trackColourId, Colours_::accent },
        { juce::Slider::rotarySliderFillColourId, Colours_::accent },
        { juce::Slider::rotarySliderOutlineColourId, juce::Colour(0xff161618) },
        { juce::Slider::backgroundColourId, juce::Colour(0xff161618) },
        { juce::ListBox::backgroundColourId, juce::Colour(0xff1e1e20) },
        { juce::ListBox::textColourId, Colours_::text },
        { juce::ScrollBar::thumbColourId, juce::Colour(0xff5a5a5e) },
        { juce::TabbedComponent::backgroundColourId, Colours_::panel },
        { juce::TabbedComponent::outlineColourId, juce::Colours::transparentBlack },
        { juce::TabbedButtonBar::tabTextColourId, Colours_::textDim },
        { juce::TabbedButtonBar::frontTextColourId, Colours_::text },
        { juce::ToggleButton::textColourId, Colours_::text },
        { juce::ToggleButton::tickColourId, juce::Colours::white },
        { juce::ToggleButton::tickDisabledColourId, Colours_::textDim },
        { juce::TooltipWindow::backgroundColourId, juce::Colour(0xff3a3a3d) },
        { juce::TooltipWindow::textColourId, Colours_::text },
        { juce::TooltipWindow::outlineColourId, juce::Colour(0xff111112) },
        { juce::AlertWindow::backgroundColourId, Colours_::panel },
        { juce::AlertWindow::textColourId, Colours_::text },
        { juce::AlertWindow::outlineColourId, Colours_::slotEdge },
        { juce::ProgressBar::backgroundColourId, juce::Colour(0xff1a1a1c) },
        { juce::ProgressBar::foregroundColourId, Colours_::accent },
        { juce::GroupComponent::outlineColourId, juce::Colour(0xff444448) },
        { juce::GroupComponent::textColourId, Colours_::textDim },
        { juce::TableHeaderComponent::backgroundColourId, juce::Colour(0xff2c2c2e) },
        { juce::TableHeaderComponent::textColourId, Colours_::textDim },
        { juce::TableHeaderComponent::outlineColourId, Colours_::slotEdge },
        { juce::DirectoryContentsDisplayComponent::highlightColourId, Colours_::accent },
    };
    // Each pair replaces the scheme's colour for one id; an id listed twice would keep the later
    // colour.
    for (const auto& [id, colour] : overrides)
        setColour(id, colour);
}

juce::Font EnsembloLookAndFeel::font(float size, bool bold)
{
    // Only size and weight are chosen; the typeface stays the framework's default.
    return juce::Font(size, bold ? juce::Font::bold : juce::Font::plain);
}

void EnsembloLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar&, int x, int y, int width,
                                        int height, bool vertical, int thumbStart, int thumbSize,
                                        bool mouseOver, bool mouseDown)
{
    // The thumb fills the bar's length from thumbStart and is inset 2 pixels across it; no track
    // is drawn under it.
    const auto thumb = vertical ? juce::Rectangle<float>((float) x + 2.0f, (float) thumbStart,
                                                         (float) width - 4.0f, (float) thumbSize)
                                : juce::Rectangle<float>((float) thumbStart, (float) y + 2.0f,
                                                         (float) thumbSize, (float) height - 4.0f);
    g.setColour(juce::Colour(mouseOver || mouseDown ? 0xe66a6a6e : 0x996a6a6e));
    // A radius of half the shorter side rounds the ends into a pill: a 10-pixel-wide bar gives a
    // 6-pixel thumb with a radius of 3.
    g.fillRoundedRectangle(thumb, juce::jmin(thumb.getWidth(), thumb.getHeight()) * 0.5f);
}

void EnsembloLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                               const juce::Colour& background, bool highlighted, bool down)
{
    // While toggled on, the button's on colour replaces the background it was given.
    auto base = button.getToggleState() ? button.findColour(juce::TextButton::buttonOnColourId) : background;
    if (!button.isEnabled())
        base = base.withMultipliedAlpha(0.5f);
    // The disabled dimming comes first, so a pressed or hovered disabled button stays faint.
    base = down ? base.darker(0.15f) : highlighted ? base.brighter(0.08f) : base;
    const auto h = (float) button.getHeight();
    const auto r = reducedByHalf(button.getWidth(), button.getHeight());
    g.setGradientFill(
        juce::ColourGradient(base.brighter(0.06f), 0.0f, 0.5f, base.darker(0.06f), 0.0f, h - 0.5f, false));
    g.fillRoundedRectangle(r, 4.0f);
    g.setColour(juce::Colour(0xff0f0f10));
    g.drawRoundedRectangle(r, 4.0f, 1.0f);
}

juce::Font EnsembloLookAndFeel::getTextButtonFont(juce::TextButton&, int buttonHeight)
{
    // The font is 55 % of the button height, capped at 13: a 20-pixel button gets 11, and 24
    // pixels or more gets 13.
    return font(juce::jmin(0.55f * (float) buttonHeight, 13.0f), false);
}

void EnsembloLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto colour = button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                                  : juce::TextButton::textColourOffId);
    g.setColour(dimmedWhenDisabled(colour, button));
    g.setFont(getTextButtonFont(button, button.getHeight()));
    // Leaves 6 pixels at each side and 2 at the top and bottom, and squeezes the text onto one
    // line.
    g.drawFittedText(button.getButtonText(), 6, 2, button.getWidth() - 12, button.getHeight() - 4,
                     juce::Justification::centred, 1);
}

void EnsembloLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted,
                                           bool)
{
    // The box is drawn inside a square whose side is the shorter of width and height, and the
    // label starts 6 pixels after that square.
    const float w = (float) button.getWidth(), h = (float) button.getHeight();
    const float side = juce::jmin(w, h);
    // For a 20-pixel-high button this gives a 12-pixel box at 4, 4; if the width is below the
    // height, the box becomes narrower than it is tall.
    const juce::Rectangle<float> box(0.2f * h, 0.2f * h, side - 0.4f * h, 0.6f * h);
    if (button.getToggleState())
    {
        g.setColour(Colours_::accent);
        g.fillRoundedRectangle(box, 3.0f);
        g.setColour(Colours_::accent.darker(0.3f));
        g.drawRoundedRectangle(box, 3.0f, 1.0f);
        juce::Path tick;
        // The three tick points are fractions of the box, so the tick scales with it.
        tick.startNewSubPath(box.getX() + 0.22f * box.getWidth(), box.getY() + 0.5f * box.getHeight());
        tick.lineTo(box.getX() + 0.43f * box.getWidth(), box.getY() + 0.75f * box.getHeight());
        tick.lineTo(box.getX() + 0.8f * box.getWidth(), box.getY() + 0.25f * box.getHeight());
        g.setColour(juce::Colours::white);
        g.strokePath(tick, juce::PathStrokeType(1.8f));
    }
    else
    {
        const juce::Colour fill(0xff1a1a1c);
        g.setColour(highlighted ? fill.brighter(0.1f) : fill);
        g.fillRoundedRectangle(box, 3.0f);
        g.setColour(juce::Colour(0xff4a4a4e));
        g.drawRoundedRectangle(box, 3.0f, 1.0f);
    }
    g.setColour(dimmedWhenDisabled(button.findColour(juce::ToggleButton::textColourId), button));
    g.setFont(font(13.0f, false));
    g.drawFittedText(button.getButtonText(), (int) side + 6, 0, (int) (w - side) - 6, (int) h,
                     juce::Justification::centredLeft, 2);
}

void EnsembloLookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                          double progress, const juce::String& text)
{
    g.setColour(bar.findColour(juce::ProgressBar::backgroundColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, (float) width, (float) height, 3.0f);
    // Any progress outside 0 … 1, such as the framework's negative value for an unknown amount,
    // leaves only the empty track and the text.
    if (progress >= 0.0 && progress <= 1.0)
    {
        g.setColour(bar.findColour(juce::ProgressBar::foregroundColourId));
        // The fill width is the bar width times progress: 0.25 on a 200-pixel bar fills 50 pixels.
        g.fillRoundedRectangle(0.0f, 0.0f, (float) (width * progress), (float) height, 3.0f);
    }
    g.setColour(Colours_::text);
    g.setFont(font(11.0f, false));
    g.drawText(text, 0, 0, width, height, juce::Justification::centred, false);
}

void EnsembloLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height,
                                                   juce::TextEditor& editor)
{
    g.setColour(editor.findColour(juce::TextEditor::backgroundColourId));
    // The corner radius of 4 matches the outline below.
    g.fillRoundedRectangle(0.0f, 0.0f, (float) width, (float) height, 4.0f);
}

void EnsembloLookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height,
                                                juce::TextEditor& editor)
{
    // The thicker outline also shows while a child of the editor has the focus.
    const bool focused = editor.hasKeyboardFocus(true);
    g.setColour(focused ? Colours_::accent : editor.findColour(juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle(reducedByHalf(width, height), 4.0f, focused ? 1.5f : 1.0f);
}

void EnsembloLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    // The colour comes from this LookAndFeel, not from the menu, because this method gets no
    // component.
    g.setColour(findColour(juce::PopupMenu::backgroundColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, (float) width, (float) height, 6.0f);
    g.setColour(juce::Colour(0xff4a4a4e));
    g.drawRoundedRectangle(reducedByHalf(width, height), 6.0f, 1.0f);
}

void EnsembloLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area,
                                            bool isSeparator, bool isActive, bool isHighlighted,
                                            bool isTicked, bool hasSubMenu, const juce::String& text,
                                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                                            const juce::Colour* textColour)
{
    if (isSeparator)
    {
        g.setColour(juce::Colour(0xff48484c));
        // A separator is a 1-pixel line at mid height, inset 10 pixels at each end; nothing else
        // of the item is drawn.
        g.fillRect(area.getX() + 10, area.getY() + area.getHeight() / 2, area.getWidth() - 20, 1);
        return;
    }
    // Only an active item lights up under the mouse.
    const bool lit = isActive && isHighlighted;
    if (lit)
    {
        g.setColour(Colours_::accent);
        g.fillRoundedRectangle(area.toFloat().withTrimmedLeft(4.0f).withTrimmedRight(4.0f), 4.0f);
    }
    // A given text colour takes precedence over the lit and normal colours, and it is still dimmed
    // to 40 % when the item is inactive.
    auto colour = textColour != nullptr ? *textColour : lit ? juce::Colours::white : Colours_::text;
    if (!isActive)
        colour = colour.withMultipliedAlpha(0.4f);

    auto r = area.reduced(10, 0);
    // The tick column is taken whether or not the item is ticked, so ticked and plain items line
    // up; the text area is what is left after the tick, icon and arrow columns.
    const int tickWidth = juce::jmin(16, area.getWidth() - 20);
    const auto tickColumn = r.removeFromLeft(tickWidth);
    if (isTicked)
    {
        // The tick is a 9-pixel check mark centred in its column.
        const auto box = juce::Rectangle<float>(9.0f, 9.0f).withCentre(tickColumn.toFloat().getCentre());
        juce::Path mark;
        mark.startNewSubPath(box.getX(), box.getY() + 4.5f);
        mark.lineTo(box.getX() + 3.5f, box.getBottom());
        mark.lineTo(box.getRight(), box.getY());
        g.setColour(colour);
        g.strokePath(mark, juce::PathStrokeType(1.6f));
    }
    if (icon != nullptr)
    {
        const auto iconColumn = r.removeFromLeft(18);
        // Drawables are drawn in their own colours; the item's colour is not applied to them.
        icon->drawWithin(g, iconColumn.reduced(1).toFloat(), juce::RectanglePlacement::centred, 1.0f);
    }
    if (hasSubMenu)
    {
        // The submenu chevron points right, 12 pixels in from the right end of the text area.
        const auto arrow = r.removeFromRight(12);
        const float col = (float) arrow.getX(), cy = (float) area.getCentreY();
        juce::Path chevron;
        chevron.startNewSubPath(col + 3.0f, cy - 4.0f);
        chevron.lineTo(col + 7.0f, cy);
        chevron.lineTo(col + 3.0f, cy + 4.0f);
        g.setColour(colour);
        g.strokePath(chevron, juce::PathStrokeType(1.4f));
    }
    g.setFont(getPopupMenuFont());
    if (shortcutKeyText.isNotEmpty())
    {
        g.setColour(colour.withMultipliedAlpha(0.6f));
        // The shortcut is right-aligned in the same area as the item text, at 60 % of its alpha.
        g.drawText(shortcutKeyText, r, juce::Justification::centredRight, true);
    }
    g.setColour(colour);
    g.drawFittedText(text, r, juce::Justification::centredLeft, 1);
}

void EnsembloLookAndFeel::drawPopupMenuSectionHeader(juce::Graphics& g, const juce::Rectangle<int>& area,
                                                     const juce::String& sectionName)
{
    g.setFont(font(11.5f, true));
    g.setColour(Colours_::textDim);
    // Section names are shown in upper case, inset 14 pixels and aligned to the bottom, which
    // keeps them close to the items below.
    g.drawFittedText(sectionName.toUpperCase(), area.getX() + 14, area.getY(), area.getWidth() - 28,
                     area.getHeight(), juce::Justification::bottomLeft, 1);
}

void EnsembloLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool,
                                                juce::MenuBarComponent&)
{
    g.setColour(juce::Colour(0xff232325));
    // The fill is followed by a 1-pixel line along the bottom edge.
    g.fillRect(0, 0, width, height);
    g.setColour(Colours_::stripEdge);
    g.fillRect(0, height - 1, width, 1);
}

void EnsembloLookAndFeel::drawMenuBarItem(juce::Graphics& g, int width, int height, int,
                                          const juce::String& itemText, bool isMouseOverItem, bool isMenuOpen,
                                          bool, juce::MenuBarComponent& bar)
{
    if (isMenuOpen || isMouseOverItem)
    {
        g.setColour(isMenuOpen ? Colours_::accent : juce::Colour(0xff3a3a3d));
        // The highlight leaves 3 pixels below it, so it stays clear of the bar's bottom line.
        g.fillRoundedRectangle(
            juce::Rectangle<float>(2.0f, 2.0f, (float) width - 4.0f, (float) height - 5.0f), 4.0f);
    }
    // A disabled bar dims every item whatever its state; an open menu's title is white on the
    // accent.
    g.setColour(bar.isEnabled() ? (isMenuOpen ? juce::Colours::white : Colours_::text) : Colours_::textDim);
    g.setFont(getMenuBarFont(bar, 0, itemText));
    // height − 1 centres the text above the bottom line.
    g.drawFittedText(itemText, 0, 0, width, height - 1, juce::Justification::centred, 1);
}

juce::Font EnsembloLookAndFeel::getMenuBarFont(juce::MenuBarComponent&, int, const juce::String&)
{
    return font(13.0f, false);
}

void EnsembloLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                       juce::ComboBox& box)
{
    const auto r = reducedByHalf(width, height);
    const auto background = box.findColour(juce::ComboBox::backgroundColourId);
    // isMouseOver(true) also counts the box's text label, so the box stays lit while the pointer
    // is over its text.
    g.setColour(box.isMouseOver(true) ? background.brighter(0.06f) : background);
    g.fillRoundedRectangle(r, 4.0f);
    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle(r, 4.0f, 1.0f);

    // Two chevrons, up and down, centred 14 pixels from the right edge, span width − 17.5 to width
    // − 10.5.
    const float cx = (float) width - 14.0f, cy = (float) height * 0.5f;
    juce::Path arrows;
    arrows.startNewSubPath(cx - 3.5f, cy - 1.5f);
    arrows.lineTo(cx, cy - 5.0f);
    arrows.lineTo(cx + 3.5f, cy - 1.5f);
    arrows.startNewSubPath(cx - 3.5f, cy + 1.5f);
    arrows.lineTo(cx, cy + 5.0f);
    arrows.lineTo(cx + 3.5f, cy + 1.5f);
    const auto arrowColour = box.findColour(juce::ComboBox::arrowColourId);
    g.setColour(box.isEnabled() ? arrowColour : arrowColour.withMultipliedAlpha(0.4f));
    g.strokePath(arrows, juce::PathStrokeType(1.4f));
}

void EnsembloLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // The label ends at width − 20, which keeps it clear of the arrows drawn by drawComboBox.
    label.setBounds(6, 1, box.getWidth() - 26, box.getHeight() - 2);
    label.setFont(getComboBoxFont(box));
}

void EnsembloLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height,
                                           float sliderPos, float minSliderPos, float maxSliderPos,
                                           juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const bool horizontal = style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar;
    // An unset "fader" property reads as false, so plain vertical sliders keep the framework's
    // drawing.
    const bool fader = style == juce::Slider::LinearVertical && (bool) slider.getProperties()["fader"];
    if (horizontal)
    {
        const float cy = (float) y + (float) height * 0.5f;
        g.setColour(juce::Colour(0xff161618));
        g.fillRoundedRectangle((float) x, cy - 2.0f, (float) width, 4.0f, 2.0f);
        g.setColour(slider.findColour(juce::Slider::trackColourId));
        // The track fills from the left end to the thumb; jmax keeps the width from going
        // negative.
        g.fillRoundedRectangle((float) x, cy - 2.0f, juce::jmax(0.0f, sliderPos - (float) x), 4.0f, 2.0f);
        g.setColour(juce::Colour(0xffd0d0d3));
        g.fillEllipse(juce::Rectangle<float>(14.0f, 14.0f).withCentre({ sliderPos, cy }));
        return;
    }
    if (!fader)
    {
        LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style,
                                         slider);
        return;
    }

    const float cx = (float) x + (float) width * 0.5f;
    g.setColour(juce::Colour(0xff0d0d0e));
    g.fillRoundedRectangle(cx - 2.0f, (float) y, 4.0f, (float) height, 2.0f);

    // The cap is at most 30 wide and 2 pixels narrower than a slim slider, 34 tall, and centred on
    // sliderPos.
    const float capWidth = juce::jmin(30.0f, (float) width - 2.0f), capLeft = cx - capWidth * 0.5f;
    const juce::Rectangle<float> cap(capLeft, sliderPos - 17.0f, capWidth, 34.0f);
    g.setColour(juce::Colours::black.withAlpha((juce::uint8) 0x73));
    // The same rounded shape, shifted 2 pixels down and part transparent, makes the shadow.
    g.fillRoundedRectangle(cap.translated(0.0f, 2.0f), 3.0f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xffb9b9bd), 0.0f, cap.getY(),
                                           juce::Colour(0xff7d7d82), 0.0f, cap.getBottom(), false));
    g.fillRoundedRectangle(cap, 3.0f);
    // The grip lines are drawn only when the cap is wider than 8, so their width capWidth − 8
    // stays positive.
    if (capWidth > 8.0f)
    {
        g.setColour(juce::Colour(0xff4a4a4e));
        for (float offset : { -10.0f, -5.0f, 5.0f, 10.0f })
            g.fillRect(capLeft + 4.0f, std::floor(sliderPos + offset), capWidth - 8.0f, 1.0f);
    }
    g.setColour(juce::Colour(0xff202022));
    // The 2-pixel centre line marks the exact value position.
    g.fillRect(capLeft + 2.0f, sliderPos - 1.0f, capWidth - 4.0f, 2.0f);
    g.setColour(juce::Colour(0xff3c3c40));
    g.drawRoundedRectangle(cap, 3.0f, 1.0f);
}

void EnsembloLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                           float position, float startAngle, float endAngle,
                                           juce::Slider& slider)
{
    const auto area = juce::Rectangle<int>(x, y, width, height).reduced(2).toFloat();
    // d is the shorter side less 4. A 44 × 40 area gives d = 36, a track radius of 16.5 that keeps
    // the 3-pixel stroke inside the square, and a knob 21.6 across.
    const float d = (float) juce::jmin(width - 4, height - 4);
    const auto square = juce::Rectangle<float>(d, d).withCentre(area.getCentre());
    const float r = d * 0.5f - 1.5f;
    const auto c = square.getCentre();

    juce::Path track;
    track.addCentredArc(c.x, c.y, r, r, 0.0f, startAngle, endAngle, true);
    g.setColour(juce::Colour(0xff121214));
    g.strokePath(track, juce::PathStrokeType(3.0f));

    const float angle = startAngle + position * (endAngle - startAngle);
    const float origin =
        (bool) slider.getProperties()["bipolar"] ? (startAngle + endAngle) * 0.5f : startAngle;
    // At the origin the value arc would have no length, so it is skipped.
    if (angle != origin)
    {
        juce::Path value;
        value.addCentredArc(c.x, c.y, r, r, 0.0f, juce::jmin(angle, origin), juce::jmax(angle, origin), true);
        g.setColour(slider.findColour(juce::Slider::rotarySliderFillColourId));
        g.strokePath(value, juce::PathStrokeType(3.0f));
    }

    const auto knob = square.reduced(0.2f * d);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff5a5a5f), 0.0f, knob.getY(),
                                           juce::Colour(0xff2c2c2f), 0.0f, knob.getBottom(), false));
    g.fillEllipse(knob);
    g.setColour(juce::Colour(0xff111113));
    g.drawEllipse(knob, 1.0f);

    const float knobRadius = knob.getWidth() * 0.5f;
    // Angle 0 points up because screen y grows downwards; the pointer runs from 25 % to 85 % of
    // the knob radius.
    const auto direction = juce::Point<float>(std::sin(angle), -std::cos(angle));
    g.setColour(juce::Colours::white.withAlpha((juce::uint8) 0xe6));
    g.drawLine(juce::Line<float>(c + direction * (0.25f * knobRadius), c + direction * (0.85f * knobRadius)),
               1.6f);
}

juce::Label* EnsembloLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    // The framework builds the text box as usual, and only its font is replaced.
    auto* label = LookAndFeel_V4::createSliderTextBox(slider);
    label->setFont(font(11.5f, false));
    return label;
}

void EnsembloLookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour(findColour(juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, (float) width, (float) height, 4.0f);
    g.setColour(Colours_::text);
    g.setFont(font(12.5f, false));
    // Tooltips wrap onto up to six lines inside 6 pixels of horizontal and 3 pixels of vertical
    // padding.
    g.drawFittedText(text, 6, 3, width - 12, height - 6, juce::Justification::centredLeft, 6);
}

void EnsembloLookAndFeel::drawGroupComponentOutline(juce::Graphics& g, int width, int height,
                                                    const juce::String& text, const juce::Justification&,
                                                    juce::GroupComponent&)
{
    // The box starts 18.5 pixels down, so the title drawn in the top 16 pixels sits above the
    // border instead of across it.
    const juce::Rectangle<float> box(0.5f, 18.5f, (float) width - 1.0f, (float) height - 19.0f);
    g.setColour(juce::Colour(0xff2a2a2c));
    g.fillRoundedRectangle(box, 6.0f);
    g.setColour(juce::Colour(0xff3e3e42));
    g.drawRoundedRectangle(box, 6.0f, 1.0f);
    g.setColour(Colours_::textDim);
    g.setFont(font(12.0f, true));
    g.drawText(text, 4, 0, width - 8, 16, juce::Justification::centredLeft, true);
}

void EnsembloLookAndFeel::drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool mouseOver, bool)
{
    const auto r = button.getActiveArea().reduced(3, 4);
    const bool front = button.isFrontTab();
    if (front || mouseOver)
    {
        g.setColour(juce::Colour(front ? 0xff4a4a4e : 0xff353538));
        g.fillRoundedRectangle(r.toFloat(), 5.0f);
    }
    g.setColour(front ? Colours_::text : Colours_::textDim);
    g.setFont(font(13.0f, front));
    g.drawFittedText(button.getButtonText(), r, juce::Justification::centred, 1);
}

} // namespace kt
