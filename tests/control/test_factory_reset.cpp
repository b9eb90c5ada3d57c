// A factory reset that the person was told failed never reaches the box
// afterwards: behind a long queue, across an unplug, or asked for twice.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include "box_control.h"
#include "control_test_support.h"
#include "device_session.h"
#include "hid_thread.h"
#include "mirror.h"
#include "parser_html.h"
#include "settings.h"
#include "sim_control.h"

namespace {

class FactoryResetTest : public ControlOnTheBox {
protected:
    void SetUp() override
    {
        ControlOnTheBox::SetUp();
        if (HasFatalFailure())
            return;
        const Job read = session->read_state();
        ASSERT_TRUE(session->wait(read, 5000).complete);
        sim::clear_frame_log();
    }

    static bool reset_reached_box()
    {
        const Frame reset = encode_factory_reset(settings::factory_reset_code);
        for (const auto& f : sim::frames_written()) {
            // The wire frame may carry the report id in front.
            if (f == reset || (f.size() == reset.size() + 1 && std::equal(reset.begin(), reset.end(), f.begin() + 1)) ||
                (reset.size() == f.size() + 1 && std::equal(f.begin(), f.end(), reset.begin() + 1)))
                return true;
        }
        return false;
    }

    bool told_failed() const
    {
        return person.told.contains(QStringLiteral("Factory Reset: Failed to send factory reset command."));
    }
};

TEST_F(FactoryResetTest, BehindALongQueueItIsWithdrawnBeforeFailedIsSaid)
{
    // About 12 s of frames at the link's pace.
    std::vector<Frame> frames;
    for (int i = 0; i < 600; ++i)
        frames.push_back(session->encode("channel-0-Vol=" + std::to_string(-(i % 40))).frames.at(0));
    const Job busy = session->send_frames(frames, Origin::Window, QStringLiteral("busy"), false);
    ASSERT_TRUE(busy.ok());

    // The backup cannot read the box behind the queue: go on without it.
    person.answers = {true};
    bool ended = false;
    Outcome outcome;
    control->factory_reset([&](const Outcome& o) {
        outcome = o;
        ended = true;
    });
    ASSERT_TRUE(run_until([&] { return ended; }, 15000));
    EXPECT_FALSE(outcome.ok());
    EXPECT_TRUE(told_failed());
    // Let the queue run dry: the reset must not follow it.
    ASSERT_TRUE(session->wait(busy, 20000).complete);
    QCoreApplication::processEvents();
    EXPECT_FALSE(reset_reached_box());
}

TEST_F(FactoryResetTest, UnpluggedRightAfterConfirmTheBoxIsNotResetAfterTheReplug)
{
    bool ended = false;
    control->factory_reset([&](const Outcome&) { ended = true; });
    // The unplug lands while the backup and the frame are on their way.
    sim::unplug();
    ASSERT_TRUE(run_until([&] { return ended; }, 8000));
    EXPECT_TRUE(told_failed());
    sim::replug();
    ASSERT_TRUE(run_until([&] { return session->is_connected(); }, 8000));
    run_until([] { return false; }, 3500);
    EXPECT_FALSE(reset_reached_box());
}

TEST_F(FactoryResetTest, ASecondRequestWhileOneRunsGetsANoticeNotASecondQuestion)
{
    int ended = 0;
    control->factory_reset([&](const Outcome&) { ++ended; });
    control->factory_reset([&](const Outcome&) { ++ended; });
    ASSERT_TRUE(run_until([&] { return ended >= 1; }, 8000));
    EXPECT_EQ(person.resets_asked, 1);
    EXPECT_TRUE(person.notices.contains(QStringLiteral("A factory reset is already being asked for or sent.")));
    EXPECT_TRUE(run_until([] { return reset_reached_box(); }, 5000));
}

}  // namespace
