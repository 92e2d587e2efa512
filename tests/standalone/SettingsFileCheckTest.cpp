// The check that stands between the standalone program's settings file and JUCE's readers:
// every form of damage that breaks JUCE is refused for its own reason, and everything JUCE's
// standalone wrapper writes passes, at the limits too.

#include <gtest/gtest.h>

#include "standalone/SettingsFileCheck.h"

#include <juce_data_structures/juce_data_structures.h>

#include <string>

namespace
{
using Verdict = SettingsFileCheck::Verdict;

// Reserves the exact final size first, so the cases with 200000 repeats fill one allocation
// instead of growing step by step. Zero times gives an empty string, and a copy of s holding zero
// bytes is appended whole.
std::string repeat (const std::string& s, size_t times)
{
    std::string out;
    out.reserve (s.size() * times);

    for (size_t i = 0; i < times; ++i)
        out += s;

    return out;
}

// Little-endian UTF-16 with its byte order mark, from ASCII.
std::string utf16 (const std::string& ascii)
{
    std::string out ("\xFF\xFE");

    // The braces build a string of exactly two characters, low byte first, so '<' becomes 3C 00; a
    // plain C string would end at the zero. The cases without the mark cut the first two bytes off
    // this result. The big-endian one also puts a zero in front and drops the last one, which
    // swaps every pair: 26 bytes for the 13 characters of the empty root.
    for (auto c : ascii)
        out += std::string { c, '\0' };

    return out;
}

// Values go in as they are, with no escaping, so a case can place broken markup, comments or
// unclosed elements between the root's tags. The root counts towards the limits: it is the first
// level of depth and the first element.
std::string settingsDocument (const std::string& values)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n" + values + "</PROPERTIES>\n";
}

// Neither argument is escaped here, so the caller must write &lt; for a '<' meant as text. Such a
// value is plain text in the file and turns into markup only when the attribute is decoded and
// read again, which is how a set-up held as escaped text reaches the same limits as one held as an
// element.
std::string textValue (const std::string& name, const std::string& escapedText)
{
    return "  <VALUE name=\"" + name + "\" val=\"" + escapedText + "\"/>\n";
}

// The name is spelled exactly as the check looks for it; the same bad text under "FilterState"
// passes. The text is varied so that one rule at a time fails: 4294967297 is 2^32 + 1, which cut
// to 32 bits would read as 1, and "AB" is the right number of characters for 1 byte, so only a
// test of the full number refuses it.
std::string state (const std::string& text)
{
    return settingsDocument (textValue ("filterState", text));
}

// Elements nested `levels` deep, closed again.
std::string nested (const std::string& open, const std::string& close, size_t levels)
{
    // All the openings come first and then all the closings, which matches up because every level
    // has the same name. Zero levels give an empty string. The cases left unclosed on purpose call
    // repeat alone.
    return repeat (open, levels) + repeat (close, levels);
}

// The audio device set-up as the wrapper stores it: an element of its own inside the VALUE.
const std::string deviceSetup =
    "  <VALUE name=\"audioSetup\">\n"
    "    <DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"default\" audioInputDeviceName=\"default\""
    " audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"512\">\n"
    "      <MIDIINPUT name=\"Midi Through Port-0\"/>\n"
    "    </DEVICESETUP>\n"
    "  </VALUE>\n";

// The bytes are a std::string because several cases hold zero bytes. Those written as literals
// need their length given, 12 and 16 for the binary and compressed forms, or they would end at the
// first zero.
struct Case
{
    // Printed when the verdict differs; all cases run in one test, so this is the only thing that
    // tells which one failed.
    const char* what;
    std::string bytes;
    Verdict expected;
};

