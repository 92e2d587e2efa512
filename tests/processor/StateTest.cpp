/*
 * Checks the processor's saved state: its exact bytes, what a restore accepts, refuses or
 * corrects, and how long it may take. The helpers build a block as an eight-byte header, XML text
 * and a closing zero, pass it to setStateInformation, then read back parameter values, change
 * notifications and a second save. Most tests compare these with a snapshot taken before the
 * restore, so the order of snapshot, listener and restore matters. The later tests feed in
 * randomly damaged blocks and documents sized right at the limits in StateLimits.
 */
#include "processor/PluginProcessor.h"
#include "processor/StateBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// The order a fresh instance writes its parameters in: ascending by the IDs' characters.
const char* const idsInSavedOrder[] {
    "cust0", "cust1", "cust10", "cust11", "cust2", "cust3", "cust4", "cust5", "cust6", "cust7", "cust8", "cust9",
    "detune", "drive", "envmod", "glide", "key", "match", "mix", "output", "reso", "scale", "sub", "synth",
    "tone", "tune", "verb",
};

// Copies the state into a plain vector so that two saves can be compared byte for byte with ==.
Bytes save (KeshdravoAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto* data = static_cast<const uint8_t*> (block.getData());
    return Bytes (data, data + block.getSize());
}

// An empty vector may hand over a null pointer along with size 0, which is what the "empty" case
// below exercises.
void restore (KeshdravoAudioProcessor& processor, const Bytes& bytes)
{
    processor.setStateInformation (bytes.data(), (int) bytes.size());
}

/** A block in the saved format around the given text: magic, length, text, zero byte. */
Bytes makeBlock (const std::string& text, int64_t lengthField = -1, bool closingZero = true)
{
    // A negative lengthField means the true text length. The parameter is 64 bits wide so that
    // 0xFFFFFFFF can be passed as a literal field value without being taken for that marker. The
    // bytes go out lowest first: a length of 300 becomes 2C 01 00 00.
    const auto length = (uint32_t) (lengthField < 0 ? (int64_t) text.size() : lengthField);
    Bytes bytes { 0x56, 0x43, 0x32, 0x21,
                  (uint8_t) length, (uint8_t) (length >> 8), (uint8_t) (length >> 16), (uint8_t) (length >> 24) };
    bytes.insert (bytes.end(), text.begin(), text.end());
    // The closing zero is not included in the length field.
    if (closingZero)
        bytes.push_back (0);
    return bytes;
}

// Uses the same declaration, single space and root that a fresh save produces, with no line
// breaks.
std::string document (const std::string& children, const std::string& root = "KESHDRAVO")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + ">" + children + "</" + root + ">";
}

// The value goes in without escaping, so a caller can plant an entity reference such as &a; or
// other odd text in it.
std::string param (const std::string& id, const std::string& value, const std::string& element = "PARAM")
{
    return "<" + element + " id=\"" + id + "\" value=\"" + value + "\"/>";
}

// Drops the eight header bytes and the closing zero. The block must hold at least nine bytes, or
// the iterators would cross.
std::string textOf (const Bytes& block)
{
    return std::string (block.begin() + 8, block.end() - 1);
}

// Reads the value in the parameter's own units, not the 0 to 1 position.
float raw (KeshdravoAudioProcessor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

// Takes the value in the parameter's own units. The ID must belong to an existing parameter.
void setRaw (KeshdravoAudioProcessor& processor, const char* id, float value)
{
    auto* p = processor.apvts.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

/** Counts every change notification any parameter sends. */
struct NotificationCounter : juce::AudioProcessorParameter::Listener
{
    // Attaches to the parameters at once, so notifications count from construction on. Tests
    // create it after their own setup to keep that setup out of the count.
    explicit NotificationCounter (KeshdravoAudioProcessor& p) : processor (p)
    {
        for (auto* param : processor.getParameters())
            param->addListener (this);
    }

    // Needs the processor to be still alive. The tests declare the counter after the processor,
    // and locals are destroyed in reverse order.
    ~NotificationCounter() override
    {
        for (auto* param : processor.getParameters())
            param->removeListener (this);
    }

    void parameterValueChanged (int, float) override { ++count; }
    // The listener interface requires this override. Gestures are not value changes, so they are
    // left out of the count.
    void parameterGestureChanged (int, bool) override {}

    KeshdravoAudioProcessor& processor;
    int count = 0;
};

/** Puts a processor into a recognisable non-default state. */
void setNonDefaults (KeshdravoAudioProcessor& processor)
{
    // Each of these eleven values differs from its parameter's default, and a later test expects
    // exactly eleven notifications when they are restored into a fresh instance. Adding or
    // removing a line here changes that number.
    setRaw (processor, "key", 4.0f);
    setRaw (processor, "scale", 8.0f);
    setRaw (processor, "cust1", 1.0f);
    setRaw (processor, "cust3", 0.0f);
    setRaw (processor, "glide", 107.3f);
    setRaw (processor, "tone", 1371.0f);
    setRaw (processor, "reso", 4.44f);
    setRaw (processor, "mix", 0.123f);
    setRaw (processor, "output", -7.5f);
    setRaw (processor, "match", 0.0f);
    setRaw (processor, "tune", 1.0f);
}

// The fixed ID order makes two results comparable with ==, float for float.
std::vector<float> allRawValues (KeshdravoAudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* id : idsInSavedOrder)
        values.push_back (raw (processor, id));
    return values;
}
} // namespace

