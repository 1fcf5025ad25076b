#include "app/AppSettings.h"
#include "engine/AudioEngine.h"

int main()
{
    juce::PropertySet settings;
    kt::AudioEngine engine(&settings);
    engine.prepareForTesting();
    return engine.findStrip(kt::StripIds::stereoOut) != nullptr ? 0 : 1;
}
