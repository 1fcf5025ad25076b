#pragma once

#include "LocalJoin.h"
#include "TestFolders.h"
#include "XvfbServer.h"
#include "engine/AudioEngine.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
inline void PrintTo(const StringArray& lines, std::ostream* os)
{
    *os << "{ " << lines.joinIntoString(" | ") << " }";
}
} // namespace juce

namespace kt::test
{

/** The test program's X server, with its window manager: real key and mouse input goes through it. */
XvfbServer& desktop();

/** An engine prepared as if a 48 kHz device with 128-sample blocks ran, without a device. */
struct GuiEngine
{
    juce::PropertySet settings;
    AudioEngine engine { settings, engineFolders() };
    GuiEngine() { engine.prepareForTesting(); }
    ~GuiEngine() { engine.shutdown(); }
};

/** The child (at any depth) with that component ID, as type T, or nothing. */
template <typename T = juce::Component> T* findById(juce::Component& root, const juce::String& id)
{
    if (root.getComponentID() == id)
        if (auto* found = dynamic_cast<T*>(&root))
            return found;
    for (auto* child : root.getChildren())
        if (auto* found = findById<T>(*child, id))
            return found;
    return nullptr;
}

/** Paints a component as it is now into an image and keeps it with the test artefacts. */
inline juce::Image snapshot(juce::Component& c, const std::string& name)
{
    const auto image = c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
    XvfbServer::saveArtifact(image, name);
    return image;
}

/** Runs the message loop for a while (asynchronous updates, menus, timers). */
inline void pump(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

/** A mouse event on a component at a point, as the framework would deliver it. */
inline juce::MouseEvent mouseAt(juce::Component& c, juce::Point<float> position, juce::Point<float> downAt,
                                juce::ModifierKeys mods = {}, int clicks = 1)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(source, position, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, downAt, now,
                            clicks, position != downAt);
}

/** What the X server shows now where a component is on screen, plug-in editors (their own X
    windows) included; kept with the test artefacts (black when the server can't be read). */
inline juce::Image screenGrab(juce::Component& c, const std::string& name)
{
    // in the X server's pixels: the interface size scales every window
    const auto scale = juce::Desktop::getInstance().getGlobalScaleFactor();
    const auto area = (c.getScreenBounds().toFloat() * scale).getSmallestIntegerContainer();
    const auto size = juce::Point<int>(juce::jmax(1, area.getWidth()), juce::jmax(1, area.getHeight()));
    auto image = XvfbServer::grab({}, area.withSize(size.x, size.y));
    if (!image.isValid())
        image = juce::Image(juce::Image::RGB, size.x, size.y, true);
    XvfbServer::saveArtifact(image, name);
    return image;
}

/** The sheet of that type in an open modal dialog window, or nothing. */
template <typename Sheet> Sheet* openSheet()
{
    auto* modals = juce::ModalComponentManager::getInstance();
    for (int i = 0; i < modals->getNumModalComponents(); ++i)
        if (auto* window = dynamic_cast<juce::DialogWindow*>(modals->getModalComponent(i)))
            if (auto* sheet = dynamic_cast<Sheet*>(window->getContentComponent()))
                return sheet;
    return nullptr;
}

/** Runs the message loop until `done` holds, for at most the time-out (plug-ins loading, a scan,
    a jam's messages arriving). */
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pump(20);
    }
    return true;
}

} // namespace kt::test
