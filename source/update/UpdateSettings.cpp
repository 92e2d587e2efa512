#include "update/UpdateSettings.h"

#include <expat.h>

#include <cstdlib>
#include <cstring>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
    constexpr const char* rootTag = "PROPERTIES";
    constexpr const char* valueTag = "VALUE";

    /** Collects the VALUE elements while expat walks the document. Expat keeps its own stack,
        so depth costs us nothing but the count kept here. */
    struct DocumentReader
    {
        XML_Parser parser = nullptr;
        int depth = 0;
        bool usable = true;
        bool sawRoot = false;
        juce::StringPairArray values { false }; // keys are case-sensitive, as in the file

        void refuse()
        {
            usable = false;
            XML_StopParser (parser, XML_FALSE);
        }

        static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
        {
            auto& reader = *static_cast<DocumentReader*> (userData);

            if (++reader.depth > UpdateSettings::maxElementDepth)
                return reader.refuse();

            if (reader.depth == 1)
            {
                if (std::strcmp (name, rootTag) != 0)
                    return reader.refuse();

                reader.sawRoot = true;
            }
            else if (reader.depth == 2 && std::strcmp (name, valueTag) == 0)
            {
                juce::String key, value;

                for (auto** a = attributes; a[0] != nullptr; a += 2)
                {
                    if (std::strcmp (a[0], "name") == 0)
                        key = juce::String::fromUTF8 (a[1]);
                    else if (std::strcmp (a[0], "val") == 0)
                        value = juce::String::fromUTF8 (a[1]);
                }

                if (key.isNotEmpty())
                    reader.values.set (key, value);
            }
        }

        static void XMLCALL endElement (void* userData, const XML_Char*)
        {
            --static_cast<DocumentReader*> (userData)->depth;
        }

        static void XMLCALL startDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            static_cast<DocumentReader*> (userData)->refuse();
        }

        static void XMLCALL entityDeclaration (void* userData, const XML_Char*, int, const XML_Char*, int,
                                               const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
        {
            static_cast<DocumentReader*> (userData)->refuse();
        }
    };
}

juce::PropertiesFile::Options UpdateSettings::fileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "KESHDRAVO";
    options.filenameSuffix = "settings";
    options.folderName = "KESH";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

namespace
{
   #if JUCE_LINUX || JUCE_BSD
    /** The environment variable's value when it is an absolute path, else an empty File: an
        empty or relative one would put the file under / or the working folder. */
    juce::File absolutePathFromEnvironment (const char* name)
    {
        const char* value = std::getenv (name);
        return value != nullptr && value[0] == '/' ? juce::File (juce::CharPointer_UTF8 (value)) : juce::File();
    }

    juce::File settingsFileIn (const juce::File& folder)
    {
        const auto options = UpdateSettings::fileOptions();
        return folder.getChildFile (options.folderName).getChildFile (options.applicationName + "." + options.filenameSuffix);
    }
   #endif

    /** Writes the values as the document JUCE's PropertiesFile writes in its XML format. */
    bool writeValues (const juce::StringPairArray& values, const juce::File& file)
    {
        if (file == juce::File() || ! file.getParentDirectory().createDirectory())
            return false;

        juce::XmlElement document (rootTag);

        for (int i = 0; i < values.size(); ++i)
        {
            auto* value = document.createNewChildElement (valueTag);
            value->setAttribute ("name", values.getAllKeys()[i]);
            value->setAttribute ("val", values.getAllValues()[i]);
        }

        return document.writeTo (file, {});
    }

    std::optional<juce::StringPairArray> readValues (const juce::File& file)
    {
        if (const auto bytes = readSmallRegularFile (file, UpdateSettings::maxFileBytes))
            return UpdateSettings::readDocument (bytes->getData(), bytes->getSize());

        return std::nullopt;
    }

    /** Moves a usable legacy file's values to the new place, when nothing is there yet. Only
        values our reader accepted are written, so a damaged legacy file stays where it is. */
    void moveLegacyFile (const juce::File& file)
    {
        const auto legacy = UpdateSettings::legacyLocation();

        if (legacy == juce::File() || legacy == file || file.exists() || ! legacy.exists())
            return;

        if (const auto values = readValues (legacy))
            if (writeValues (*values, file) && legacy.deleteFile())
                legacy.getParentDirectory().deleteFile(); // only when empty: it may hold other files
    }
}

