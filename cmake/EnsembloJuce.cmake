# The framework's module code, compiled once into one static library that every other target
# links. The module targets are interface libraries that add their sources to whatever links
# them, so they are linked privately here and their include paths and definitions re-exported.

add_library(ensemblo_juce STATIC)

# JUCE's plug-in hosts call into plug-ins built elsewhere: their objects' type information is not
# ours, so UBSan's dynamic-type check would report every call into a hosted plug-in.
if(ENSEMBLO_ASAN OR ENSEMBLO_FUZZ)
    target_compile_options(ensemblo_juce PRIVATE -fno-sanitize=vptr)
endif()
# The LV2 libraries inside the framework call C callbacks through pointers of a generic type, a C
# idiom that clang's function check reports on every plug-in scan.
if(ENSEMBLO_FUZZ)
    target_compile_options(ensemblo_juce PRIVATE -fno-sanitize=function)
endif()
add_library(ensemblo::juce ALIAS ensemblo_juce)

target_link_libraries(ensemblo_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_cryptography
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_audio_basics
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_dsp
    PUBLIC
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_CURL_LINUX_DEPS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        Threads::Threads
        ${CMAKE_DL_LIBS})

target_compile_definitions(ensemblo_juce
    PUBLIC
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_USE_CURL=1
        JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_FLAC=0
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_ALSA=1
        JUCE_JACK=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_VST=0
        JUCE_PLUGINHOST_AU=0
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_JACK_CLIENT_NAME="Ensemblo")

target_include_directories(ensemblo_juce
    INTERFACE $<TARGET_PROPERTY:ensemblo_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(ensemblo_juce
    INTERFACE $<TARGET_PROPERTY:ensemblo_juce,COMPILE_DEFINITIONS>)

# The framework's own code is not ours to fix; its warnings would drown ours.
target_compile_options(ensemblo_juce PRIVATE -w)
