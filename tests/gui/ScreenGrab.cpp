/*
 * Grabs a component's area from the X server's root window, saves the pixels as a test artifact
 * and returns them. If no display can be opened, it returns a blank image without saving.
 */
#include "GuiFixtures.h"

// (after the others: it defines None and Bool)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kt::test
{

juce::Image screenGrab(juce::Component& c, const std::string& name)
{
    // in the X server's pixels: the interface size scales every window
    const auto scale = juce::Desktop::getInstance().getGlobalScaleFactor();
    // The logical bounds are multiplied by the global scale and rounded outward. For example, at
    // 1.5 a 1000-wide component spans 1500 pixels. jmax keeps the image at least 1x1.
    const auto area = (c.getScreenBounds().toFloat() * scale).getSmallestIntegerContainer();
    juce::Image image(juce::Image::RGB, juce::jmax(1, area.getWidth()), juce::jmax(1, area.getHeight()),
                      true);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return image;
    // XSync flushes pending drawing requests first, so the grab sees what was last painted.
    XSync(display, False);
    if (XImage* grab =
            XGetImage(display, DefaultRootWindow(display), area.getX(), area.getY(),
                      (unsigned) image.getWidth(), (unsigned) image.getHeight(), AllPlanes, ZPixmap))
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                // Each pixel's bits 16-23, 8-15 and 0-7 are read as red, green and blue.
                const auto pixel = XGetPixel(grab, x, y);
                image.setPixelAt(x, y,
                                 juce::Colour((juce::uint8)((pixel >> 16) & 0xff),
                                              (juce::uint8)((pixel >> 8) & 0xff),
                                              (juce::uint8)(pixel & 0xff)));
            }
        XDestroyImage(grab);
    }
    XCloseDisplay(display);
    XvfbServer::saveArtifact(image, name);
    return image;
}

} // namespace kt::test
