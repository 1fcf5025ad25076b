/*
 * Puts each bandmate on a stereo pair of JACK output ports belonging to a separate JACK client,
 * with libjack resolved at run time through dlopen. On the audio device's thread, beginCycle() and
 * then write() for each slot copy a block into one of four blocks per pair, tagged with the JACK
 * frame time of its cycle. This client's process callback copies the block tagged with the
 * previous cycle to the ports, or silence when it is not there. sync() opens the client and
 * registers or removes pairs on the message thread. removePair() and close() wait on the live
 * flags, the cycles counter and audioUsers before ports or the client go away.
 */
#include "engine/BandmateOutputs.h"

#include <jack/jack.h>

#include <dlfcn.h>

#include <cstring>
#include <thread>

namespace kt
{

// The functions of libjack these ports use, loaded at run time as the framework's JACK device
// does: the program needs no libjack to start.
struct BandmateOutputs::Jack
{
    decltype(&::jack_client_open) clientOpen = nullptr;
    decltype(&::jack_client_close) clientClose = nullptr;
    decltype(&::jack_activate) activate = nullptr;
    decltype(&::jack_set_process_callback) setProcessCallback = nullptr;
    decltype(&::jack_port_register) portRegister = nullptr;
    decltype(&::jack_port_unregister) portUnregister = nullptr;
    decltype(&::jack_port_get_buffer) portGetBuffer = nullptr;
    decltype(&::jack_port_name) portName = nullptr;
    decltype(&::jack_last_frame_time) lastFrameTime = nullptr;

