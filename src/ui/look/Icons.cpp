/*
 * Draws the program's icons as vector shapes and picks an instrument icon from a track's name.
 * Canvas maps fractional coordinates in a unit square onto a pixel square and wraps the stroke and
 * fill helpers. draw picks the shape by comparing the name with each known name in turn.
 * forInstrument matches keywords in a fixed order.
 */
#include "ui/look/Icons.h"

namespace kt::Icons
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

// Coordinates are fractions of the icon's square, measured from its top-left corner.
struct Canvas
{
    juce::Graphics& g;
    juce::Rectangle<float> square;
    // s is the square's side in pixels. u is the base stroke width: 8% of s, but never under 1.2
    // pixels. At s 20, u is 1.6; at s 10, it clamps to 1.2. Stroke widths passed to the helpers
    // are pixels, not fractions.
    float s, u;

    // Take a square at (100, 50) with s 20: at(0.5, 0.25) gives (110, 55).
    juce::Point<float> at(float x, float y) const { return { square.getX() + x * s, square.getY() + y * s }; }
    juce::Rectangle<float> box(float x1, float y1, float x2, float y2) const
    {
        return juce::Rectangle<float>(at(x1, y1), at(x2, y2));
    }

    // Rounded strokes get curved joints and round ends. Others get mitred joints and flat butt
    // ends cut at the path's ends.
    void stroke(const juce::Path& p, float width, bool rounded = false) const
    {
        g.strokePath(p, juce::PathStrokeType(
                            width, rounded ? juce::PathStrokeType::curved : juce::PathStrokeType::mitered,
                            rounded ? juce::PathStrokeType::rounded : juce::PathStrokeType::butt));
    }
    void line(float x1, float y1, float x2, float y2, float width) const
    {
        juce::Path p;
        p.startNewSubPath(at(x1, y1));
        p.lineTo(at(x2, y2));
        stroke(p, width);
    }
    // The radius is a fraction of s. Angles are radians, clockwise from 12 o'clock, so pi/2 to
    // 3pi/2 runs from 3 o'clock through 6 to 9 o'clock, a U opening upwards.
    void arc(float cx, float cy, float radius, float from, float to, float width, bool rounded = false) const
    {
        juce::Path p;
        const auto c = at(cx, cy);
        p.addCentredArc(c.x, c.y, radius * s, radius * s, 0.0f, from, to, true);
        stroke(p, width, rounded);
    }
    // Like arc, but with separate horizontal and vertical radii.
    void halfEllipse(float cx, float cy, float rx, float ry, float from, float to, float width) const
    {
        juce::Path p;
        const auto c = at(cx, cy);
        p.addCentredArc(c.x, c.y, rx * s, ry * s, 0.0f, from, to, true);
        stroke(p, width);
    }
    // The outline is always closed back to the first point. When the polygon is stroked, width
    // must be given, since the default 0 is only meant for fills.
    void polygon(std::initializer_list<juce::Point<float>> points, bool filled, float width = 0.0f) const
    {
        juce::Path p;
        bool first = true;
        for (const auto& pt : points)
        {
            const auto q = at(pt.x, pt.y);
            if (first)
                p.startNewSubPath(q);
            else
                p.lineTo(q);
            first = false;
        }
        p.closeSubPath();
        if (filled)
            g.fillPath(p);
        else
            stroke(p, width);
    }
    // inset is taken from every side, so an inset of 0.2 gives a circle 0.6s across.
    void circleInset(float inset, bool filled, float width = 0.0f) const
    {
        const auto r = box(inset, inset, 1.0f - inset, 1.0f - inset);
        if (filled)
            g.fillEllipse(r);
        else
            g.drawEllipse(r, width);
    }
};

void drawPerson(const Canvas& c, bool band)
{
    c.g.fillEllipse(c.box(0.32f, 0.12f, 0.68f, 0.48f));
    juce::Path shoulders;
    // The box runs past the square's bottom (to 1.2), so its centre sits at y 0.87. The top half
    // segment, from -pi/2 to pi/2, spans y 0.54 to 0.87 inside the square.
    const auto r = c.box(0.14f, 0.54f, 0.86f, 1.2f);
    shoulders.addPieSegment(r, -pi / 2.0f, pi / 2.0f, 0.0f);
    c.g.fillPath(shoulders);
    // Two smaller heads at the sides, drawn only for the names other than "people".
    if (band)
    {
        c.g.fillEllipse(c.box(0.02f, 0.26f, 0.24f, 0.48f));
        c.g.fillEllipse(c.box(0.76f, 0.26f, 0.98f, 0.48f));
    }
}
} // namespace

