#include "GuiFixtures.h"
#include "app/MainComponent.h"

namespace kt
{
namespace
{
bool interactive(juce::AccessibilityRole role)
{
    using R = juce::AccessibilityRole;
    return role == R::button || role == R::toggleButton || role == R::radioButton || role == R::slider
           || role == R::comboBox || role == R::editableText;
}

void unnamed(juce::Component& c, const juce::String& path, juce::StringArray& out)
{
    if (!c.isVisible())
        return;
    const auto here = path + "/" + (c.getComponentID().isNotEmpty() ? c.getComponentID() : c.getName());
    if (auto* handler = c.getAccessibilityHandler())
    {
        if (interactive(handler->getRole()) && handler->getTitle().trim().isEmpty())
            out.add(here + " (" + juce::String((int) handler->getRole()) + ")");
    }
    for (auto* child : c.getChildren())
        unnamed(*child, here, out);
}
} // namespace

// Every interactive control of the main window has a name a screen reader can say.
TEST(Accessibility, NoUnnamedControls)
{
    test::GuiEngine g;
    g.engine.addStrip(StripKind::Audio, "Lead Vox", 0, false);
    g.engine.addStrip(StripKind::Instrument, "Keys", -1, false);
    MainComponent main(g.engine, g.settings);
    juce::DocumentWindow window("Ensemblo", juce::Colours::black, 0);
    window.setContentNonOwned(&main, false);
    window.setSize(1500, 900);
    window.setVisible(true); // handlers exist for components on the desktop only
    test::pump(200);
    juce::StringArray out;
    unnamed(main, {}, out);
    EXPECT_TRUE(out.isEmpty()) << out.size() << " unnamed:\n" << out.joinIntoString("\n");

    // names say whose a control is
    const auto* vox = test::findById(main, "strip" + juce::String(g.engine.getLocalStrips()[0]->id));
    ASSERT_NE(vox, nullptr);
    struct Case
    {
        const char* id;
        const char* title;
    };
    for (const auto& c :
         { Case { "mute", "Mute - Lead Vox" }, Case { "fader", "Fader - Lead Vox" },
           Case { "pan", "Pan - Lead Vox" }, Case { "insert2", "Audio FX 3 - Lead Vox" },
           Case { "send0", "Aux send 1 - Lead Vox" }, Case { "eq", "Channel EQ - Lead Vox" } })
    {
        auto* control = test::findById(*const_cast<juce::Component*>(vox), c.id);
        ASSERT_NE(control, nullptr) << c.id;
        EXPECT_EQ(control->getTitle(), c.title);
    }
    auto* record = test::findById(main, "record");
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->getAccessibilityHandler(), nullptr);
    EXPECT_EQ(record->getAccessibilityHandler()->getTitle(),
              "Record the jam (what you hear) to ~/Music/Ensemblo/Recordings");
    window.clearContentComponent();
}
} // namespace kt
