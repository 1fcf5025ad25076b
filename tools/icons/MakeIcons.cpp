// Draws the program's desktop icon: the band glyph of the program's icon set, in white on a blue
// rounded square. Writes PNG files for the menu sizes (drawn by the program's own icon code) and a
// scalable SVG of the same shapes.
//
//   ensemblo-icons OUTPUT_FOLDER

#include "ui/look/Icons.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace
{
const juce::Colour top { 0xff4a9df0 }, bottom { 0xff2563b8 };
constexpr float corner = 0.22f, glyphInset = 0.2f;

juce::Image draw(int size)
{
    juce::Image image(juce::Image::ARGB, size, size, true);
    juce::Graphics g(image);
    const auto s = (float) size;
    const auto box = juce::Rectangle<float>(s, s).reduced(s * 0.04f);
    g.setGradientFill(juce::ColourGradient(top, 0.0f, box.getY(), bottom, 0.0f, box.getBottom(), false));
    g.fillRoundedRectangle(box, corner * s);
    kt::Icons::draw(g, "band", box.reduced(box.getWidth() * glyphInset), juce::Colours::white);
    return image;
}

// The same picture as shapes: the band glyph's three heads and the middle player's shoulders, in a
// 256-unit square (see Icons' drawPerson: the glyph box is the rounded square less 20 % each side).
juce::String svg()
{
    const float s = 256.0f, pad = s * 0.04f, inner = s - 2.0f * pad;
    const float g0 = pad + inner * glyphInset, gs = inner * (1.0f - 2.0f * glyphInset);
    const auto x = [&](float u) { return juce::String(g0 + u * gs, 2); };
    const auto len = [&](float u) { return juce::String(u * gs, 2); };
    juce::String out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
        << "  <defs><linearGradient id=\"bg\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
        << "<stop offset=\"0\" stop-color=\"#" << top.toDisplayString(false) << "\"/>"
        << "<stop offset=\"1\" stop-color=\"#" << bottom.toDisplayString(false)
        << "\"/></linearGradient></defs>\n"
        << "  <rect x=\"" << pad << "\" y=\"" << pad << "\" width=\"" << inner << "\" height=\"" << inner
        << "\" rx=\"" << juce::String(corner * s, 2) << "\" fill=\"url(#bg)\"/>\n"
        << "  <g fill=\"#ffffff\">\n"
        // the middle head and shoulders
        << "    <ellipse cx=\"" << x(0.5f) << "\" cy=\"" << x(0.30f) << "\" rx=\"" << len(0.18f) << "\" ry=\""
        << len(0.18f) << "\"/>\n"
        << "    <path d=\"M " << x(0.14f) << " " << x(0.87f) << " A " << len(0.36f) << " " << len(0.33f)
        << " 0 0 1 " << x(0.86f) << " " << x(0.87f)
        << " Z\"/>\n"
        // the two bandmates beside
        << "    <ellipse cx=\"" << x(0.13f) << "\" cy=\"" << x(0.37f) << "\" rx=\"" << len(0.11f)
        << "\" ry=\"" << len(0.11f) << "\"/>\n"
        << "    <ellipse cx=\"" << x(0.87f) << "\" cy=\"" << x(0.37f) << "\" rx=\"" << len(0.11f)
        << "\" ry=\"" << len(0.11f) << "\"/>\n"
        << "  </g>\n</svg>\n";
    return out;
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: ensemblo-icons OUTPUT_FOLDER\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI framework;
    const juce::File folder(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    folder.createDirectory();
    for (const int size : { 16, 24, 32, 48, 64, 128, 256 })
    {
        const auto file =
            folder.getChildFile(juce::String(size) + "x" + juce::String(size) + "/ensemblo.png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out(file);
        if (!out.openedOk() || !juce::PNGImageFormat().writeImageToStream(draw(size), out))
        {
            std::fprintf(stderr, "ensemblo-icons: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    if (!folder.getChildFile("ensemblo.svg").replaceWithText(svg()))
        return 1;
    return 0;
}
