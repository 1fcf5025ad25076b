#pragma once

#include "engine/ChannelStrip.h"

namespace kt
{

/** A plug-in slot as an element with the given tag: "index" (inserts only, index ≥ 0),
    "bypass", the plug-in's description ("PLUGIN") and its saved state ("STATE", base-64). */
std::unique_ptr<juce::XmlElement> slotXml(const juce::String& tag, const PluginSlot& slot, int index);

} // namespace kt