TEST (State, FreshBlockIsTheEnvelopeAroundOneLineOfXml)
{
    KeshdravoAudioProcessor processor;
    const auto block = save (processor);

    // The envelope takes nine bytes, so anything larger has some text. It is an ASSERT because the
    // indexing and textOf below depend on it.
    ASSERT_GT (block.size(), 9u);
    EXPECT_EQ (block[0], 0x56);
    EXPECT_EQ (block[1], 0x43);
    EXPECT_EQ (block[2], 0x32);
    EXPECT_EQ (block[3], 0x21);
    // The top byte is cast before the shift because a uint8_t is promoted to a signed int, where
    // shifting a set high bit by 24 would reach the sign bit.
    const uint32_t length = block[4] | (block[5] << 8) | (block[6] << 16) | ((uint32_t) block[7] << 24);
    EXPECT_EQ (length, block.size() - 9);
    EXPECT_EQ (block.back(), 0);

    const auto text = textOf (block);
    EXPECT_EQ (text.find ('\0'), std::string::npos);
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    EXPECT_EQ (text.find ('\r'), std::string::npos);

    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <KESHDRAVO>";
    const std::string tail = "</KESHDRAVO>";
    ASSERT_EQ (text.compare (0, head.size(), head), 0) << text;
    // Guards the substr below: without it, a text shorter than both ends together would make the
    // length wrap around.
    ASSERT_GE (text.size(), head.size() + tail.size());
    ASSERT_EQ (text.compare (text.size() - tail.size(), tail.size(), tail), 0) << text;

    // Between them, nothing but the 27 PARAM elements in ascending ID order.
    const auto body = text.substr (head.size(), text.size() - head.size() - tail.size());
    const std::regex element ("<PARAM id=\"([a-z0-9]+)\" value=\"([-0-9.e]+)\"/>");
    std::vector<std::string> ids;
    std::string rebuilt;

    for (std::sregex_iterator it (body.begin(), body.end(), element), end; it != end; ++it)
    {
        const auto id = (*it)[1].str();
        const auto value = (*it)[2].str();
        ids.push_back (id);
        // The regex iterator silently skips whatever does not match. Joining the matches and
        // comparing them with the body exposes any stray character between elements.
        rebuilt += it->str();

        // Every value reads back as exactly the parameter's float.
        EXPECT_EQ ((float) std::stod (value), raw (processor, id.c_str())) << id << "=" << value;
    }

    EXPECT_EQ (rebuilt, body);
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ (ids.size(), std::size (idsInSavedOrder));
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ (ids[i], idsInSavedOrder[i]);

    // Whole numbers carry one decimal.
    for (const auto* wholeNumber : { "<PARAM id=\"cust0\" value=\"1.0\"/>", "<PARAM id=\"cust1\" value=\"0.0\"/>",
                                     "<PARAM id=\"glide\" value=\"60.0\"/>", "<PARAM id=\"key\" value=\"9.0\"/>",
                                     "<PARAM id=\"tone\" value=\"2500.0\"/>", "<PARAM id=\"output\" value=\"0.0\"/>",
                                     "<PARAM id=\"detune\" value=\"12.0\"/>", "<PARAM id=\"mix\" value=\"1.0\"/>",
                                     "<PARAM id=\"scale\" value=\"0.0\"/>", "<PARAM id=\"reso\" value=\"3.0\"/>" })
        EXPECT_NE (body.find (wholeNumber), std::string::npos) << wholeNumber;
}

