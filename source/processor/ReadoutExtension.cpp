#include "processor/PluginProcessor.h"

int32_t KeshdravoAudioProcessor::queryIAudioProcessor (const Steinberg::TUID iid, void** obj)
{
    return juce::VST3ClientExtensions::queryIAudioProcessor (iid, obj);
}
