/*
 * Tests the tuner component and its window against a test engine. Sine blocks are pushed into the
 * engine's tuner, and the component is ticked repeatedly before its header and info text are
 * checked. The tests also cover the reference-pitch popup menu and the main component's tuner
 * command, which shows and hides one lazily made window.
 */
#include "GuiFixtures.h"
#include "app/MainComponent.h"
#include "ui/Commands.h"
#include "ui/tuner/TunerComponent.h"

#include <cmath>

namespace kt
{
namespace
{
// Pushes 4096 samples (about 85 ms at 48000 Hz) in one call, and the phase starts at zero on every
// call.
void playSine(Tuner& tuner, double hz, float level = 0.5f)
{
    std::vector<float> block(4096);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] =
            level * (float) std::sin(2.0 * juce::MathConstants<double>::pi * hz * (double) i / 48000.0);
    tuner.push(block.data(), (int) block.size());
}
} // namespace

// The tuner's face for the cases a player meets: the header, a settled A at 440 and at
// 432, and a quiet signal losing its note after the hold.
TEST(TunerComponent, ReadsTheSelectedTrack)
{
    test::GuiEngine e;
    TunerComponent tuner(e.engine);
    EXPECT_EQ(tuner.headerText(), "TUNER  -  No track selected   (A = 440 Hz)");
    e.engine.addStrip(StripKind::Audio, "Bass", 0, false);
    EXPECT_EQ(tuner.headerText(), "TUNER  -  Bass   (A = 440 Hz)");
    EXPECT_EQ(tuner.infoText(), "Play a single note on the selected track");

    playSine(e.engine.tuner, 440.0);
    // Thirty ticks give the reading time to settle before the note and cents are checked.
    for (int i = 0; i < 30; ++i)
        tuner.tick();
    EXPECT_EQ(e.engine.tuner.getReading().noteName, "A");
    EXPECT_TRUE(tuner.infoText().startsWith("440.0 Hz   ")) << tuner.infoText();
    EXPECT_TRUE(tuner.infoText().endsWith("   +0.0 cents")) << tuner.infoText();
    EXPECT_NEAR(e.engine.tuner.getReading().displayCents, 0.0f, 0.2f);
    test::snapshot(tuner, "tuner-a440");

    // With A at 432, a 440 Hz tone reads 1200 × log2(440 / 432) ≈ +31.8 cents, which is what the
    // info text must end with.
    tuner.referenceChosen(432);
    EXPECT_EQ(e.engine.tuner.referenceA.load(), 432.0f);
    for (int i = 0; i < 40; ++i)
        tuner.tick();
    EXPECT_TRUE(tuner.infoText().endsWith("+31.8 cents")) << tuner.infoText();
    EXPECT_EQ(tuner.headerText(), "TUNER  -  Bass   (A = 432 Hz)");

    // below the level gate: the note stays for the hold, then goes
    std::vector<float> quiet(4096, 0.001f);
    e.engine.tuner.push(quiet.data(), (int) quiet.size());
    // Fifteen ticks still show the note and two more drop it, so the hold outlasts 15 ticks but
    // not 17.
    for (int i = 0; i < 15; ++i)
        tuner.tick();
    EXPECT_TRUE(e.engine.tuner.getReading().hasNote) << "held";
    tuner.tick();
    tuner.tick();
    EXPECT_FALSE(e.engine.tuner.getReading().hasNote);
    EXPECT_EQ(tuner.infoText(), "Play a single note on the selected track");
}

TEST(TunerComponent, ReferenceMenuOnAPopUpClickOnly)
{
    test::GuiEngine e;
    TunerComponent tuner(e.engine);
    const auto menu = tuner.referenceMenu();
    juce::StringArray items;
    int ticked = 0;
    // Each item becomes "text=id", and the ids of ticked items are summed. With ids of 432 or
    // more, a sum of 440 can only come from the 440 item ticked alone.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        items.add(it.getItem().text + "=" + juce::String(it.getItem().itemID));
        ticked += it.getItem().isTicked ? it.getItem().itemID : 0;
    }
    EXPECT_EQ(items,
              juce::StringArray({ "A = 432 Hz=432", "A = 438 Hz=438", "A = 440 Hz=440", "A = 441 Hz=441",
                                  "A = 442 Hz=442", "A = 443 Hz=443", "A = 444 Hz=444" }));
    EXPECT_EQ(ticked, 440);
    // 439 is not a menu id, so the reference must stay at 440.
    tuner.referenceChosen(439); // not on the menu
    EXPECT_EQ(e.engine.tuner.referenceA.load(), 440.0f);

    tuner.addToDesktop(0);
    tuner.setVisible(true);
    const juce::Point<float> centre(190.0f, 110.0f);
    tuner.mouseDown(test::mouseAt(tuner, centre, centre, juce::ModifierKeys::leftButtonModifier));
    // Pumps messages for up to 1.5 s, counting any modal component as an open menu.
    const auto menuOpen = []
    {
        return test::waitUntil(
            []
            {
                test::pump(20);
                return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
            },
            std::chrono::milliseconds(1500));
    };
    EXPECT_FALSE(menuOpen()) << "a plain click opens nothing";
    tuner.mouseDown(test::mouseAt(tuner, centre, centre,
                                  juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier));
    EXPECT_TRUE(menuOpen()) << "Ctrl-click opens the menu";
    // The menu is dismissed and messages are pumped so that it closes before the component leaves
    // the desktop.
    juce::PopupMenu::dismissAllActiveMenus();
    test::pump(50);
    tuner.removeFromDesktop();
}

// The tuner command makes the window once and then shows and hides it; the bar's button follows.
TEST(TunerComponent, TheCommandTogglesTheWindow)
{
    test::GuiEngine e;
    MainComponent main(e.engine, e.settings);
    const auto tunerCommand = [&]
    { main.perform(juce::ApplicationCommandTarget::InvocationInfo(CommandIds::tuner)); };
    // No window exists until the first tuner command.
    EXPECT_EQ(main.getTunerWindow(), nullptr);
    tunerCommand();
    auto* window = main.getTunerWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isAlwaysOnTop());
    EXPECT_EQ(window->getName(), "Tuner");
    // The bar's button only follows the window's visibility after the main component ticks.
    main.tick();
    EXPECT_TRUE(main.controlBar.tunerButton.getToggleState());

    tunerCommand();
    EXPECT_EQ(main.getTunerWindow(), window) << "the same window";
    EXPECT_FALSE(window->isVisible());
    main.tick();
    EXPECT_FALSE(main.controlBar.tunerButton.getToggleState());

    tunerCommand();
    EXPECT_TRUE(window->isVisible());
    // The close button hides the window, and the main component keeps the same pointer.
    window->closeButtonPressed();
    EXPECT_FALSE(window->isVisible()) << "closing hides";
    EXPECT_EQ(main.getTunerWindow(), window);
}

} // namespace kt
