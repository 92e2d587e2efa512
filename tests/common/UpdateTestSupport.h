#pragma once

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "common/MessagePump.h"

namespace keshtest
{
    /** A fresh folder under the system's temporary folder, removed again at the end. */
    struct TempFolder
    {
        TempFolder()
        {
            folder.createDirectory();
        }

        ~TempFolder()
        {
            folder.deleteRecursively();
        }

        juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("keshdravo-update-test", {}, false) };
    };

    /** Points HOME (under which the settings file lives) at a fresh folder for the life of this
        object, with XDG_CONFIG_HOME unset. */
    struct ScopedTempHome
    {
        ScopedTempHome()
        {
            if (const char* old = std::getenv ("HOME"))
                previousHome = old;

            if (const char* old = std::getenv ("XDG_CONFIG_HOME"))
                previousConfigHome = juce::String (old);

            ::setenv ("HOME", home.folder.getFullPathName().toRawUTF8(), 1);
            ::unsetenv ("XDG_CONFIG_HOME");
        }

        ~ScopedTempHome()
        {
            ::setenv ("HOME", previousHome.toRawUTF8(), 1);

            if (previousConfigHome.has_value())
                ::setenv ("XDG_CONFIG_HOME", previousConfigHome->toRawUTF8(), 1);
            else
                ::unsetenv ("XDG_CONFIG_HOME");
        }

        /** Where the file belongs with XDG_CONFIG_HOME unset: ~/.config/KESH. */
        juce::File settingsFile() const
        {
            return home.folder.getChildFile (".config/KESH/KESHDRAVO.settings");
        }

        /** Where earlier versions kept it: ~/KESH. */
        juce::File legacySettingsFile() const
        {
            return home.folder.getChildFile ("KESH/KESHDRAVO.settings");
        }

        TempFolder home;
        juce::String previousHome;
        std::optional<juce::String> previousConfigHome;
    };

    //==============================================================================
    /**
        The stand-in update service: tests/update/update_test_server.py on a free loopback port,
        answering what setAnswer() last chose and logging every request it gets.
    */
    class TestServer
    {
    public:
        /** Plain HTTP, or HTTPS with the given certificate and key. */
        explicit TestServer (const juce::File& certificate = {}, const juce::File& key = {})
        {
            juce::StringArray command { "python3", KESHDRAVO_UPDATE_TEST_SERVER,
                                        state.folder.getFullPathName() };

            if (certificate != juce::File())
                command.addArray ({ certificate.getFullPathName(), key.getFullPathName() });

            https = certificate != juce::File();

            if (process.start (command, juce::ChildProcess::wantStdOut))
            {
                // The script's first line names its port.
                juce::String firstLine;
                char c = 0;

                while (firstLine.length() < 32 && process.readProcessOutput (&c, 1) == 1 && c != '\n')
                    firstLine += c;

                port = firstLine.fromFirstOccurrenceOf ("PORT ", false, false).getIntValue();
            }
        }

        ~TestServer()
        {
            process.kill();
        }

        bool isRunning() const { return port > 0; }

        juce::String getBaseUrl() const
        {
            return juce::String (https ? "https" : "http") + "://127.0.0.1:" + juce::String (port);
        }

        /** What the server sends from the next request on (modes as in the script). */
        void setAnswer (const juce::String& body, int status = 200, const juce::String& mode = "normal")
        {
            auto* answer = new juce::DynamicObject();
            answer->setProperty ("mode", mode);
            answer->setProperty ("status", status);
            answer->setProperty ("body", body);
            state.folder.getChildFile ("answer.json").replaceWithText (juce::JSON::toString (juce::var (answer)));
        }

        /** From the next request on: a 302 to location, whose own path then gets body. */
        void setRedirect (const juce::String& location, const juce::String& body)
        {
            auto* answer = new juce::DynamicObject();
            answer->setProperty ("mode", "redirect");
            answer->setProperty ("location", location);
            answer->setProperty ("body", body);
            state.folder.getChildFile ("answer.json").replaceWithText (juce::JSON::toString (juce::var (answer)));
        }

        /** The log entries so far: requests (path, user_agent) and departures (event). */
        juce::Array<juce::var> getLog() const
        {
            juce::StringArray lines;
            state.folder.getChildFile ("requests.log").readLines (lines);
            lines.removeEmptyStrings();

            juce::Array<juce::var> entries;

            for (auto& line : lines)
                entries.add (juce::JSON::parse (line));

            return entries;
        }

        juce::Array<juce::var> getRequests() const
        {
            juce::Array<juce::var> requests;

            for (auto& entry : getLog())
                if (entry.hasProperty ("path"))
                    requests.add (entry);

            return requests;
        }

        int countEvents (const juce::String& event) const
        {
            int n = 0;

            for (auto& entry : getLog())
                if (entry["event"].toString() == event)
                    ++n;

            return n;
        }

        /** The file the server appends its log to. */
        juce::File getLogFile() const
        {
            return state.folder.getChildFile ("requests.log");
        }

        /** The whole log as text, for failure messages. */
        juce::String describeLog() const
        {
            return state.folder.getChildFile ("requests.log").loadFileAsString();
        }

        void clearLog()
        {
            state.folder.getChildFile ("requests.log").deleteFile();
        }

    private:
        TempFolder state;
        juce::ChildProcess process;
        int port = 0;
        bool https = false;
    };

    /** Fixture base for cases that talk to one plain-HTTP stand-in service shared by the suite;
        each case starts with an empty request log. */
    class WithTestServer : public testing::Test
    {
    protected:
        static void SetUpTestSuite()     { server = std::make_unique<TestServer>(); }
        static void TearDownTestSuite()  { server.reset(); }

        void SetUp() override
        {
            ASSERT_TRUE (server->isRunning());
            server->clearLog();
        }

        static inline std::unique_ptr<TestServer> server;
    };
}
