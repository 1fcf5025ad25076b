/*
 * Builds an AudioEngine on temporary folders, prepares it for testing and exits 0 only when the
 * stereo-out strip can be found.
 */
#include "app/AppSettings.h"
#include "engine/AudioEngine.h"

int main()
{
    juce::PropertySet settings;
    const auto home = juce::File::createTempFile("consumer");
    kt::AudioEngine engine(settings, { home.getChildFile("config"), home.getChildFile("music"),
                                       home.getChildFile("music/Recordings") });
    engine.prepareForTesting();
    return engine.findStrip(kt::StripIds::stereoOut) != nullptr ? 0 : 1;
}