std::vector<Case> cases()
{
    // N bytes take N x 8 / 6 characters, rounded up, hence (N x 8 + 5) / 6: 1 byte gives 13 / 6 =
    // 2, 2 bytes 21 / 6 = 3, 3 bytes 29 / 6 = 4. The state one byte too large carries the right
    // number of characters for its length, so it can fail only for its size.
    const auto maxState = SettingsFileCheck::maxStateBytes;
    // The root and the VALUE take two levels, so depth - 2 nested elements reach the limit exactly
    // and depth - 1 pass it by one. The same sum holds for escaped set-ups, whose elements count
    // from below their VALUE.
    const auto depth = (size_t) SettingsFileCheck::maxElementDepth;
    // With the root, count - 1 empty VALUEs make exactly the limit. In the escaped case, count - 3
    // VALUEs, the root and the one holding the text make count - 1, and the two elements inside
    // the text bring it to count + 1: it fails only if those are counted.
    const auto count = (size_t) SettingsFileCheck::maxElementCount;
    // White space after the root is allowed in XML, so padding this with spaces reaches an exact
    // file size without changing what it means.
    const auto emptyRoot = std::string ("<PROPERTIES/>");

    // Where a case is damaged in two ways, the expected verdict also fixes which is found first:
    // the 200000 nested elements are never closed, yet must be refused as too deep, so the depth
    // has to be judged on the way down and not after the whole text is read.
    return {
        // What the wrapper writes, and the limits.
        { "the wrapper's own file", settingsDocument (textValue ("windowX", "412") + textValue ("windowY", "180") + deviceSetup
                                                      + textValue ("shouldMuteInput", "1") + textValue ("filterState", "3.AAAA")), Verdict::sound },
        { "no values", emptyRoot, Verdict::sound },
        { "UTF-8 byte order mark", "\xEF\xBB\xBF" + emptyRoot, Verdict::sound },
        { "exactly the largest file", emptyRoot + std::string (SettingsFileCheck::maxFileBytes - emptyRoot.size(), ' '), Verdict::sound },
        { "one byte too large", emptyRoot + std::string (SettingsFileCheck::maxFileBytes - emptyRoot.size() + 1, ' '), Verdict::tooLarge },
        { "nested as deep as allowed", settingsDocument ("<VALUE name=\"deep\">" + nested ("<a>", "</a>", depth - 2) + "</VALUE>"), Verdict::sound },
        { "one level deeper", settingsDocument ("<VALUE name=\"deep\">" + nested ("<a>", "</a>", depth - 1) + "</VALUE>"), Verdict::tooDeep },
        { "200000 nested elements", settingsDocument ("<VALUE name=\"deep\">" + repeat ("<a>", 200000)), Verdict::tooDeep },
        { "as many elements as allowed", settingsDocument (repeat ("<VALUE/>", count - 1)), Verdict::sound },
        { "one element more", settingsDocument (repeat ("<VALUE/>", count)), Verdict::tooManyElements },
        { "elements inside a value count too", settingsDocument (repeat ("<VALUE/>", count - 3) + textValue ("other", "&lt;a&gt;&lt;b/&gt;&lt;/a&gt;")), Verdict::tooManyElements },

        // Not the XML form, or not ours.
        { "empty file", "", Verdict::notWellFormed },
        { "binary form", std::string ("PROP\1\0\0\0k\0v\0", 12), Verdict::notWellFormed },
        { "compressed form", std::string ("CPRP\x78\xda\x63\x60\x60\x60\0\0\0\x04\0\x01", 16), Verdict::notWellFormed },
        { "UTF-16", utf16 (emptyRoot), Verdict::notWellFormed },
        { "UTF-16 without its byte order mark", utf16 (emptyRoot).substr (2), Verdict::notWellFormed },
        { "big-endian UTF-16 without its byte order mark", '\0' + utf16 (emptyRoot).substr (2, 2 * emptyRoot.size() - 1), Verdict::notWellFormed },
        { "cut short", settingsDocument (deviceSetup).substr (0, 120), Verdict::notWellFormed },
        { "zero byte", settingsDocument (textValue ("a", "b")).insert (60, 1, '\0'), Verdict::notWellFormed },
        { "another root", "<DEVICESETUP/>", Verdict::wrongRoot },
        { "root named in other case", "<properties/>", Verdict::sound },
        { "name beyond ASCII", settingsDocument ("<VALUE name=\"a\"><\xC3\xA9/></VALUE>"), Verdict::nonAsciiName },
        { "attribute name beyond ASCII", settingsDocument ("<VALUE name=\"a\"><a \xC4\x9A=\"1\"/></VALUE>"), Verdict::nonAsciiName },
        // JUCE reads VALUE in any case: the state inside is judged all the same.
        { "value named in other case", settingsDocument ("<VAlUE name=\"filterState\" val=\"-1.AAAA\"/>"), Verdict::badFilterState },
        { "doctype", "<!DOCTYPE PROPERTIES [<!ENTITY a \"b\">]>" + emptyRoot, Verdict::declaration },
        { "comment", settingsDocument ("<!-- x -->"), Verdict::declaration },
        { "CDATA", settingsDocument ("<VALUE name=\"a\"><![CDATA[x]]></VALUE>"), Verdict::declaration },
        { "processing instruction", settingsDocument ("<?x?>a"), Verdict::declaration },

        // What JUCE takes as a value.
        { "text inside a VALUE", settingsDocument ("<VALUE name=\"filterState\">-1.AAAA</VALUE>"), Verdict::unexpectedValueContent },
        { "two elements inside a VALUE", settingsDocument ("<VALUE name=\"audioSetup\"><a/><b/></VALUE>"), Verdict::unexpectedValueContent },
        // JUCE's one-line writer, which reads every value held as an element, crashes on these.
        { "text before an element further down", settingsDocument ("<VALUE name=\"audioSetup\"><a>x<b><c/></b></a></VALUE>"), Verdict::textContent },
        { "text before an element in an escaped set-up", settingsDocument (textValue ("audioSetup", "&lt;a&gt;x&lt;b&gt;&lt;c/&gt;&lt;/b&gt;&lt;/a&gt;")), Verdict::textContent },
        { "white space around elements is no text", settingsDocument ("<VALUE name=\"audioSetup\">\n <a>\n  <b>\t<c/>\r\n</b></a> </VALUE>"), Verdict::sound },
        { "set-up as escaped text", settingsDocument (textValue ("audioSetup", "&lt;DEVICESETUP deviceType=&quot;ALSA&quot;/&gt;")), Verdict::sound },
        { "escaped set-up as deep as allowed", settingsDocument (textValue ("audioSetup", nested ("&lt;a&gt;", "&lt;/a&gt;", depth - 2))), Verdict::sound },
        { "escaped set-up one level deeper", settingsDocument (textValue ("audioSetup", nested ("&lt;a&gt;", "&lt;/a&gt;", depth - 1))), Verdict::tooDeep },
        { "escaped set-up 100000 deep, unclosed", settingsDocument (textValue ("audioSetup", repeat ("&lt;a&gt;", 100000))), Verdict::tooDeep },
        { "escaped set-up cut short", settingsDocument (textValue ("audioSetup", "&lt;DEVICESETUP")), Verdict::badValueMarkup },
        { "escaped markup after white space", settingsDocument (textValue ("other", " &lt;a&gt;")), Verdict::badValueMarkup },
        { "escaped doctype", settingsDocument (textValue ("audioSetup", "&lt;!DOCTYPE a&gt;&lt;a/&gt;")), Verdict::declaration },
        { "escaped processing instruction", settingsDocument (textValue ("audioSetup", "&lt;a&gt;&lt;?x?&gt;&lt;/a&gt;")), Verdict::declaration },
        { "a value without a name is ignored, as JUCE does", settingsDocument ("<VALUE val=\"&lt;a&gt;\"/>"), Verdict::sound },
        { "a path holding '<' is text to JUCE", settingsDocument (textValue ("lastStateFile", "/home/me/a&lt;b&lt;c.state")), Verdict::sound },

        // The saved plug-in state: N, a dot, then the characters of N bytes.
        { "state of 0 bytes", state ("0."), Verdict::sound },
        { "state of 1 byte", state ("1.AB"), Verdict::sound },
        { "state of 2 bytes", state ("2.A.+"), Verdict::sound },
        { "state of 3 bytes", state ("3.zz09"), Verdict::sound },
        { "largest state", state (std::to_string (maxState) + "." + std::string ((maxState * 8 + 5) / 6, 'A')), Verdict::sound },
        { "state one byte too large", state (std::to_string (maxState + 1) + "." + std::string (((maxState + 1) * 8 + 5) / 6, 'A')), Verdict::badFilterState },
        { "negative length", state ("-1.AAAA"), Verdict::badFilterState },
        { "length past 32 bits", state ("4294967297.AB"), Verdict::badFilterState },
        { "length of 20 digits", state ("99999999999999999999.AB"), Verdict::badFilterState },
        { "too few characters", state ("3.AAA"), Verdict::badFilterState },
        { "too many characters", state ("3.AAAAA"), Verdict::badFilterState },
        { "leading zero", state ("03.AAAA"), Verdict::badFilterState },
        { "plus sign", state ("+3.AAAA"), Verdict::badFilterState },
        { "leading space", state (" 3.AAAA"), Verdict::badFilterState },
        { "character outside the alphabet", state ("3.AA=A"), Verdict::badFilterState },
        { "no length", state (".AAAA"), Verdict::badFilterState },
        { "no dot", state ("3"), Verdict::badFilterState },
        { "empty", state (""), Verdict::badFilterState },
        { "state as an element", settingsDocument ("<VALUE name=\"filterState\"><a/></VALUE>"), Verdict::badFilterState },
        { "state as an element beside its text", settingsDocument ("<VALUE name=\"filterState\" val=\"3.AAAA\"><a/></VALUE>"), Verdict::badFilterState },
        { "state without its text", settingsDocument ("<VALUE name=\"filterState\"/>"), Verdict::badFilterState },
        { "another key's bad state is no state", settingsDocument (textValue ("FilterState", "-1.AAAA")), Verdict::sound },
    };
}
} // namespace

