/*
 * Checks the two-way link between the editor's controls and the processor's parameters. User moves
 * must reach the parameters, and host automation and restored state must reach the controls. A
 * newly built editor must show values set while none existed, knobs must return to their defaults
 * on a double-click or on a click with alt alone, and knob values must clamp to their ranges.
 */
#include "EditorTestSupport.h"

namespace
{
using namespace kestrel;
using kestrel::test::dispatchPendingMessages;

struct Binding : testing::Test
{
    // Reads the parameter's raw value in its own units, such as 120 for retune, not its 0..1 form.
    float plain (const char* id) { return rig.processor.apvts.getRawParameterValue (id)->load(); }

    void automate (const char* id, float plainValue)
    {
        auto* p = rig.processor.apvts.getParameter (id);
        // Normalises the plain value as a host would send it, then runs the message loop so the
        // attachments move the controls before the caller looks.
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
        dispatchPendingMessages();
    }

    kestrel::test::EditorRig rig;
    KestrelEditorInspector& inspect = *rig.inspect;
};

TEST_F (Binding, ControlsMovedByTheUserSetTheParameters)
{
    inspect.retuneKnob().setValue (120.0, juce::sendNotificationSync);
    inspect.humanizeKnob().setValue (35.0, juce::sendNotificationSync);
    inspect.keepKnob().setValue (20.0, juce::sendNotificationSync);
    inspect.mixKnob().setValue (55.0, juce::sendNotificationSync);
    // Box item index 9 must arrive as key 9 and index 7 as scale 7, so a box's item index equals
    // its parameter's plain value.
    inspect.keyBox().setSelectedItemIndex (9, juce::sendNotificationSync);
    inspect.scaleBox().setSelectedItemIndex (7, juce::sendNotificationSync);
    dispatchPendingMessages();

    EXPECT_EQ (plain (ParamID::retune), 120.0f);
    EXPECT_EQ (plain (ParamID::humanize), 35.0f);
    EXPECT_EQ (plain (ParamID::keep), 20.0f);
    EXPECT_EQ (plain (ParamID::mix), 55.0f);
    EXPECT_EQ (plain (ParamID::key), 9.0f);
    EXPECT_EQ (plain (ParamID::scale), 7.0f);
}

TEST_F (Binding, HostAutomationMovesTheControls)
{
    automate (ParamID::retune, 250.0f);
    automate (ParamID::mix, 10.0f);
    automate (ParamID::key, 4.0f);
    automate (ParamID::scale, 2.0f);

    EXPECT_EQ (inspect.retuneKnob().getValue(), 250.0);
    EXPECT_EQ (inspect.mixKnob().getValue(), 10.0);
    EXPECT_EQ (inspect.keyBox().getSelectedItemIndex(), 4);
    EXPECT_EQ (inspect.scaleBox().getSelectedItemIndex(), 2);
}

TEST_F (Binding, ARestoredStateMovesTheControls)
{
    // The saved state comes from a second processor whose four checked parameters are moved away
    // from their defaults.
    KestrelProcessor other;

    for (const auto& [id, v] : { std::pair { ParamID::retune, 75.0f }, { ParamID::keep, 30.0f },
                                 { ParamID::key, 11.0f }, { ParamID::scale, 5.0f } })
    {
        auto* p = other.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }

    juce::MemoryBlock state;
    other.getStateInformation (state);
    rig.processor.setStateInformation (state.getData(), (int) state.getSize());
    dispatchPendingMessages();

    EXPECT_EQ (inspect.retuneKnob().getValue(), 75.0);
    EXPECT_EQ (inspect.keepKnob().getValue(), 30.0);
    EXPECT_EQ (inspect.keyBox().getSelectedItemIndex(), 11);
    EXPECT_EQ (inspect.scaleBox().getSelectedItemIndex(), 5);
}

TEST_F (Binding, ANewEditorShowsValuesSetWhileNoneWasOpen)
{
    // With no editor open, the two changes below have no controls to move. The new editor must
    // pick them up when it is built, since nothing is dispatched before the checks.
    rig.editor.reset();
    rig.inspect.reset();

    auto* p = rig.processor.apvts.getParameter (ParamID::scale);
    p->setValueNotifyingHost (p->convertTo0to1 (3.0f));
    auto* h = rig.processor.apvts.getParameter (ParamID::humanize);
    h->setValueNotifyingHost (h->convertTo0to1 (64.0f));

    KestrelEditor editor (rig.processor);
    KestrelEditorInspector fresh (editor);
    EXPECT_EQ (fresh.scaleBox().getSelectedItemIndex(), 3);
    EXPECT_EQ (fresh.humanizeKnob().getValue(), 64.0);
}

// Double-click, or a click with alt alone, returns a knob to its default.
struct ResetCase
{
    const char* name;
    int modifiers;
    bool doubleClick;
    bool resets;
};
void PrintTo (const ResetCase& c, std::ostream* os) { *os << c.name; }

class KnobReset : public Binding, public testing::WithParamInterface<ResetCase> {};

TEST_P (KnobReset, OnlyDoubleClickOrAltAloneResets)
{
    const auto& c = GetParam();

    struct KnobCase { juce::Slider& knob; const char* id; double moved, fallback; };
    const KnobCase knobs[] {
        { inspect.retuneKnob(), ParamID::retune, 200.0, 0.0 },
        { inspect.humanizeKnob(), ParamID::humanize, 50.0, 0.0 },
        { inspect.keepKnob(), ParamID::keep, 40.0, 100.0 },
        { inspect.mixKnob(), ParamID::mix, 40.0, 100.0 },
    };

    for (const auto& k : knobs)
    {
        SCOPED_TRACE (k.id);
        k.knob.setValue (k.moved, juce::sendNotificationSync);

        // The left button is always held and each case adds its own modifiers, so alt with shift
        // or with ctrl is told apart from alt alone.
        const auto mods = juce::ModifierKeys (c.modifiers | juce::ModifierKeys::leftButtonModifier);
        const auto centre = k.knob.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        // The event sits at the knob's centre, with a click count of 2 for a double-click and 1
        // otherwise.
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), centre, mods,
                                  1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &k.knob, &k.knob, now, centre, now,
                                  c.doubleClick ? 2 : 1, false);

