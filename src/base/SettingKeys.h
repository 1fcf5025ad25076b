#pragma once

namespace kt
{

/** Names of every key the program stores in its settings file. */
namespace SettingKeys
{
inline constexpr const char* audioDeviceState = "audioDeviceState";
inline constexpr const char* windowState = "windowState";
inline constexpr const char* firstRunDone = "firstRunDone";
inline constexpr const char* displayName = "displayName";
inline constexpr const char* instrument = "instrument";
inline constexpr const char* recentPlugins = "recentPlugins";
inline constexpr const char* lowLatencyMode = "lowLatencyMode";
inline constexpr const char* lowLatencyLimitMs = "lowLatencyLimitMs";
inline constexpr const char* metronomeOn = "metronomeOn";
inline constexpr const char* metronomeLevel = "metronomeLevel";
inline constexpr const char* metronomeSound = "metronomeSound";
inline constexpr const char* outputPair = "outputPair";
/** A recording puts every player on a file of their own, beside the mix (default off). */
inline constexpr const char* recordEachPlayer = "recordEachPlayer";
/** With a JACK device, each bandmate on an output pair of their own (default off). */
inline constexpr const char* bandmateOutputs = "bandmateOutputs";
inline constexpr const char* netCodec = "netCodec";
inline constexpr const char* netSendChannels = "netSendChannels";
inline constexpr const char* netFrameSamples = "netFrameSamples";
inline constexpr const char* netOpusBitrate = "netOpusBitrate";
inline constexpr const char* netJitterSafety = "netJitterSafety";
/** Each frame also carries the previous one, so that a frame lost on the way is filled in
    (default on). */
inline constexpr const char* netSendPrevious = "netSendPrevious";
/** Bandmates' streams go directly between players where a direct path works, the server
    introducing them (each sees the other's address); off, everything goes through the server
    (default on). */
inline constexpr const char* netDirect = "netDirect";
inline constexpr const char* hostPort = "hostPort";
inline constexpr const char* hostUPnP = "hostUPnP";
inline constexpr const char* hostServerName = "hostServerName";
inline constexpr const char* lastHostPassword = "lastHostPassword";
inline constexpr const char* hostMaxMembers = "hostMaxMembers";
inline constexpr const char* lastJoinName = "lastJoinName";
inline constexpr const char* lastJoinPassword = "lastJoinPassword";
inline constexpr const char* recentServers =
    "recentServers"; ///< the last five joined, newest first, one a line
inline constexpr const char* directoryURL = "directoryURL";
inline constexpr const char* bandPanelOpen = "bandPanelOpen";
inline constexpr const char* chatSound =
    "chatSound"; ///< a chime for chat messages and joins (off by default)
inline constexpr const char* interfaceScale = "interfaceScale"; ///< percent, on top of the desktop's own
} // namespace SettingKeys

} // namespace kt
