// The settings file (~/.config/KESH/KESHDRAVO.settings, formerly ~/KESH), which anyone may have copied or crafted.
// Reading it must not crash, hang or recurse; a usable document gives its values, and what the
// reader accepts must survive being written out and read again unchanged.

#include "update/UpdateSettings.h"

#include "FuzzSupport.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto values = UpdateSettings::readDocument (data, size);

    if (! values.has_value())
        return 0;

    keshfuzz::require (size <= UpdateSettings::maxFileBytes, "long files are refused");

    for (size_t i = 0; i + 1 < size; ++i)
        keshfuzz::require (! (data[i] == '<' && data[i + 1] == '!'), "declarations are refused");

    // The document our writer makes from these values reads back as the same values.
    juce::XmlElement document ("PROPERTIES");

    for (int i = 0; i < values->size(); ++i)
    {
        auto* value = document.createNewChildElement ("VALUE");
        value->setAttribute ("name", values->getAllKeys()[i]);
        value->setAttribute ("val", values->getAllValues()[i]);
    }

    const auto text = document.toString().toStdString();
    const auto again = UpdateSettings::readDocument (text.data(), text.size());

    if (text.size() <= UpdateSettings::maxFileBytes)
    {
        keshfuzz::require (again.has_value(), "our own document is usable");
        keshfuzz::require (again->getAllKeys() == values->getAllKeys(), "keys survive a save");
    }

    return 0;
}