juce::File UpdateSettings::location()
{
   #if JUCE_LINUX || JUCE_BSD
    // The configuration folder as freedesktop.org's base directories name it.
    if (const auto config = absolutePathFromEnvironment ("XDG_CONFIG_HOME"); config != juce::File())
        return settingsFileIn (config);

    if (const auto home = absolutePathFromEnvironment ("HOME"); home != juce::File())
        return settingsFileIn (home.getChildFile (".config"));

    return {};
   #else
    return fileOptions().getDefaultFile();
   #endif
}

juce::File UpdateSettings::legacyLocation()
{
   #if JUCE_LINUX || JUCE_BSD
    if (const auto home = absolutePathFromEnvironment ("HOME"); home != juce::File())
        return settingsFileIn (home);
   #endif

    return {};
}

std::optional<juce::StringPairArray> UpdateSettings::readDocument (const void* data, size_t size)
{
    if (size > maxFileBytes)
        return std::nullopt;

    const auto* text = static_cast<const char*> (data);

    // Markup starting "<!" is a declaration, a comment or CDATA; in well-formed XML a '<' can
    // appear nowhere else unescaped, so the bytes alone show it.
    for (size_t i = 0; i + 1 < size; ++i)
        if (text[i] == '<' && text[i + 1] == '!')
            return std::nullopt;

    // UTF-8 whatever the document declares: the check above must see the bytes expat reads.
    DocumentReader reader;
    reader.parser = XML_ParserCreate ("UTF-8");

    if (reader.parser == nullptr)
        return std::nullopt;

    XML_SetUserData (reader.parser, &reader);
    XML_SetElementHandler (reader.parser, DocumentReader::startElement, DocumentReader::endElement);
    XML_SetStartDoctypeDeclHandler (reader.parser, DocumentReader::startDoctype);
    XML_SetEntityDeclHandler (reader.parser, DocumentReader::entityDeclaration);
    XML_SetParamEntityParsing (reader.parser, XML_PARAM_ENTITY_PARSING_NEVER);

    const bool wellFormed = XML_Parse (reader.parser, text, (int) size, XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree (reader.parser);

    if (! wellFormed || ! reader.usable || ! reader.sawRoot)
        return std::nullopt;

    return reader.values;
}

std::unique_ptr<juce::PropertiesFile> UpdateSettings::open()
{
    // Made without a file, so JUCE neither reads nor saves one; see the namespace's notes.
    auto settings = std::make_unique<juce::PropertiesFile> (juce::File(), fileOptions());
    const auto file = location();

    if (file != juce::File())
    {
        moveLegacyFile (file);
        auto values = readValues (file);

        // A legacy file that could not be moved (the new folder unwritable) still counts.
        if (! values.has_value() && ! file.exists())
            values = readValues (legacyLocation());

        if (values.has_value())
            settings->getAllProperties().addArray (*values);
    }

    return settings;
}

bool UpdateSettings::isAutoCheckOn (juce::PropertiesFile& settings)
{
    return settings.getBoolValue (autoCheckKey, true);
}

bool UpdateSettings::setAutoCheck (juce::PropertiesFile& settings, bool shouldCheckAutomatically)
{
    settings.setValue (autoCheckKey, shouldCheckAutomatically);
    return writeValues (settings.getAllProperties(), location());
}

std::optional<juce::MemoryBlock> readSmallRegularFile (const juce::File& file, size_t maxBytes)
{
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

    if (fd < 0)
        return std::nullopt;

    std::optional<juce::MemoryBlock> bytes;
    struct stat info {};

    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && (size_t) info.st_size <= maxBytes)
    {
        juce::MemoryBlock block (maxBytes + 1);
        size_t filled = 0;

        while (filled < block.getSize())
        {
            const auto n = ::read (fd, static_cast<char*> (block.getData()) + filled, block.getSize() - filled);

            if (n <= 0)
                break;

            filled += (size_t) n;
        }

        if (filled <= maxBytes)
        {
            block.setSize (filled);
            bytes = std::move (block);
        }
    }

    ::close (fd);
    return bytes;
   #else
    if (! file.existsAsFile() || file.getSize() > (juce::int64) maxBytes)
        return std::nullopt;

    juce::MemoryBlock block;
    juce::FileInputStream in (file);

    if (! in.openedOk() || in.readIntoMemoryBlock (block, (ssize_t) maxBytes + 1) > maxBytes)
        return std::nullopt;

    return block;
   #endif
}
