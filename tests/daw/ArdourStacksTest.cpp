// The one hang the export test may start again: Ardour 7.3's own lock-order inversion between the
// session's main thread and its butler. Everything that only looks like it must not be taken for it.

#include <gtest/gtest.h>

#include "ArdourSession.h"

namespace
{
// Threads of a session process that stalled at load 20, as gdb showed them (idle threads left out).
const juce::String deadlock = R"gdb(Thread 13 (Thread 0x7ffacf3fe6c0 (LWP 9754) "JUCE Timer"):
#0  __futex_abstimed_wait_common64 (private=0, cancel=true, abstime=0x7ffacf3fd910, op=137, expected=0, futex_word=0x55d59445bb0c) at ./nptl/futex-internal.c:57
#1  0x00007ffb098a6baf in __pthread_cond_wait_common (abstime=<optimized out>, clockid=1, mutex=0x55d59445bab8, cond=0x55d59445bae0) at ./nptl/pthread_cond_wait.c:503
#2  0x00007ffaf03b8b98 in juce::WaitableEvent::wait(int) const () at /tmp/keshdravo-daw-tests-home/.vst3/KESHDRAVO.vst3/Contents/x86_64-linux/KESHDRAVO.so
#3  0x00007ffaf03a3486 in juce::Timer::TimerThread::run() () at /tmp/keshdravo-daw-tests-home/.vst3/KESHDRAVO.vst3/Contents/x86_64-linux/KESHDRAVO.so

Thread 10 (Thread 0x7ffaf27256c0 (LWP 9742) "butler"):
#0  syscall () at ../sysdeps/unix/sysv/linux/x86_64/syscall.S:38
#1  0x00007ffb09e2f99c in  () at /lib/x86_64-linux-gnu/libglib-2.0.so.0
#2  0x00007ffb0ab30850 in ARDOUR::Session::butler_transport_work(bool) () at /usr/lib/ardour7/libardour.so.3
#3  0x00007ffb0a527903 in ARDOUR::Butler::thread_work() () at /usr/lib/ardour7/libardour.so.3
#4  0x00007ffb09fc4903 in  () at /usr/lib/ardour7/libpbd.so.4
#5  0x00007ffb098a71f5 in start_thread (arg=<optimized out>) at ./nptl/pthread_create.c:442

Thread 9 (Thread 0x7ffb00188bc0 (LWP 9741) "RT-main-(nil)"):
#0  syscall () at ../sysdeps/unix/sysv/linux/x86_64/syscall.S:38
#1  0x00007ffb09fc8ada in PBD::Semaphore::wait() () at /usr/lib/ardour7/libpbd.so.4
#2  0x00007ffb0a6149e8 in ARDOUR::Graph::main_thread() () at /usr/lib/ardour7/libardour.so.3
#3  0x00007ffb006149a9 in ARDOUR::DummyAudioBackend::dummy_process_thread(void*) () at /usr/lib/ardour7/backends/libdummy_audiobackend.so

Thread 8 (Thread 0x7ffb004dcbc0 (LWP 9710) "audioengine"):
#0  0x00007ffb098ed545 in __GI___clock_nanosleep (clock_id=clock_id@entry=0, flags=flags@entry=0, req=0x7ffb004dbe90, rem=0x7ffb004dbea0) at ../sysdeps/unix/sysv/linux/clock_nanosleep.c:48
#1  0x00007ffb09e0775f in g_usleep () at /lib/x86_64-linux-gnu/libglib-2.0.so.0
#2  0x00007ffb0061ec0d in ARDOUR::DummyAudioBackend::main_process_thread() () at /usr/lib/ardour7/backends/libdummy_audiobackend.so

Thread 1 (Thread 0x7ffb046f8bc0 (LWP 9609) "luasession"):
#0  syscall () at ../sysdeps/unix/sysv/linux/x86_64/syscall.S:38
#1  0x00007ffb09e3057f in g_cond_wait () at /lib/x86_64-linux-gnu/libglib-2.0.so.0
#2  0x00007ffb0a525f4e in ARDOUR::Butler::wait_until_finished() () at /usr/lib/ardour7/libardour.so.3
#3  0x00007ffb0aac1adc in ARDOUR::Session::start_audio_export(long, bool, bool) () at /usr/lib/ardour7/libardour.so.3
#4  0x00007ffb0a5ce8ec in ARDOUR::ExportHandler::do_export() () at /usr/lib/ardour7/libardour.so.3
#5  0x00007ffb0ab35930 in ARDOUR::SimpleExport::run_export() () at /usr/lib/ardour7/libardour.so.3
#6  0x000055d5721ba978 in lua_pcallk ()
[Inferior 1 (process 9609) detached]
)gdb";

