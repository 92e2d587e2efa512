#include "update/UpdateChecker.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <string>

namespace
{
    /** One member of the answer's object, kept only as far as the result needs it. */
    struct MemberValue
    {
        enum class Kind { text, number, other };

        Kind kind = Kind::other;
        juce::String text;          // the string, or the number's decimal text
        bool numberInRange = false; // a number that can stand for a version
    };

    /**
        Reads the answer with nlohmann's SAX parser, which walks the text with a stack of its own
        instead of recursing, so no nesting can reach the end of the thread's stack. Nesting deeper
        than the answer's flat object ever needs stops the parse at once. Only the three members the
        check uses are kept, each with its JSON type, so that a value of the wrong type can be told
        apart from a string or a number.
    */
    class AnswerReader final : public nlohmann::json_sax<nlohmann::json>
    {
    public:
        bool rootIsObject = false;
        std::optional<MemberValue> version, notes, url;

        bool null() override                        { return scalar ({}); }
        bool boolean (bool) override                { return scalar ({}); }
        bool number_integer (number_integer_t v) override   { return number ((double) v, juce::String ((juce::int64) v)); }
        bool number_unsigned (number_unsigned_t v) override { return number ((double) v, juce::String ((juce::uint64) v)); }
        bool number_float (number_float_t v, const string_t& written) override
        {
            return number (v, juce::String::fromUTF8 (written.data(), (int) written.size()));
        }

        bool string (string_t& s) override
        {
            MemberValue value;
            value.kind = MemberValue::Kind::text;
            value.text = juce::String::fromUTF8 (s.data(), (int) s.size());
            return scalar (std::move (value));
        }

        bool binary (binary_t&) override            { return scalar ({}); }

        bool start_object (std::size_t) override
        {
            if (depth == 0)
                rootIsObject = true;

            return enterContainer();
        }

        bool start_array (std::size_t) override     { return enterContainer(); }
        bool end_object() override                  { --depth; return true; }
        bool end_array() override                   { --depth; return true; }

        bool key (string_t& name) override
        {
            if (depth == 1)
                currentMember = memberFor (name);

            return true;
        }

        bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) override
        {
            return false;
        }

    private:
        int depth = 0;
        std::optional<MemberValue>* currentMember = nullptr;

        std::optional<MemberValue>* memberFor (const string_t& name)
        {
            if (name == "version") return &version;
            if (name == "notes")   return &notes;
            if (name == "url")     return &url;
            return nullptr;
        }

        bool number (double value, juce::String text)
        {
            // A version is a non-negative whole-number-sized value whose text is exact.
            constexpr double largestVersionNumber = 9007199254740992.0; // 2^53

            MemberValue member;
            member.kind = MemberValue::Kind::number;
            member.text = std::move (text);
            member.numberInRange = std::isfinite (value) && value >= 0.0 && value <= largestVersionNumber;
            return scalar (std::move (member));
        }

        /** A value that is not a container: kept when it is a member of the root object. */
        bool scalar (MemberValue value)
        {
            if (depth == 1 && currentMember != nullptr)
                *currentMember = std::move (value);

            return true;
        }

        bool enterContainer()
        {
            // An object or array as a member's value is a value of the wrong type.
            if (depth == 1 && currentMember != nullptr)
                *currentMember = MemberValue {};

            return ++depth <= UpdateChecker::maxAnswerNesting;
        }
    };
}

UpdateChecker::Result UpdateChecker::resultFromAnswer (const void* data, size_t size,
                                                       const juce::String& currentVersion,
                                                       const juce::String& serviceBaseUrl)
{
    Result result;
    result.downloadUrl = serviceBaseUrl;
    result.failed = true;

    if (size > (size_t) maxAnswerBytes)
        return result;

    AnswerReader reader;
    bool parsed = false;

    try
    {
        const auto* text = static_cast<const char*> (data);
        parsed = nlohmann::json::sax_parse (text, text + size, &reader,
                                            nlohmann::json::input_format_t::json, true, false);
    }
    catch (...)
    {
        parsed = false;
    }

    if (! parsed || ! reader.rootIsObject)
        return result;

    // Notes are shown as they are; a number shows as its text, any other type as nothing.
    if (reader.notes.has_value() && reader.notes->kind != MemberValue::Kind::other)
        result.notes = reader.notes->text;

    // The address goes to the browser: only a plain web address, given as a string, is taken.
    if (reader.url.has_value() && reader.url->kind == MemberValue::Kind::text
         && reader.url->text.isNotEmpty() && isAcceptableDownloadUrl (reader.url->text))
        result.downloadUrl = reader.url->text;

    // Only a string or a number in range names a version; anything else fails the check.
    if (reader.version.has_value())
    {
        const auto& version = *reader.version;
        const bool usable = version.kind == MemberValue::Kind::text
                         || (version.kind == MemberValue::Kind::number && version.numberInRange);

        if (usable)
            result.latestVersion = version.text;
    }

    if (result.latestVersion.isNotEmpty())
    {
        result.failed = false;
        result.updateAvailable = isNewerVersion (result.latestVersion, currentVersion);
    }

    return result;
}
