#pragma once

#include "engine/EngineSettings.h"

namespace kt::test
{

/** The folders an engine under test writes to: the same places the program uses, inside the
    tests' temporary home. */
inline EngineFolders engineFolders()
{
    const auto appData =
        juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Ensemblo");
    const auto music = juce::File::getSpecialLocation(juce::File::userMusicDirectory).getChildFile("Ensemblo");
    return { appData, music, music.getChildFile("Recordings") };
}

} // namespace kt::test