void draw(juce::Graphics& g, const juce::String& name, juce::Rectangle<float> area, juce::Colour colour)
{
    // The largest square that fits, centred. A 40x24 area gives s 24, with the square from x 8 to
    // x 32.
    const float s = juce::jmin(area.getWidth(), area.getHeight());
    const Canvas c { g, juce::Rectangle<float>(s, s).withCentre(area.getCentre()), s,
                     juce::jmax(0.08f * s, 1.2f) };
    const float u = c.u;
    g.setColour(colour);

    if (name == "mic" || name == "vocals")
    {
        g.fillRoundedRectangle(c.box(0.36f, 0.08f, 0.64f, 0.56f), 0.14f * s);
        // The lower half of a circle around the capsule, then the stand and the base.
        c.arc(0.5f, 0.42f, 0.24f, pi / 2.0f, 3.0f * pi / 2.0f, u);
        c.line(0.5f, 0.66f, 0.5f, 0.86f, u);
        c.line(0.34f, 0.88f, 0.66f, 0.88f, u);
    }
    else if (name == "aux")
    {
        g.fillEllipse(c.box(0.14f, 0.38f, 0.38f, 0.62f));
        // Three arcs on the right that fade as they grow, for sound leaving the dot.
        const float alphas[] = { 1.0f, 0.75f, 0.5f };
        const float radii[] = { 0.2f, 0.36f, 0.52f };
        for (int i = 0; i < 3; ++i)
        {
            g.setColour(colour.withMultipliedAlpha(alphas[i]));
            c.arc(0.26f, 0.5f, radii[i], 0.55f, 2.6f, u);
        }
        // Restores full alpha, which the loop above lowered.
        g.setColour(colour);
    }
    else if (name == "keys")
    {
        g.drawRoundedRectangle(c.box(0.08f, 0.2f, 0.92f, 0.8f), 0.05f * s, u);
        for (float x : { 0.22f, 0.36f, 0.5f, 0.64f, 0.78f })
            c.line(x, 0.2f, x, 0.8f, 0.7f * u);
        // Four black keys, with the gap between the second and third where no black key sits.
        for (auto [x1, x2] :
             { std::pair { 0.17f, 0.25f }, { 0.31f, 0.39f }, { 0.59f, 0.67f }, { 0.73f, 0.81f } })
            g.fillRect(c.box(x1, 0.2f, x2, 0.55f));
    }
    else if (name == "guitar" || name == "bass")
    {
        g.fillEllipse(c.box(0.12f, 0.52f, 0.48f, 0.88f));
        g.fillEllipse(c.box(0.24f, 0.38f, 0.5f, 0.64f));
        // The bass's neck reaches further right than the guitar's.
        c.line(0.36f, 0.62f, name == "bass" ? 0.9f : 0.84f, 0.1f, 1.4f * u);
        g.fillRect(c.box(0.8f, 0.04f, 0.94f, 0.18f));
    }
    else if (name == "drums")
    {
        g.drawEllipse(c.box(0.12f, 0.3f, 0.88f, 0.52f), u);
        c.line(0.12f, 0.41f, 0.12f, 0.74f, u);
        c.line(0.88f, 0.41f, 0.88f, 0.74f, u);
        // The lower half of an ellipse forms the drum shell's bottom edge, below the two side
        // lines.
        c.halfEllipse(0.5f, 0.74f, 0.38f, 0.11f, pi / 2.0f, 3.0f * pi / 2.0f, u);
        c.line(0.3f, 0.06f, 0.5f, 0.36f, u);
        c.line(0.72f, 0.06f, 0.56f, 0.36f, u);
    }
    else if (name == "horn")
    {
        c.polygon({ { 0.1f, 0.45f },
                    { 0.55f, 0.45f },
                    { 0.9f, 0.2f },
                    { 0.9f, 0.8f },
                    { 0.55f, 0.55f },
                    { 0.1f, 0.55f } },
                  true);
    }
    else if (name == "network" || name == "band" || name == "people")
    {
        drawPerson(c, name != "people");
    }
    else if (name == "speaker" || name == "output")
    {
        c.polygon({ { 0.12f, 0.38f },
                    { 0.3f, 0.38f },
                    { 0.52f, 0.16f },
                    { 0.52f, 0.84f },
                    { 0.3f, 0.62f },
                    { 0.12f, 0.62f } },
                  true);
        c.arc(0.54f, 0.5f, 0.16f, 0.7f, 2.45f, u);
        c.arc(0.54f, 0.5f, 0.3f, 0.7f, 2.45f, u);
    }
    else if (name == "metronome")
    {
        c.polygon({ { 0.3f, 0.9f }, { 0.42f, 0.1f }, { 0.58f, 0.1f }, { 0.7f, 0.9f } }, false, u);
        c.line(0.5f, 0.72f, 0.76f, 0.24f, u);
        c.line(0.3f, 0.72f, 0.7f, 0.72f, 0.8f * u);
    }
    else if (name == "tuner")
    {
        c.line(0.38f, 0.1f, 0.38f, 0.55f, 1.3f * u);
        c.line(0.62f, 0.1f, 0.62f, 0.55f, 1.3f * u);
        c.arc(0.5f, 0.55f, 0.12f, pi / 2.0f, 3.0f * pi / 2.0f, 1.3f * u);
        c.line(0.5f, 0.67f, 0.5f, 0.92f, 1.3f * u);
    }
    else if (name == "keyboard")
    {
        g.drawRoundedRectangle(c.box(0.04f, 0.24f, 0.96f, 0.78f), 0.06f * s, u);
        for (float y : { 0.34f, 0.49f })
            for (float x : { 0.13f, 0.26f, 0.39f, 0.52f, 0.65f, 0.78f })
                g.fillRect(c.box(x, y, x + 0.07f, y + 0.08f));
        g.fillRect(c.box(0.26f, 0.64f, 0.74f, 0.7f));
    }
    else if (name == "gear")
    {
        const auto centre = c.at(0.5f, 0.5f);
        for (int k = 0; k < 8; ++k)
        {
            juce::Path tooth;
            // Each tooth is built around the origin, above centre, from -0.46s to -0.26s. It is
            // rotated by k × 45° before the move to the centre, so all 8 teeth circle the icon's
            // middle.
            tooth.addRectangle(juce::Rectangle<float>(juce::Point<float>(-0.07f * s, -0.46f * s),
                                                      juce::Point<float>(0.07f * s, -0.26f * s)));
            tooth.applyTransform(juce::AffineTransform::rotation((float) k * pi / 4.0f).translated(centre));
            g.fillPath(tooth);
        }
        c.circleInset(0.22f, false, 1.6f * u);
        c.circleInset(0.42f, true);
    }
    else if (name == "record")
    {
        c.circleInset(0.2f, true);
    }
    else if (name == "play")
    {
        c.polygon({ { 0.28f, 0.18f }, { 0.28f, 0.82f }, { 0.82f, 0.5f } }, true);
    }
    else if (name == "stop")
    {
        g.fillRect(c.box(0.24f, 0.24f, 0.76f, 0.76f));
    }
    else if (name == "power")
    {
        // The arc leaves a gap of 0.6 radians on each side of 12 o'clock, where the vertical line
        // goes.
        c.arc(0.5f, 0.54f, 0.32f, 0.6f, 2.0f * pi - 0.6f, 1.2f * u, true);
        c.line(0.5f, 0.08f, 0.5f, 0.48f, 1.2f * u);
    }
    else if (name == "plus")
    {
        c.line(0.5f, 0.18f, 0.5f, 0.82f, 1.4f * u);
        c.line(0.18f, 0.5f, 0.82f, 0.5f, 1.4f * u);
    }
    else if (name == "lowlatency")
    {
        // An arc over the top, from -1.9 to 1.9 radians, forms a gauge, with a needle from its
        // centre and a hub dot.
        c.arc(0.5f, 0.68f, 0.4f, -1.9f, 1.9f, u);
        c.line(0.5f, 0.68f, 0.76f, 0.4f, 1.3f * u);
        g.fillEllipse(c.box(0.43f, 0.61f, 0.57f, 0.75f));
    }
    else if (name == "chat")
    {
        g.drawRoundedRectangle(c.box(0.08f, 0.16f, 0.92f, 0.68f), 0.12f * s, u);
        c.polygon({ { 0.24f, 0.66f }, { 0.44f, 0.66f }, { 0.22f, 0.88f } }, true);
    }
    else if (name == "link")
    {
        g.drawRoundedRectangle(c.box(0.08f, 0.34f, 0.56f, 0.66f), 0.16f * s, 1.2f * u);
        g.drawRoundedRectangle(c.box(0.44f, 0.34f, 0.92f, 0.66f), 0.16f * s, 1.2f * u);
    }
    else
    {
        // Any name not matched above gets an outlined circle.
        c.circleInset(0.2f, false, u);
    }
}

juce::String forInstrument(const juce::String& trackName)
{
    const auto name = trackName.toLowerCase();
    struct Rule
    {
        std::initializer_list<const char*> keywords;
        const char* icon;
    };
    // Keywords are matched as substrings of the lowercased name, and rules are tried in order, so
    // the first match wins. "Bass Drum" gives "bass", because its rule comes before "drum".
    // "Keyboard" gives "keys" through "key".
    static const Rule rules[] = {
        { { "bass" }, "bass" },
        { { "guitar", "gtr" }, "guitar" },
        { { "drum", "perc", "kit" }, "drums" },
        { { "vox", "vocal", "sing", "voice" }, "vocals" },
        { { "key", "piano", "synth", "organ" }, "keys" },
        { { "sax", "horn", "trumpet" }, "horn" },
    };
    for (const auto& rule : rules)
        for (const auto* keyword : rule.keywords)
            if (name.contains(keyword))
                return rule.icon;
    // Used when no keyword matches, including for an empty name.
    return "mic";
}

} // namespace kt::Icons