    // The lambda runs once, as a function-local static, so dlopen is tried at most once per
    // process. Every later call returns the same table, or nullptr if the library or any one
    // symbol is missing, so callers never check single functions.
    static const Jack* load()
    {
        static const Jack loaded = []
        {
            Jack j;
            // The versioned library name is tried first, then the unversioned one.
            void* lib = ::dlopen("libjack.so.0", RTLD_LAZY);
            if (lib == nullptr)
                lib = ::dlopen("libjack.so", RTLD_LAZY);
            if (lib == nullptr)
                return j;
            // decay_t turns the deduced reference-to-pointer into the plain function pointer type,
            // so each dlsym result is cast to the exact signature declared for its field.
            auto get = [lib](auto& fn, const char* name)
            { fn = reinterpret_cast<std::decay_t<decltype(fn)>>(::dlsym(lib, name)); };
            get(j.clientOpen, "jack_client_open");
            get(j.clientClose, "jack_client_close");
            get(j.activate, "jack_activate");
            get(j.setProcessCallback, "jack_set_process_callback");
            get(j.portRegister, "jack_port_register");
            get(j.portUnregister, "jack_port_unregister");
            get(j.portGetBuffer, "jack_port_get_buffer");
            get(j.portName, "jack_port_name");
            get(j.lastFrameTime, "jack_last_frame_time");
            return j;
        }();
        const bool complete = loaded.clientOpen && loaded.clientClose && loaded.activate
                              && loaded.setProcessCallback && loaded.portRegister && loaded.portUnregister
                              && loaded.portGetBuffer && loaded.portName && loaded.lastFrameTime;
        return complete ? &loaded : nullptr;
    }
};

namespace
{
constexpr const char* clientName = "Ensemblo Bandmates";

// A port's short name: the player's name without the separator JACK puts between client and port.
juce::String portBase(const juce::String& player)
{
    // A full JACK port name is "client:port", so colons become dashes: "A:B " gives "A-B". A name
    // empty after trimming falls back to "Bandmate", and a longer one is cut to 100 characters.
    auto name = player.replaceCharacter(':', '-').trim();
    return name.isEmpty() ? juce::String("Bandmate") : name.substring(0, 100);
}
} // namespace

BandmateOutputs::BandmateOutputs()
{
    // −1 marks a block as empty or being written, so nothing is played until write() has tagged a
    // block.
    for (auto& p : pairs)
        for (auto& t : p.tags)
            t.store(-1);
}

BandmateOutputs::~BandmateOutputs()
{
    close();
}

int BandmateOutputs::process(uint32_t frames, void* self)
{
    static_cast<BandmateOutputs*>(self)->processPorts(frames);
    // 0 tells JACK the cycle succeeded.
    return 0;
}

void BandmateOutputs::processPorts(uint32_t frames) noexcept
{
    // JACK may call this as soon as the client is active, before sync() has returned
    auto* c = (jack_client_t*) ownClient.load(std::memory_order_acquire);
    if (c == nullptr)
        return;
    // The device's block of the cycle before this one: there whichever client JACK ran first.
    const auto wanted = (int64_t) jack->lastFrameTime(c) - (int64_t) frames;
    for (auto& p : pairs)
    {
        if (!p.live.load(std::memory_order_acquire))
            continue;
        auto* left = (float*) jack->portGetBuffer((jack_port_t*) p.left, frames);
        auto* right = (float*) jack->portGetBuffer((jack_port_t*) p.right, frames);
        if (left == nullptr || right == nullptr)
            continue;
        // This is the same formula write() uses with cycleFrame and cyclePeriod, so both sides
        // pick the same block when the device period equals JACK's. With frames 256 and wanted
        // 1024: 1024 / 256 = 4, and 4 % 4 = 0 gives block 0. jmax avoids a division by zero.
        const auto index = (size_t) (((uint64_t) wanted / juce::jmax(frames, 1u)) % p.tags.size());
        // Periods longer than maxPeriod are never stored, because write() rejects them, so they
        // always come out silent.
        const bool there =
            frames <= (uint32_t) maxPeriod && p.tags[index].load(std::memory_order_acquire) == wanted;
        if (there)
        {
            const float* block = p.samples.get() + index * 2 * maxPeriod;
            std::memcpy(left, block, frames * sizeof(float));
            std::memcpy(right, block + maxPeriod, frames * sizeof(float));
        }
        // The tag is read again after the copy. write() sets it to −1 before overwriting a block,
        // so a changed tag means the samples may be half old and half new, and they are zeroed
        // instead.
        if (!there || p.tags[index].load(std::memory_order_acquire) != wanted)
        {
            // not written in time (a bandmate who just came, a device that skipped a cycle)
            std::memset(left, 0, frames * sizeof(float));
            std::memset(right, 0, frames * sizeof(float));
        }
    }
    // The release increment lets removePair() see that a whole callback has finished since it
    // cleared a pair's live flag.
    cycles.fetch_add(1, std::memory_order_release);
}

void BandmateOutputs::beginCycle(int numSamples) noexcept
{
    // The client is closed only once no call of this thread uses it (close() waits for that).
    audioUsers.fetch_add(1); // sequentially consistent, with close()'s store and load
    auto* c = audioClient.load();
    // −1, when no client is published, makes every write() in this block return at once.
    cycleFrame = c != nullptr ? (int64_t) jack->lastFrameTime((jack_client_t*) c) : -1;
    audioUsers.fetch_sub(1);
    cyclePeriod = numSamples;
}

void BandmateOutputs::write(int slot, int offset, const float* left, const float* right, int n) noexcept
{
    if (cycleFrame < 0 || !wants(slot) || offset < 0 || offset + n > maxPeriod || cyclePeriod <= 0)
        return;
    auto& p = pairs[(size_t) slot];
    // cycleFrame 2048 with period 512 gives 2048 / 512 = 4, and 4 % 4 = 0, so block 0 is used.
    // Four blocks give the reader a cycle of slack before a block is reused.
    const auto index = (size_t) (((uint64_t) cycleFrame / (uint64_t) cyclePeriod) % p.tags.size());
    // The first part of a block marks it unfinished before any sample changes, so processPorts'
    // second tag check catches a read that overlaps the overwrite.
    if (offset == 0)
        p.tags[index].store(-1, std::memory_order_release);
    float* block = p.samples.get() + index * 2 * maxPeriod;
    std::memcpy(block + offset, left, (size_t) n * sizeof(float));
    std::memcpy(block + maxPeriod + offset, right, (size_t) n * sizeof(float));
    // The tag is set only when the writes reach the end of the period, so a block handed over in
    // several parts shows up only when complete. The release store publishes its samples to
    // processPorts' acquire load.
    if (offset + n >= cyclePeriod)
        p.tags[index].store(cycleFrame, std::memory_order_release);
}

bool BandmateOutputs::sync(bool on, const std::array<juce::String, numSlots>& names)
{
    if (!on)
    {
        close();
        return true;
    }
    // The client is opened once and kept across calls. JackNoStartServer means a missing server
    // makes this fail rather than start one.
    if (client == nullptr)
    {
        jack = Jack::load();
        if (jack == nullptr)
            return false;
        jack_status_t status {};
        auto* opened = jack->clientOpen(clientName, JackNoStartServer, &status);
        if (opened == nullptr)
            return false;
        jack->setProcessCallback(opened, &BandmateOutputs::process, this);
        // ownClient is stored before activate() because the callback can run as soon as the client
        // is active. On failure it is cleared again after the client closes.
        ownClient.store(opened, std::memory_order_release);
        if (jack->activate(opened) != 0)
        {
            jack->clientClose(opened);
            ownClient.store(nullptr, std::memory_order_release);
            return false;
        }
        client = opened;
        // audioClient is published only once activation has succeeded, so beginCycle() reads frame
        // times only from an active client.
        audioClient.store(opened, std::memory_order_release);
    }

    for (int slot = 0; slot < numSlots; ++slot)
    {
        auto& p = pairs[(size_t) slot];
        const auto& wanted = names[(size_t) slot];
        // A pair whose slot is now empty or renamed is removed first. A renamed slot gets its new
        // pair later in this same pass.
        if (p.left != nullptr && (wanted.isEmpty() || wanted != p.name))
            removePair(slot);
        if (wanted.isEmpty() || p.left != nullptr)
            continue;

        // Two bandmates of one name get a number, as their files do.
        auto base = portBase(wanted);
        auto taken = [&](const juce::String& candidate)
        {
            for (int other = 0; other < numSlots; ++other)
                if (other != slot && pairs[(size_t) other].left != nullptr
                    && portBase(pairs[(size_t) other].name) == candidate)
                    return true;
            return false;
        };
        // If another live pair already uses "Bass", this tries "Bass 2", then "Bass 3", and so on,
        // until a name is free.
        for (int k = 2; taken(base); ++k)
            base = portBase(wanted) + " " + juce::String(k);

        // The sample memory is allocated once per slot and kept after the pair is removed: 4
        // blocks × 2 channels × maxPeriod floats.
        if (p.samples == nullptr)
            p.samples = std::make_unique<float[]>((size_t) 4 * 2 * maxPeriod);
        // Clearing the tags keeps blocks written for an earlier bandmate in this slot from
        // playing.
        for (auto& t : p.tags)
            t.store(-1);
        auto* c = (jack_client_t*) client;
        auto* l =
            jack->portRegister(c, (base + " L").toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        auto* r =
            jack->portRegister(c, (base + " R").toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        // If only one port registered, it is unregistered again. The slot stays without a pair and
        // is tried again on the next sync().
        if (l == nullptr || r == nullptr)
        {
            if (l != nullptr)
                jack->portUnregister(c, l);
            if (r != nullptr)
                jack->portUnregister(c, r);
            continue;
        }
        p.left = l;
        p.right = r;
        p.name = wanted;
        // live is set last, after the ports and name, so its release store makes them visible to
        // processPorts() and wants().
        p.live.store(true, std::memory_order_release);
    }
    return true;
}

void BandmateOutputs::removePair(int slot)
{
    auto& p = pairs[(size_t) slot];
    // Clearing live first stops write() and processPorts() from touching this pair.
    p.live.store(false, std::memory_order_release);
    // Once this client's callback has run twice more, none of its runs still holds the ports.
    const auto seen = cycles.load(std::memory_order_acquire);
    // This waits at most about 200 sleeps of 1 ms, then unregisters anyway, for example when JACK
    // no longer calls back.
    for (int i = 0; i < 200 && cycles.load(std::memory_order_acquire) < seen + 2; ++i)
        juce::Thread::sleep(1);
    if (client != nullptr)
    {
        jack->portUnregister((jack_client_t*) client, (jack_port_t*) p.left);
        jack->portUnregister((jack_client_t*) client, (jack_port_t*) p.right);
    }
    p.left = p.right = nullptr;
    p.name = {};
}

void BandmateOutputs::close()
{
    if (client == nullptr)
        return;
    for (int slot = 0; slot < numSlots; ++slot)
        pairs[(size_t) slot].live.store(false, std::memory_order_release);
    // audioClient is withdrawn, then the loop spins until no beginCycle() still holds the old
    // pointer.
    audioClient.store(nullptr);
    while (audioUsers.load() != 0)
        std::this_thread::yield(); // the audio thread holds it for one short call at most
    // closing deactivates the client first: its callback is over when this returns
    jack->clientClose((jack_client_t*) client);
    ownClient.store(nullptr, std::memory_order_release);
    client = nullptr;
    // Port pointers and names are forgotten, so the next sync() registers every pair afresh.
    for (auto& p : pairs)
    {
        p.left = p.right = nullptr;
        p.name = {};
    }
}

// Returns two names per pair, left then right, in slot order. The list is empty while the client
// is closed.
juce::StringArray BandmateOutputs::getPortNames() const
{
    juce::StringArray names;
    if (client == nullptr)
        return names;
    for (const auto& p : pairs)
        if (p.left != nullptr)
        {
            names.add(juce::String::fromUTF8(jack->portName((jack_port_t*) p.left)));
            names.add(juce::String::fromUTF8(jack->portName((jack_port_t*) p.right)));
        }
    return names;
}

} // namespace kt