// The top three butler frames of `deadlock`, copied character for character, addresses included,
// because they serve as the search text in `withButler`. Frame #0 alone also tops threads 9 and 1,
// but followed by this #1 it occurs only in the butler's stack, so a replacement leaves the other
// threads as they were. The text ends without a line break, as the one before the butler's frame
// #3 has to stay. Anyone who pastes a new capture into `deadlock` must copy these three lines from
// it again.
const juce::String butlerWaitingForLock = R"gdb(#0  syscall () at ../sysdeps/unix/sysv/linux/x86_64/syscall.S:38
#1  0x00007ffb09e2f99c in  () at /lib/x86_64-linux-gnu/libglib-2.0.so.0
#2  0x00007ffb0ab30850 in ARDOUR::Session::butler_transport_work(bool) () at /usr/lib/ardour7/libardour.so.3)gdb";

// Gives the captured deadlock with the butler doing something else, while the main thread still
// waits in wait_until_finished under start_audio_export. The butler's header and its old frames #3
// to #5 stay below the new ones, so frame numbers can repeat: five new frames give 0 to 4, then 3
// to 5. A check run on these snapshots therefore can't rely on the numbers rising by one.
juce::String withButler (const juce::String& frames)
{
    // String::replace returns a changed copy, and the unchanged text when nothing matches. If the
    // two constants ever drift apart, the rows built here turn back into the real deadlock and
    // fail their expected false, so the mismatch shows up as a test failure.
    return deadlock.replace (butlerWaitingForLock, frames);
}

// One row of the table below. It is filled by position, so the order of the fields matters.
struct StallCase
{
    // Printed when the row fails, which is how a failure inside the loop is traced to its
    // snapshot.
    const char* what;
    juce::String snapshot;
    bool isArdourDeadlock;
};