TEST (State, SavingAndRestoringChangesNothingAndNotifiesNobody)
{
    KeshdravoAudioProcessor processor;
    setNonDefaults (processor);
    const auto values = allRawValues (processor);
    const auto block = save (processor);

    // Created after setNonDefaults, so only notifications sent by the restore are counted.
    NotificationCounter counter (processor);
    restore (processor, block);

    EXPECT_EQ (counter.count, 0);
    EXPECT_EQ (allRawValues (processor), values);
    EXPECT_EQ (save (processor), block);
}

TEST (State, RestoringIntoAnotherInstanceCopiesEverySettingThroughTheNotifyingPath)
{
    KeshdravoAudioProcessor source;
    setNonDefaults (source);
    const auto block = save (source);

    KeshdravoAudioProcessor target;
    NotificationCounter counter (target);
    restore (target, block);

    EXPECT_EQ (allRawValues (target), allRawValues (source));
    EXPECT_EQ (counter.count, 11); // one per parameter setNonDefaults changed
    // Byte equality also covers the order of the elements and the way numbers are written, which
    // comparing values alone would miss.
    EXPECT_EQ (save (target), block);
}

TEST (State, UnusableBlocksAreIgnored)
{
    KeshdravoAudioProcessor reference;
    const auto goodBlock = save (reference);
    const auto otherRootText = document (param ("mix", "0.2"), "OTHERPLUGIN");

    auto wrongMagic = makeBlock (document (param ("mix", "0.2")));
    // Only the fourth byte changes, from 0x21 to 0x22. The rest of the block stays valid, so the
    // magic number is the sole reason to refuse it.
    wrongMagic[3] = 0x22;
    const auto fullText = document (param ("mix", "0.2") + param ("key", "3"));
    auto cutShort = makeBlock (fullText);
    // Eight header bytes plus the position of the opening quote plus two keeps the quote and the
    // digit 3 but loses the closing quote.
    cutShort.resize (8 + fullText.find ("\"3\"") + 2); // inside the last value, length field unchanged

    // Rows that contain a mix value use 0.2 or 0.3, not the 0.123 set beforehand, so a partly
    // applied document would show. Read as signed 32-bit numbers, 0xFFFFFFFF is -1 and 0x80000000
    // is the lowest value. A length of 40 keeps the 38-character declaration, the space and the
    // root's first '<'.
    const struct { const char* what; Bytes block; } cases[] {
        { "empty", {} },
        { "truncated header", Bytes (goodBlock.begin(), goodBlock.begin() + 6) },
        { "header only", Bytes (goodBlock.begin(), goodBlock.begin() + 8) },
        { "wrong magic", wrongMagic },
        { "length 0", makeBlock (document (param ("mix", "0.2")), 0) },
        { "negative length", makeBlock (document (param ("mix", "0.2")), 0xFFFFFFFF) },
        { "smallest negative length", makeBlock (document (param ("mix", "0.2")), 0x80000000) },
        { "not XML", makeBlock ("mix=0.2, tone=300") },
        { "unfinished XML", makeBlock ("<KESHDRAVO><PARAM id=\"mix\" value=\"0.2\"/>") },
        { "document cut short", cutShort },
        { "length cutting the document", makeBlock (document (param ("mix", "0.2")), 40) },
        { "another root", makeBlock (otherRootText) },
        { "text of the right block without the envelope", Bytes (goodBlock.begin() + 8, goodBlock.end()) },
        { "malformed UTF-8", makeBlock (document ("<PARAM id=\"mix\" value=\"0.2\" note=\"\xF1\xF2\"/>")) },
        { "lone lead byte at the end", makeBlock ("<KESHDRAVO><PARAM id=\"mix\" value=\"0.2\" n=\"\xF1", -1, false) },
        // 101 bytes whose entity refers to itself: JUCE's reader expanded it until the stack ran out.
        { "self-referencing entity", makeBlock ("<!DOCTYPE KESHDRAVO [<!ENTITY a \"&xa;\">]><KESHDRAVO>" + param ("mix", "&a;") + "</KESHDRAVO>") },
        // A harmless entity used to be expanded and restored mix = 0.3; no declaration is ours.
        { "entity declared in a DOCTYPE", makeBlock ("<?xml version=\"1.0\"?><!DOCTYPE KESHDRAVO [<!ENTITY b \"0.3\">]><KESHDRAVO>" + param ("mix", "&b;") + "</KESHDRAVO>") },
        { "external DOCTYPE", makeBlock ("<?xml version=\"1.0\"?><!DOCTYPE KESHDRAVO SYSTEM \"/etc/hostname\"><KESHDRAVO>" + param ("mix", "0.3") + "</KESHDRAVO>") },
        { "comment", makeBlock (document ("<!-- preset -->" + param ("mix", "0.3"))) },
        { "CDATA section", makeBlock (document (param ("mix", "0.3") + "<EXTRA><![CDATA[x]]></EXTRA>")) },
        // A processing instruction followed by text sent JUCE's reader into an endless loop.
        { "processing instruction before text", makeBlock (document ("<?x?>a" + param ("mix", "0.3"))) },
        { "processing instruction between values", makeBlock (document (param ("mix", "0.3") + "<?x?>")) },
        { "second XML declaration", makeBlock (document (param ("mix", "0.3")) + "<?xml version=\"1.0\"?>") },
        { "unclosed XML declaration", makeBlock ("<?xml version=\"1.0\"<KESHDRAVO>" + param ("mix", "0.3") + "</KESHDRAVO>") },
    };

    for (const auto& c : cases)
    {
        // A new processor for each case, so one block's effect cannot hide or cause another's.
        KeshdravoAudioProcessor processor;
        setNonDefaults (processor);
        const auto values = allRawValues (processor);
        const auto before = save (processor);
        NotificationCounter counter (processor);

        restore (processor, c.block);

        EXPECT_EQ (allRawValues (processor), values) << c.what;
        // Catches a parameter that was changed and then put back, which the comparison of values
        // would miss.
        EXPECT_EQ (counter.count, 0) << c.what;
        // Catches content taken into the stored tree without touching any parameter.
        EXPECT_EQ (save (processor), before) << c.what;
    }
}

