#pragma once

#include "text/OutsideText.h"

#include <juce_core/juce_core.h>

#include <string>

namespace kt
{

// The framework's JSON parser recurses once per nesting level: an answer of a few hundred
// thousand "[" would exhaust the stack. Anything nested deeper than a directory ever answers is
// not parsed at all, and neither is a run of more than nine digits (the parser's integer and
// exponent arithmetic would overflow; a directory's ports have five).
inline juce::var parseShallowJson(const std::string& text, int maxDepth = 32)
{
    int depth = 0, digits = 0;
    bool inString = false, escaped = false;
    for (const char c : text)
    {
        // counted inside strings too: the framework's parser takes quotes other than ours
        digits = c >= '0' && c <= '9' ? digits + 1 : 0;
        if (digits > 9)
            return {};
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return {};
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    const auto checked = OutsideText::strict(text.data(), text.size());
    return checked ? juce::JSON::parse(*checked) : juce::var();
}

} // namespace kt