// Covers the decision on one snapshot; the test after this one covers the decision on a whole run.
// A wrong true matters most here, since the export test answers it by starting the process again
// instead of counting a failure.
TEST (ArdourStacks, OnlyArdoursOwnExportDeadlockIsTakenForIt)
{
    // Only the first row expects true. The closest call is the plug-in lock: its frames #0 and #1
    // equal the deadlock's, and butler_transport_work is on the stack too, but two KESHDRAVO.so
    // frames lie between. Looking for the two function names, or at the top frames alone, would
    // accept it. The file-reading row likewise has a nameless system-library frame at #1, with
    // Ardour's own reading code between it and butler_transport_work. The last two rows stand for
    // output that holds no thread stacks, which has to count as no deadlock.
    const StallCase cases[] = {
        { "the deadlock as gdb showed it", deadlock, true },

        { "the butler idle: the main thread is only on its way to its answer",
          withButler (R"gdb(#0  __GI___poll (fds=0x7ffb046d2940, nfds=1, timeout=-1) at ../sysdeps/unix/sysv/linux/poll.c:29
#1  0x00007ffb09f9cef8 in CrossThreadChannel::poll_for_request() () at /usr/lib/ardour7/libpbd.so.4
#2  0x00007ffb0a527903 in ARDOUR::Butler::thread_work() () at /usr/lib/ardour7/libardour.so.3)gdb"), false },

        { "the butler reading a track's file for the export, busy rather than blocked",
          withButler (R"gdb(#0  __GI___libc_pread64 (fd=31, buf=0x7ffae4000b70, count=65536, offset=0) at ../sysdeps/unix/sysv/linux/pread64.c:25
#1  0x00007ffb07a1b2c4 in  () at /lib/x86_64-linux-gnu/libsndfile.so.1
#2  0x00007ffb0a58c1f0 in ARDOUR::SndFileSource::read_unlocked(float*, long, long) const () at /usr/lib/ardour7/libardour.so.3
#3  0x00007ffb0a55e2a1 in ARDOUR::DiskReader::refill_audio(float*, float*, long, bool) () at /usr/lib/ardour7/libardour.so.3
#4  0x00007ffb0ab30850 in ARDOUR::Session::butler_transport_work(bool) () at /usr/lib/ardour7/libardour.so.3)gdb"), false },

        { "the butler waiting for a lock inside a plug-in",
          withButler (R"gdb(#0  syscall () at ../sysdeps/unix/sysv/linux/x86_64/syscall.S:38
#1  0x00007ffb09e2f99c in  () at /lib/x86_64-linux-gnu/libglib-2.0.so.0
#2  0x00007ffaf0281c40 in juce::CriticalSection::enter() const () at /tmp/keshdravo-daw-tests-home/.vst3/KESHDRAVO.vst3/Contents/x86_64-linux/KESHDRAVO.so
#3  0x00007ffaf0301a12 in juce::JuceVST3Component::setActive(unsigned char) () at /tmp/keshdravo-daw-tests-home/.vst3/KESHDRAVO.vst3/Contents/x86_64-linux/KESHDRAVO.so
#4  0x00007ffb0ab30850 in ARDOUR::Session::butler_transport_work(bool) () at /usr/lib/ardour7/libardour.so.3)gdb"), false },

        { "the main thread waiting for the butler outside an export's start",
          deadlock.replace ("ARDOUR::Session::start_audio_export(long, bool, bool)", "ARDOUR::Session::non_realtime_stop(bool, int, bool&)gdb"), false },

        { "the export running (main thread polling its status) while the process thread is stuck in the plug-in",
          deadlock.replace (R"gdb(#2  0x00007ffb0a525f4e in ARDOUR::Butler::wait_until_finished() () at /usr/lib/ardour7/libardour.so.3
#3  0x00007ffb0aac1adc in ARDOUR::Session::start_audio_export(long, bool, bool) () at /usr/lib/ardour7/libardour.so.3
#4  0x00007ffb0a5ce8ec in ARDOUR::ExportHandler::do_export() () at /usr/lib/ardour7/libardour.so.3)gdb",
                            R"gdb(#2  0x00007ffb09e0775f in g_usleep () at /lib/x86_64-linux-gnu/libglib-2.0.so.0)gdb")
                  .replace (R"gdb(#1  0x00007ffb09fc8ada in PBD::Semaphore::wait() () at /usr/lib/ardour7/libpbd.so.4
#2  0x00007ffb0a6149e8 in ARDOUR::Graph::main_thread() () at /usr/lib/ardour7/libardour.so.3)gdb",
                            R"gdb(#1  0x00007ffaf02c8e10 in KeshdravoAudioProcessor::processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) () at /tmp/keshdravo-daw-tests-home/.vst3/KESHDRAVO.vst3/Contents/x86_64-linux/KESHDRAVO.so
#2  0x00007ffb0a6149e8 in ARDOUR::Graph::main_thread() () at /usr/lib/ardour7/libardour.so.3)gdb"), false },

        { "no stacks (gdb missing)", {}, false },
        { "gdb not allowed to attach", "ptrace: Operation not permitted.\nNo stack.\n", false },
    };

    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every row that is judged
    // wrongly.
    for (const auto& c : cases)
        EXPECT_EQ (keshdravo::daw::isArdourExportDeadlock (c.snapshot), c.isArdourDeadlock) << c.what;
}

// Uses the captured text as a known match, so what varies is the stalled flag, the number of
// snapshots and whether all of them agree.
TEST (ArdourStacks, ARunIsTakenForTheDeadlockOnlyWhenItStalledAndEverySnapshotShowsIt)
{
    // Builds a run by hand, without starting Ardour or gdb.
    const auto runWith = [] (bool stalled, juce::StringArray snapshots)
    {
        // The other fields keep their defaults, such as exit status -1 and no reports, so the
        // answers below differ only through the two values passed in.
        keshdravo::daw::LuaRun run;
        run.stalled = stalled;
        run.stackSnapshots = snapshots;
        return run;
    };

    // A lock only passed through shows in one snapshot; one snapshot alone proves nothing.
    EXPECT_TRUE (runWith (true, { deadlock, deadlock }).endedInArdourExportDeadlock());
    // The second snapshot has the butler in poll with butler_transport_work gone from its stack,
    // as if it had moved on within the second between the two. One match out of two must not be
    // enough.
    EXPECT_FALSE (runWith (true, { deadlock, withButler ("#0  __GI___poll () at ../sysdeps/unix/sysv/linux/poll.c:29") }).endedInArdourExportDeadlock());
    // Here every snapshot taken does match, so only the minimum of two can turn this one down.
    EXPECT_FALSE (runWith (true, { deadlock }).endedInArdourExportDeadlock());
    // The stacks alone would pass, so the stalled flag has to decide. The export test asks this
    // question before it looks at finished(), and a true for a run that ended by itself would
    // throw its result away and repeat it.
    EXPECT_FALSE (runWith (false, { deadlock, deadlock }).endedInArdourExportDeadlock());
}
} // namespace