TEST (State, AcceptedVariationsOfTheEnvelope)
{
    const auto text = document (param ("mix", "0.2") + param ("key", "3"));
    // The length field may promise more than the block holds, up to 0x7FFFFFFF, and the bytes
    // present are then used. The values 0.2 and 3 differ from the defaults 1.0 and 9.0, so a pass
    // means the document was really read.
    const struct { const char* what; Bytes block; } cases[] {
        { "exact", makeBlock (text) },
        { "without the closing zero", makeBlock (text, -1, false) },
        { "length field larger than the block", makeBlock (text, (int64_t) text.size() + 1000, false) },
        { "length field up to the largest positive value", makeBlock (text, 0x7FFFFFFF) },
        { "root in other letter case", makeBlock (document (param ("mix", "0.2") + param ("key", "3"), "keshDravo")) },
        { "no XML declaration", makeBlock ("<KESHDRAVO>" + param ("mix", "0.2") + param ("key", "3") + "</KESHDRAVO>") },
        { "indented over several lines", makeBlock ("<KESHDRAVO>\n  " + param ("key", "3") + "\n  " + param ("mix", "0.2") + "\n</KESHDRAVO>\n") },
        { "trailing bytes after the document", makeBlock (text + "   ", (int64_t) text.size() + 3) },
    };

    for (const auto& c : cases)
    {
        KeshdravoAudioProcessor processor;
        restore (processor, c.block);
        EXPECT_FLOAT_EQ (raw (processor, "mix"), 0.2f) << c.what;
        EXPECT_EQ (raw (processor, "key"), 3.0f) << c.what;
        EXPECT_EQ (raw (processor, "glide"), 60.0f) << c.what; // absent from the document: unchanged
    }
}

TEST (State, RootWithoutChildrenKeepsTheCurrentValues)
{
    KeshdravoAudioProcessor processor;
    setNonDefaults (processor);
    const auto values = allRawValues (processor);

    // Unlike the refused blocks, this one is a valid document. It just mentions no parameter, and
    // an absent parameter keeps its value.
    restore (processor, makeBlock (document ("")));
    EXPECT_EQ (allRawValues (processor), values);

    // Every parameter is back in the tree, so the next save is complete again.
    const auto text = textOf (save (processor));
    for (auto* id : idsInSavedOrder)
        EXPECT_NE (text.find ("<PARAM id=\"" + std::string (id) + "\""), std::string::npos) << id;
}

