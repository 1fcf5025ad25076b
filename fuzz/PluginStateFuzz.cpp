// A built-in processor's saved state as a file, the clipboard or a bandmate could hand it over:
// every built-in reads the bytes, and what it saves afterwards must read back with finite values.

#include "FuzzSeeds.h"
#include "dsp/BuiltInPlugin.h"
#include "text/OutsideText.h"

#include <cmath>

namespace
{
std::vector<std::unique_ptr<kt::BuiltInPlugin>>& builtIns()
{
    static std::vector<std::unique_ptr<kt::BuiltInPlugin>> all = []
    {
        std::vector<std::unique_ptr<kt::BuiltInPlugin>> made;
        for (const auto& d : kt::BuiltInPlugin::getDescriptions())
            if (auto p = kt::BuiltInPlugin::create(d.fileOrIdentifier))
            {
                p->prepareToPlay(48000.0, 128);
                made.push_back(std::move(p));
            }
        return made;
    }();
    return all;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kt::fuzz::writeSeedsIfAsked(
        [](auto seed)
        {
            for (auto& p : builtIns())
            {
                juce::MemoryBlock state;
                p->getStateInformation(state);
                seed(state);
            }
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& all = builtIns();
    if (all.empty())
        return 0;
    auto& p = *all[size % all.size()];
    p.setStateInformation(data, (int) std::min<size_t>(size, (size_t) std::numeric_limits<int>::max()));

    juce::MemoryBlock saved;
    p.getStateInformation(saved);
    const auto xml = kt::OutsideText::xmlFromStateBlob(saved.getData(), saved.getSize());
    if (xml == nullptr)
        __builtin_trap(); // what the processor saves must read back
    for (auto* param : xml->getChildIterator())
        if (param->hasAttribute("value") && !std::isfinite(param->getDoubleAttribute("value")))
            __builtin_trap();
    for (auto* parameter : p.getParameters())
        if (!std::isfinite(parameter->getValue()))
            __builtin_trap();
    return 0;
}
