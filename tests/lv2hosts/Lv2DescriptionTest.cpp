// What an LV2 host reads about each parameter from the built bundle's description (through lilv,
// as jalv, Ardour and Audacity read it), held to the plug-in itself as a VST3 host sees it.
// Switches and choices must say what they are the way LV2 parameters do: by their range
// (atom:Bool, atom:Int) and their scale points, since lv2:portProperty belongs to ports only.

#include "Lv2TestHost.h"

#include "common/HostTestSupport.h"

#include <algorithm>

using namespace keshdravo::host;
using namespace keshdravo::lv2hosts;

namespace
{
constexpr const char* atomPrefix = "http://lv2plug.in/ns/ext/atom#";
}

TEST (Lv2Description, EveryParameterShowsItsKindRangeAndChoicesTheLv2Way)
{
    AudacityLikeHost lv2;
    ASSERT_EQ (lv2.instantiate (defaultLv2Bundle().getParentDirectory().getFullPathName().toStdString(),
                                lv2PluginUri().toStdString(), 44100.0, 512, BlockLengthOptions::int32, 512), "");
    const auto described = lv2.describeParameters();

    auto vst3 = test::loadBuiltPlugin();
    ASSERT_NE (vst3.instance, nullptr);
    const auto& ids = knownParameterIds();
    ASSERT_EQ (described.size(), (size_t) ids.size());

    int switches = 0, choices = 0;

    for (const auto& id : ids)
    {
        SCOPED_TRACE (id.toStdString());
        const auto uri = lv2ParameterUriFor (id).toStdString();
        const auto found = std::find_if (described.begin(), described.end(), [&] (const auto& p) { return p.uri == uri; });
        ASSERT_NE (found, described.end());
        const auto& lv2Parameter = *found;
        const auto& parameter = *findParameter (*vst3.instance, id);
        const auto range = ownUnitRangeOf (parameter);

        EXPECT_EQ (lv2Parameter.label, parameter.getName (1024).toStdString());
        EXPECT_NEAR (lv2Parameter.minimum, range.getStart(), 1.0e-4 * std::max (1.0, range.getLength()));
        EXPECT_NEAR (lv2Parameter.maximum, range.getEnd(), 1.0e-4 * std::max (1.0, range.getLength()));

        const auto steps = parameter.getNumSteps();
        const bool isChoice = parameter.isDiscrete() && steps > 1 && steps < juce::AudioProcessor::getDefaultNumParameterSteps();

        if (! isChoice)
        {
            EXPECT_EQ (lv2Parameter.range, std::string (atomPrefix) + "Float");
            EXPECT_TRUE (lv2Parameter.scalePoints.empty());
            continue;
        }

        // A VST3 host knows a switch only as two steps; none of the plug-in's choices has two.
        const bool isSwitch = steps == 2;
        ++(isSwitch ? switches : choices);
        EXPECT_EQ (lv2Parameter.range, std::string (atomPrefix) + (isSwitch ? "Bool" : "Int"));
        EXPECT_EQ (lv2Parameter.defaultValue, std::round (parameter.getDefaultValue() * (float) (steps - 1)));

        // One labelled scale point at each whole value, named as the plug-in names it.
        ASSERT_EQ (lv2Parameter.scalePoints.size(), (size_t) steps);

        for (int step = 0; step < steps; ++step)
        {
            EXPECT_EQ (lv2Parameter.scalePoints[(size_t) step].first, (float) step) << "choice " << step;
            EXPECT_EQ (lv2Parameter.scalePoints[(size_t) step].second,
                       parameter.getText ((float) step / (float) (steps - 1), 1024).toStdString()) << "choice " << step;
        }
    }

    // The plug-in's twelve degree switches, Tune and Level Match; Key and Scale.
    EXPECT_EQ (switches, 14);
    EXPECT_EQ (choices, 2);
}