TEST (State, RestoredValuesAreClampedAndSnapped)
{
    // Text without a number reads as 0 and is then clamped, so "no number" gives 200 for tone, its
    // lowest value, and the empty string gives 0.5 for reso. Values also snap to the parameter's
    // step: 12.34 becomes 12.3 for detune and 60.04 becomes 60.0 for glide. The last field has a
    // default, so rows name an element only when it is not PARAM.
    const struct { const char* id; const char* value; float restored; const char* element = "PARAM"; } cases[] {
        { "output", "25", 12.0f }, { "output", "-1e30", -24.0f }, { "mix", "0.5004", 0.5f },
        { "mix", "-0.2", 0.0f }, { "glide", "60.04", 60.0f }, { "tone", "1e9", 12000.0f },
        { "tone", "no number", 200.0f }, { "reso", "", 0.5f }, { "key", "15", 11.0f }, { "key", "-3", 0.0f },
        { "scale", "4.4", 4.0f }, { "cust1", "0.7", 1.0f }, { "cust0", "0.2", 0.0f }, { "tune", "7", 1.0f },
        { "detune", "12.34", 12.3f }, { "synth", " 0.25 ", 0.25f },
        // NaN would slip through every clamp; it counts as text without a number.
        { "mix", "nan", 0.0f }, { "output", "NaN", 0.0f }, { "key", "-nan", 0.0f }, { "cust3", "nan", 0.0f },
        { "mix", "inf", 1.0f }, { "output", "-inf", -24.0f },
        // Exponents beyond an int's digits (JUCE's number reader would overflow on them).
        { "tone", "1e99999999999", 12000.0f }, { "glide", "5e-00000000099999999999", 0.0f },
        // JUCE takes a value from any child carrying an id, whatever the element is called.
        { "mix", "nan", 0.0f, "EXTRA" }, { "tone", "1e99999999999", 12000.0f, "PRESET" },
    };

    for (const auto& c : cases)
    {
        KeshdravoAudioProcessor processor;
        restore (processor, makeBlock (document (param (c.id, c.value, c.element))));
        // The tolerant comparison is used because decimals such as 12.3 have no exact float form.
        EXPECT_FLOAT_EQ (raw (processor, c.id), c.restored) << c.element << " " << c.id << "=\"" << c.value << "\"";
    }
}

TEST (State, DocumentDetails)
{
    // A PARAM without "value" means the default; unknown IDs and other elements are ignored,
    // kept in the tree and written out again.
    KeshdravoAudioProcessor processor;
    // Moves mix to 0.123 first, so reading 1.0 afterwards shows that the default was applied and
    // not that the old value stayed.
    setNonDefaults (processor);

    restore (processor, makeBlock (document ("<PARAM id=\"mix\"/>" + param ("nosuch", "3") + "<EXTRA note=\"kept\"/>"
                                              + param ("tone", "300") + param ("tone", "400"))));

    EXPECT_EQ (raw (processor, "mix"), 1.0f);
    EXPECT_EQ (raw (processor, "tone"), 400.0f); // the later duplicate wins
    EXPECT_EQ (raw (processor, "key"), 4.0f);    // absent: unchanged

    const auto text = textOf (save (processor));
    EXPECT_NE (text.find ("<PARAM id=\"nosuch\" value=\"3\"/>"), std::string::npos) << text;
    EXPECT_NE (text.find ("<EXTRA note=\"kept\"/>"), std::string::npos) << text;
}

TEST (State, RestoredOrderComesFirstThenTheMissingParametersInAscendingOrder)
{
    KeshdravoAudioProcessor processor;
    // The three are deliberately out of alphabetical order, so a save that simply sorted
    // everything would fail.
    restore (processor, makeBlock (document (param ("verb", "0.5") + param ("key", "2") + param ("cust5", "0"))));

    const auto text = textOf (save (processor));
    std::vector<std::string> ids;
    const std::regex idAttribute ("<PARAM id=\"([a-z0-9]+)\"");
    for (std::sregex_iterator it (text.begin(), text.end(), idAttribute), end; it != end; ++it)
        ids.push_back ((*it)[1].str());

    // The restored three keep their document order. The loop then adds the other 24 of the 27 IDs
    // in ascending order.
    std::vector<std::string> expected { "verb", "key", "cust5" };
    for (auto* id : idsInSavedOrder)
        if (std::string (id) != "verb" && std::string (id) != "key" && std::string (id) != "cust5")
            expected.push_back (id);

    EXPECT_EQ (ids, expected);
    EXPECT_EQ (raw (processor, "verb"), 0.5f);
    EXPECT_EQ (raw (processor, "key"), 2.0f);
    EXPECT_EQ (raw (processor, "cust5"), 0.0f);
}