        if (c.doubleClick)
            k.knob.mouseDoubleClick (e);
        else
        {
            k.knob.mouseDown (e);
            // Mouse up lands where mouse down did, so the press is a click with no drag.
            k.knob.mouseUp (e.withNewPosition (centre));
        }

        dispatchPendingMessages();
        // A reset must put both the slider and the parameter at the knob's default. Otherwise both
        // keep the moved value, for example 200 for retune.
        const auto expected = c.resets ? k.fallback : k.moved;
        EXPECT_EQ (k.knob.getValue(), expected);
        EXPECT_EQ ((double) plain (k.id), expected);
    }
}

INSTANTIATE_TEST_SUITE_P (Clicks, KnobReset, testing::Values (
    ResetCase { "doubleClick", 0, true, true },
    ResetCase { "altClick", juce::ModifierKeys::altModifier, false, true },
    ResetCase { "plainClick", 0, false, false },
    ResetCase { "altShiftClick", juce::ModifierKeys::altModifier | juce::ModifierKeys::shiftModifier, false, false },
    ResetCase { "altCtrlClick", juce::ModifierKeys::altModifier | juce::ModifierKeys::ctrlModifier, false, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (Binding, KnobsStopAtTheEndsOfTheirTravel)
{
    // Values past either end clamp to the range, 1e9 to 400 and -5 to 0, and the clamped value is
    // what reaches the parameter.
    inspect.retuneKnob().setValue (1.0e9, juce::sendNotificationSync);
    EXPECT_EQ (inspect.retuneKnob().getValue(), 400.0);
    inspect.mixKnob().setValue (-5.0, juce::sendNotificationSync);
    EXPECT_EQ (inspect.mixKnob().getValue(), 0.0);
    dispatchPendingMessages();
    EXPECT_EQ (plain (ParamID::retune), 400.0f);
    EXPECT_EQ (plain (ParamID::mix), 0.0f);
}
} // namespace
