#include "update/DownloadPage.h"

#include "update/UpdateChecker.h"

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <cstdlib>
 #include <fcntl.h>
 #include <string>
 #include <sys/wait.h>
 #include <unistd.h>
 #include <vector>

extern char** environ;
#endif

#if JUCE_LINUX || JUCE_BSD
namespace
{
    /** The program's path as execve needs it: as given when it names a path, else found on PATH. */
    std::string findProgram (const std::string& program)
    {
        if (program.find ('/') != std::string::npos)
            return program;

        const char* path = std::getenv ("PATH");
        std::string directories = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";

        for (size_t start = 0; start <= directories.size();)
        {
            auto end = directories.find (':', start);

            if (end == std::string::npos)
                end = directories.size();

            const auto directory = directories.substr (start, end - start);

            if (! directory.empty())
            {
                auto candidate = directory + "/" + program;

                if (::access (candidate.c_str(), X_OK) == 0)
                    return candidate;
            }

            start = end + 1;
        }

        return {};
    }

    /**
        Starts program with the given arguments, detached from the host: the host's open files
        and sockets stay behind (only /dev/null is passed as stdin, stdout and stderr), and the
        program is the grandchild of a short-lived child that the host reaps at once, so it is
        never left as the host's zombie however long it runs. True when the program was started.
    */
    bool startDetached (const std::string& program, const std::vector<std::string>& arguments)
    {
        const auto executable = findProgram (program);

        if (executable.empty())
            return false;

        // Everything the children use is prepared here: after fork() in a process with other
        // threads only async-signal-safe calls are allowed.
        std::vector<char*> argv;
        argv.push_back (const_cast<char*> (program.c_str()));

        for (auto& argument : arguments)
            argv.push_back (const_cast<char*> (argument.c_str()));

        argv.push_back (nullptr);

        // The grandchild reports a failed exec through this pipe; a successful exec closes it.
        // Close-on-exec from the start: a program another thread starts meanwhile must not hold
        // the write end open, or the read below would wait for that program to end.
        int errorPipe[2];

        if (::pipe2 (errorPipe, O_CLOEXEC) != 0)
            return false;

        const pid_t child = ::fork();

        if (child == 0)
        {
            if (::fork() == 0)
            {
                ::setsid();

                // The pipe moves to descriptor 3 and everything from 4 up is closed.
                const int errorFd = ::fcntl (errorPipe[1], F_DUPFD, 3);
                const int devNull = ::open ("/dev/null", O_RDWR);

                if (errorFd < 0 || devNull < 0)
                    ::_exit (127);

                ::dup2 (devNull, 0);
                ::dup2 (devNull, 1);
                ::dup2 (devNull, 2);

                if (errorFd != 3)
                    ::dup2 (errorFd, 3);

                ::fcntl (3, F_SETFD, FD_CLOEXEC);
                ::closefrom (4);

                ::execve (executable.c_str(), argv.data(), environ);

                const int error = errno;
                [[maybe_unused]] const auto written = ::write (3, &error, sizeof (error));
                ::_exit (127);
            }

            ::_exit (0);
        }

        ::close (errorPipe[1]);

        bool started = false;

        if (child > 0)
        {
            int status = 0;

            while (::waitpid (child, &status, 0) < 0 && errno == EINTR) {}

            int error = 0;
            ssize_t n;

            while ((n = ::read (errorPipe[0], &error, sizeof (error))) < 0 && errno == EINTR) {}

            started = WIFEXITED (status) && WEXITSTATUS (status) == 0 && n == 0;
        }

        ::close (errorPipe[0]);
        return started;
    }
}
#endif

bool DownloadPage::openWith (const juce::String& program, const juce::String& url)
{
    if (program.isEmpty() || ! UpdateChecker::isAcceptableDownloadUrl (url))
        return false;

   #if JUCE_LINUX || JUCE_BSD
    return startDetached (program.toStdString(), { url.toStdString() });
   #else
    juce::ChildProcess opener;
    return opener.start (juce::StringArray { program, url }, 0);
   #endif
}

bool DownloadPage::openInBrowser (const juce::String& url)
{
   #if JUCE_LINUX || JUCE_BSD
    return openWith ("xdg-open", url);
   #else
    // The system's own URL handlers take the address as data, not as a command line.
    return UpdateChecker::isAcceptableDownloadUrl (url) && juce::URL (url).launchInDefaultBrowser();
   #endif
}