TEST (State, DeeplyNestedMarkupIsIgnoredBeforeItExhaustsTheStack)
{
    // Two levels give "<a><a></a></a>", so the markup is properly closed and only its depth is
    // unusual.
    const auto nested = [] (int levels)
    {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += "<a>";
        for (int i = 0; i < levels; ++i)
            text += "</a>";
        return text;
    };

    // A hundred thousand levels overflow JUCE's recursive reader; the block is refused first.
    {
        KeshdravoAudioProcessor processor;
        setNonDefaults (processor);
        const auto values = allRawValues (processor);
        NotificationCounter counter (processor);

        restore (processor, makeBlock (document (nested (100000) + param ("mix", "0.2"))));
        // A run of bare '<' characters never closes anything, so depth cannot be judged from
        // well-formed tags alone.
        restore (processor, makeBlock (document (std::string (300000, '<') + param ("mix", "0.2"))));

        EXPECT_EQ (allRawValues (processor), values);
        EXPECT_EQ (counter.count, 0);
    }

    // Foreign content nested a few dozen levels is still read, and a PARAM inside it is not ours.
    {
        KeshdravoAudioProcessor processor;
        // The key element sits inside <x>, not directly under the root, so key keeps its default
        // of 9. The mix element after it still applies, which shows that the nesting was read
        // through.
        restore (processor, makeBlock (document ("<x>" + nested (40) + param ("key", "1") + "</x>" + param ("mix", "0.2"))));
        EXPECT_FLOAT_EQ (raw (processor, "mix"), 0.2f);
        EXPECT_EQ (raw (processor, "key"), 9.0f);
    }
}

