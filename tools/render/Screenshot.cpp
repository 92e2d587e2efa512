/*
 * Shows a plug-in's editor in a real window, plays audio through the plug-in and takes the picture
 * once a steady pitch is reported. All of it runs on the message thread: takeScreenshot builds the
 * window and the player, then sits in the dispatch loop, while the player's timer renders the
 * blocks that are due, polls the readout and finally captures the window and stops the loop. The
 * player's error text is the result.
 */
#include "Screenshot.h"

#include "PluginHost.h"
#include "WindowCapture.h"
#include "XErrors.h"

namespace
{
constexpr int tickMs = 10;
constexpr double minimumPlaySeconds = 2.5;   // the editor's readout has long caught up by then
constexpr double settleSeconds = 0.3;        // a few readout refreshes after the pitch was found
constexpr double giveUpSeconds = 20.0;
constexpr float voicedConfidence = 0.6f;

/** A bare top-level window holding the plug-in's editor, as a host's plug-in window does. */
class EditorWindow final : public juce::Component
{
public:
    explicit EditorWindow (juce::AudioProcessorEditor& editorToShow) : editor (editorToShow)
    {
        // An opaque component has to cover its whole area, which paint does with its black fill.
        setOpaque (true);
        addAndMakeVisible (editor);
        setSize (editor.getWidth(), editor.getHeight());
        setTopLeftPosition (0, 0);
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
    }

    // The editor belongs to takeScreenshot and outlives this window, so it is detached, not
    // deleted.
    ~EditorWindow() override { removeChildComponent (&editor); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    // Keeps the window fitted when the editor resizes itself.
    void childBoundsChanged (juce::Component*) override { setSize (editor.getWidth(), editor.getHeight()); }

private:
    juce::AudioProcessorEditor& editor;
};

/** Feeds the audio through the instance at the pace of the wall clock and decides when the
    picture may be taken; quits the message loop when it is done. */
class RealTimePlayer final : private juce::Timer
{
public:
    RealTimePlayer (juce::AudioPluginInstance& instanceToUse, const juce::AudioBuffer<float>& audioToPlay,
                    double rate, int blockSize, EditorWindow& windowToCapture, juce::File pngFile)
        : renderer (instanceToUse, blockSize), readout (instanceToUse),
          audio (audioToPlay), sampleRate (rate), block (blockSize), window (windowToCapture), png (std::move (pngFile))
    {
        started = juce::Time::getMillisecondCounterHiRes();
        startTimer (tickMs);
    }

    juce::String error;

private:
    void timerCallback() override
    {
        const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - started) * 0.001;
        // Samples that should have been played by now. At 48000 Hz, 0.1 s gives 4800, so with
        // blocks of 512 nine blocks (4608) are played and the tenth waits for 5120. A late tick
        // catches up in the loop.
        const auto due = (int64_t) (elapsed * sampleRate);

        // Loop the input if it is shorter than the wait.
        while (played + block <= due)
        {
            // Wrapping one block before the end keeps start + block inside the input. With 48000
            // samples and blocks of 512, played = 47616 wraps at 47488 to start 128. The length
            // check in takeScreenshot keeps the divisor above zero.
            const auto start = (int) (played % (audio.getNumSamples() - block));
            for (int c = 0; c < audio.getNumChannels(); ++c)
                chunk.copyFrom (c, 0, audio, c, start, block);

            renderer.renderBlock (chunk, 0, block);
            played += block;
        }

        const auto values = readout.read();
        const auto voiced = values.has_value() && values->confidence > voicedConfidence && values->detectedHz > 0.0f;

        // The settling time starts at the first voiced tick after the minimum, so the earliest
        // picture comes at about 2.8 s. An unvoiced tick starts it over.
        if (elapsed >= minimumPlaySeconds && voiced && voicedSince < 0.0)
            voicedSince = elapsed;

        if (! voiced)
            voicedSince = -1.0;

        const auto ready = voicedSince >= 0.0 && elapsed - voicedSince >= settleSeconds;

        // Without a steady pitch the picture is still taken at the time limit, and no error is
        // reported for that.
        if (ready || elapsed >= giveUpSeconds)
        {
            stopTimer();
            error = keshdravo::host::captureWindow (window, png);
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    }

    keshdravo::host::BlockRenderer renderer;
    keshdravo::host::ReadoutClient readout;
    const juce::AudioBuffer<float>& audio;
    const double sampleRate;
    const int block;
    EditorWindow& window;
    const juce::File png;
    double started = 0.0, voicedSince = -1.0;
    int64_t played = 0;
    // Declared after audio and block because members are initialised in declaration order and its
    // size comes from both.
    juce::AudioBuffer<float> chunk { audio.getNumChannels(), block };
};
} // namespace

juce::String takeScreenshot (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& audio,
                             double sampleRate, int blockSize, const juce::File& png)
{
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        return "no X server to open the editor on (set DISPLAY, or run under xvfb-run)";

    if (audio.getNumSamples() <= 2 * blockSize)
        return "the input is too short to play";

    // Installed before the editor and its window exist, so that X errors they cause do not end the
    // process.
    keshdravo::host::tolerateXErrors();
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());

    if (editor == nullptr)
        return "the plug-in has no editor";

    juce::String error;
    {
        // The scope destroys the player first and then the window, both of which hold references,
        // before the editor goes. The editor in turn must be gone before the caller releases the
        // instance.
        EditorWindow window (*editor);
        RealTimePlayer player (instance, audio, sampleRate, blockSize, window, png);
        juce::MessageManager::getInstance()->runDispatchLoop();
        error = player.error;
    }

    editor.reset();
    return error;
}
