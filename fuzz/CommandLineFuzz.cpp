// A command line as the instance channel receives it from a second launch (or as a launcher
// passes it): the text is cleaned and the request parsed, on arbitrary bytes.

#include "FuzzSeeds.h"
#include "app/CommandLine.h"
#include "text/OutsideText.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kt::fuzz::writeSeedsIfAsked(
        [](auto seed)
        {
            using kt::fuzz::bytesOf;
            seed(bytesOf("--server --name \"Band Room\" --port 47100 --password pw"));
            seed(bytesOf("--test-plugin=\"Dragonfly Room Reverb\""));
            seed(bytesOf("ensemblo://EN-QmFuZApob3N0CjQ3MTAw"));
            seed(bytesOf("\"/home/ann/Music/Ensemblo/Keys.encst\""));
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // what the instance channel hands on, and what the command line parser makes of it
    const auto line = kt::OutsideText::lenient(data, size);
    const auto request = kt::CommandLineRequest::parse(kt::fuzz::rawText(data, size));
    const auto argument = request.argument.toStdString();
    if (!kt::OutsideText::isValidUtf8(argument.data(), argument.size()))
        __builtin_trap();
    kt::CommandLineRequest::allowsSecondInstance(line);
    request.needsDisplay();
    return 0;
}