TEST (State, FuzzedBlocksNeverCrashAndKeepEveryParameterInRange)
{
    KeshdravoAudioProcessor processor;
    setNonDefaults (processor);
    const auto validBlock = save (processor);

    // Pairs each parameter, needed for its range, with the atomic holding its current value, so
    // the loop below does not look up IDs on every iteration.
    std::vector<std::pair<juce::RangedAudioParameter*, std::atomic<float>*>> params;
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        params.emplace_back (ranged, processor.apvts.getRawParameterValue (ranged->paramID));
    }

    // Pieces a mutation splices in: numbers the clamps must handle and bits of markup.
    const std::string pieces[] { "nan", "-inf", "1e39", "-0", "9999999", "\"", "<", "/>", "&amp;", "&#0;",
                                 "<PARAM id=\"mix\" value=\"", "<!DOCTYPE x>", "]]>", "\xC3\xA9", "\xF1", "\0" };

    // The fixed seed makes a run repeatable with the same standard library, so the iteration
    // number in a failure message is enough to reproduce it.
    std::mt19937 random (20261214);
    // Both ends are included, which is why index ranges below end at size minus one.
    const auto randomInt = [&random] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); };

    const auto start = std::chrono::steady_clock::now();
    constexpr int iterations = 100000;

    for (int iteration = 0; iteration < iterations; ++iteration)
    {
        Bytes block;

        // The four kinds take turns, so each gets 25,000 of the 100,000 blocks.
        switch (iteration % 4)
        {
            case 0: // random bytes, often behind a valid magic number
            {
                block.resize ((size_t) randomInt (0, 80));
                for (auto& b : block)
                    b = (uint8_t) randomInt (0, 255);
                // Purely random bytes would almost never start with the magic number, so about
                // half of the blocks long enough get it copied in to reach the checks behind it.
                if (block.size() >= 4 && randomInt (0, 1) == 0)
                    std::memcpy (block.data(), validBlock.data(), 4);
                break;
            }
            case 1: // a valid block with a few bytes overwritten, the header included
            {
                block = validBlock;
                // The decrement in the condition makes the body run exactly n times, one to four
                // overwritten bytes.
                for (int n = randomInt (1, 4); --n >= 0;)
                    block[(size_t) randomInt (0, (int) block.size() - 1)] = (uint8_t) randomInt (0, 255);
                break;
            }
            case 2: // a valid block cut short, with its length field maybe rewritten
            {
                // The upper end is the full size, so now and then the block stays whole and only
                // its length field may be wrong.
                block.assign (validBlock.begin(), validBlock.begin() + randomInt (0, (int) validBlock.size()));
                if (block.size() >= 8 && randomInt (0, 1) == 0)
                {
                    // Takes all 32 bits, so about half of these lengths are negative when read as
                    // signed.
                    const auto length = (uint32_t) random();
                    std::memcpy (block.data() + 4, &length, 4);
                }
                break;
            }
            default: // a piece spliced into a value or anywhere in the text
            {
                auto text = textOf (validBlock);
                const auto& piece = pieces[randomInt (0, (int) std::size (pieces) - 1)];
                // Looks for the next value after a random starting point. Adding 7, the length of
                // value=", lands just behind the opening quote. If no value follows, or in one
                // case out of three, the piece goes anywhere in the text.
                const auto valuePos = text.find ("value=\"", (size_t) randomInt (0, (int) text.size() - 1));
                const auto at = (valuePos != std::string::npos && randomInt (0, 2) != 0)
                                    ? valuePos + 7
                                    : (size_t) randomInt (0, (int) text.size());
                // The "\0" entry turns into an empty std::string, because construction from a
                // literal stops at the first zero. An empty piece therefore stands for one zero
                // byte.
                text.insert (at, piece.empty() ? std::string (1, '\0') : piece);
                if (randomInt (0, 3) == 0)
                    text.erase (at + piece.size(), (size_t) randomInt (0, 8));
                // Rebuilds the header with a matching length, so the damaged text gets as far as
                // the text checks and is not cut short by a stale length.
                block = makeBlock (text);
                break;
            }
        }

        // The same processor takes every block, so the effects of accepted ones pile up over the
        // run.
        restore (processor, block);

        for (const auto& [param, value] : params)
        {
            const auto v = value->load();
            const auto& range = param->getNormalisableRange();
            // A NaN fails both comparisons, so it is caught here along with values outside the
            // range. ASSERT stops at the first bad iteration.
            ASSERT_TRUE (v >= range.start && v <= range.end)
                << "iteration " << iteration << ": " << param->paramID << " = " << v;
        }
    }

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    std::cout << iterations << " blocks in " << seconds << " s\n";

    // The plug-in still saves and restores normally afterwards.
    restore (processor, validBlock);
    // Foreign content kept from earlier blocks would show up in this save, so equality means that
    // a restore replaces the stored tree and does not add to it.
    EXPECT_EQ (save (processor), validBlock);
}