TEST (SettingsFileCheck, JudgesEachFormOfDamageForItsOwnReason)
{
    // EXPECT rather than ASSERT, so one wrong verdict does not hide the cases after it. Size and
    // data are passed together because the bytes may hold zeros.
    for (const auto& c : cases())
        EXPECT_EQ (SettingsFileCheck::check (c.bytes.data(), c.bytes.size()), c.expected) << c.what;
}

// Files written by JUCE's own PropertiesFile, as the standalone wrapper fills it: states of
// every length up to a few blocks (each remainder of the length by three), the device set-up as
// an element, and the window's position.
TEST (SettingsFileCheck, PassesWhatJuceWrites)
{
    const juce::TemporaryFile temporary (".settings");
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1; // saved below, with no timer and no message loop
    // A fixed seed: the same states on every run, so a failure at some length comes back.
    juce::Random random (42);

    // Starts at 0, where the encoded state is a length and a dot with no characters after it.
    for (size_t stateBytes = 0; stateBytes < 70; ++stateBytes)
    {
        // The same file serves every round, so from the second on this object first loads what the
        // round before saved. Each key is then set again, and the file keeps four values.
        juce::PropertiesFile settings (temporary.getFile(), options);
        juce::MemoryBlock block (stateBytes);

        for (size_t i = 0; i < stateBytes; ++i)
            block[i] = (char) random.nextInt (256);

        juce::XmlElement setup ("DEVICESETUP");
        setup.setAttribute ("deviceType", "ALSA");
        // The name holds characters that XML must escape in an attribute, so the check meets the
        // writer's own entities inside the element.
        setup.createNewChildElement ("MIDIINPUT")->setAttribute ("name", "Through <1> & \"2\"");

        settings.setValue ("audioSetup", &setup);
        settings.setValue ("filterState", block.toBase64Encoding());
        settings.setValue ("windowX", -12);
        // A '<' in a value that is no XML: JUCE keeps it as text in the attribute, and the check
        // must not take it for damaged markup.
        settings.setValue ("lastStateFile", "/tmp/a<b.state");
        ASSERT_TRUE (settings.save());

        // Reads the raw bytes back, since the check judges the file as it lies on disk, before any
        // JUCE reader has seen it.
        juce::MemoryBlock written;
        ASSERT_TRUE (temporary.getFile().loadFileAsData (written));
        EXPECT_EQ (SettingsFileCheck::check (written.getData(), written.getSize()), Verdict::sound)
            << stateBytes << " bytes of state:\n" << written.toString();
    }
}
