#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace kt::test
{

/** A VST3 bundle in `folder` holding a copy of the module (the crashing and hanging test
    plug-ins are built as bare modules). */
inline juce::File makeBundle(const juce::File& folder, const juce::String& name, const juce::File& module)
{
    const auto bundle = folder.getChildFile(name + ".vst3");
    const auto binary = bundle.getChildFile("Contents/x86_64-linux/" + name + ".so");
    binary.getParentDirectory().createDirectory();
    EXPECT_TRUE(module.copyFileTo(binary));
    return bundle;
}

} // namespace kt::test