namespace
{
/** The text of a saved state with mix at 0.2, every parameter present, and extra content just
    before the root's end: restoring it and saving again gives the same text back. */
std::string ownStateWith (const std::string& extra)
{
    KeshdravoAudioProcessor source;
    setRaw (source, "mix", 0.2f);
    auto text = textOf (save (source));
    // Searching from the end finds the root's own closing tag, which puts the extra content behind
    // all parameters.
    text.insert (text.rfind ("</KESHDRAVO>"), extra);
    return text;
}

/** An element holding count attributes a0="", a1="", ... */
std::string elementWithAttributes (int count, const std::string& name = "EXTRA")
{
    // The attributes are numbered so that no name repeats within an element, as XML requires. A
    // count of 0 gives a bare <EXTRA/>.
    std::string element = "<" + name;
    for (int i = 0; i < count; ++i)
        element += " a" + std::to_string (i) + "=\"\"";
    return element + "/>";
}

std::string repeated (const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Uses the steady clock, which is not affected by changes to the system time.
double millisecondsFor (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

// Restoring and saving search attributes linearly, so a state far larger than ours used to hang the
// host for seconds, once when restored and again on every save, since its content was kept.
TEST (State, OversizedStatesAreRefusedAndWhatIsAcceptedRestoresAndSavesInMilliseconds)
{
    using namespace StateLimits;
    // Applies separately to each restore and each save, not to their sum.
    constexpr double budgetMs = 100.0;

    const auto ownText = ownStateWith ({});
    // Each tag starts with one '<', so this counts the 27 parameters, the root's two tags and the
    // XML declaration: 30 in all.
    const auto ownTags = (int) std::count (ownText.begin(), ownText.end(), '<');
    // Comes to 54. The version and encoding in the XML declaration are left out of this count.
    const auto ownAttributes = 2 * (int) std::size (idsInSavedOrder); // id and value of each parameter

    // Pads the state with one attribute value so the text is exactly the given length.
    const auto ownTextOfLength = [] (size_t length)
    {
        // Measures the text with an empty pad first; each 'x' then adds one byte. The requested
        // length must not be below that size, because the subtraction is unsigned.
        const auto empty = ownStateWith ("<EXTRA pad=\"\"/>");
        return ownStateWith ("<EXTRA pad=\"" + std::string (length - empty.size(), 'x') + "\"/>");
    };

    // The rows at a limit are computed from StateLimits, so they follow when a limit changes. In
    // the spread-out row, with 20 attributes left, two elements of 8 and one of 1 + 4 make 21, one
    // too many. For the root row, an empty name gives "< a0=..." and substr(1) removes the '<', so
    // the attributes attach to the root's own tag.
    const struct { const char* what; std::string text; bool accepted; } cases[] {
        { "100,000 attributes on one element (1 MB)", document (param ("mix", "0.2") + elementWithAttributes (100000)), false },
        { "a 16 MiB attribute value", document (param ("mix", "0.2") + "<EXTRA note=\"" + std::string (16 << 20, 'x') + "\"/>"), false },
        { "100,000 elements", document (param ("mix", "0.2") + repeated ("<e/>", 100000)), false },
        { "text of the largest length", ownTextOfLength ((size_t) maximumTextBytes), true },
        { "text one byte longer", ownTextOfLength ((size_t) maximumTextBytes + 1), false },
        { "the most attributes", ownStateWith (elementWithAttributes (maximumAttributeCount - ownAttributes)), true },
        { "one attribute more", ownStateWith (elementWithAttributes (maximumAttributeCount - ownAttributes + 1)), false },
        { "one attribute more, spread over elements",
          ownStateWith (repeated (elementWithAttributes (8), (maximumAttributeCount - ownAttributes) / 8) + elementWithAttributes (1 + (maximumAttributeCount - ownAttributes) % 8)), false },
        { "too many attributes on the root, which is empty", "<KESHDRAVO" + elementWithAttributes (maximumAttributeCount + 1, {}).substr (1), false },
        { "the most tags", ownStateWith (repeated ("<e/>", maximumTagCount - ownTags)), true },
        { "one tag more", ownStateWith (repeated ("<e/>", maximumTagCount - ownTags + 1)), false },
        // Within every limit as read, but the parameters it lacks would be saved with it and
        // take the text past the largest length: the save could never be opened again.
        { "short of the largest length, its save beyond it",
          document (param ("mix", "0.2") + "<EXTRA pad=\"" + std::string ((size_t) maximumTextBytes - 200, 'x') + "\"/>"), false },
        // Each '>' in a value is written back as "&gt;".
        { "within the largest length, written back four times as long",
          document (param ("mix", "0.2") + "<EXTRA pad=\"" + std::string ((size_t) maximumTextBytes / 3, '>') + "\"/>"), false },
    };

    for (const auto& c : cases)
    {
        // Adds the row's name to every failure reported in this pass of the loop.
        SCOPED_TRACE (c.what);
        const auto block = makeBlock (c.text);

        KeshdravoAudioProcessor processor;
        const auto before = save (processor);

        EXPECT_LT (millisecondsFor ([&] { restore (processor, block); }), budgetMs);
        // A fresh instance has mix at 1.0, so 0.2 can only come from the document.
        EXPECT_FLOAT_EQ (raw (processor, "mix"), c.accepted ? 0.2f : 1.0f);

        Bytes saved;
        EXPECT_LT (millisecondsFor ([&] { saved = save (processor); }), budgetMs);
        EXPECT_LE (saved.size(), (size_t) maximumTextBytes + 9); // the envelope's 9 bytes

        if (! c.accepted)
        {
            // A refused state must leave no trace in the next save either.
            EXPECT_EQ (saved, before);
            continue;
        }

        // What was accepted is saved as it came, content that is not ours included, and opens again.
        EXPECT_EQ (textOf (saved), c.text);
        // A second generation: the accepted state must open again and save to identical bytes, so
        // repeated saving cannot make it grow.
        KeshdravoAudioProcessor reopened;
        EXPECT_LT (millisecondsFor ([&] { restore (reopened, saved); }), budgetMs);
        EXPECT_FLOAT_EQ (raw (reopened, "mix"), 0.2f);
        EXPECT_EQ (save (reopened), saved);
    }
}
