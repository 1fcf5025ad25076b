#pragma once

// Seeds made by the program's own writers. When ENSEMBLO_FUZZ_SEEDS names a folder, a target's
// initialisation writes its seeds there and the process ends (scripts/fuzz does this once before
// it runs the target on its corpus).

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <functional>

namespace kt::fuzz
{

/** The raw bytes of a text the framework holds: what a file, paste or datagram would carry. */
inline juce::String rawText(const uint8_t* data, size_t size)
{
    // The framework copies the bytes as they are; it is the reader's job to check them.
    return juce::String(juce::CharPointer_UTF8((const char*) data),
                        juce::CharPointer_UTF8((const char*) data + size));
}

/** Calls `write` with a function that stores one seed, when seeds are asked for, then exits. */
inline void writeSeedsIfAsked(const std::function<void(std::function<void(const juce::MemoryBlock&)>)>& write)
{
    const char* folder = std::getenv("ENSEMBLO_FUZZ_SEEDS");
    if (folder == nullptr)
        return;
    const juce::File dir(juce::String::fromUTF8(folder));
    dir.createDirectory();
    int n = 0;
    write([&](const juce::MemoryBlock& seed)
          { dir.getChildFile("seed-" + juce::String(++n)).replaceWithData(seed.getData(), seed.getSize()); });
    std::exit(0);
}

inline juce::MemoryBlock bytesOf(const juce::String& text)
{
    return juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

} // namespace kt::fuzz
