// A VST3 module that misbehaves when a host asks it for its factory, the way broken plug-ins do
// while they are scanned: it crashes (MISBEHAVIOUR_CRASH) or never answers (MISBEHAVIOUR_HANG).

#include <csignal>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) bool ModuleEntry(void*)
{
    return true;
}

extern "C" __attribute__((visibility("default"))) bool ModuleExit()
{
    return true;
}

extern "C" __attribute__((visibility("default"))) void* GetPluginFactory()
{
#if MISBEHAVIOUR_CRASH
    std::raise(SIGSEGV);
#else
    for (;;)
        pause();
#endif
    return nullptr;
}
