// The simulated cable and the hidapi conventions: open, read time-outs,
// unplug and replug, error texts, faults, counters.
#include <atomic>
#include <thread>

#include "sim_fixture.h"

using SimLink = SimTest;

TEST_F(SimLink, OpenSucceedsOnlyForTheBoxIdsAndFailsWithAnErrorText)
{
    struct Case {
        unsigned short vid, pid;
        bool opens;
    };
    for (const Case& c :
         {Case{0x04D8, 0x00CD, true}, Case{0x04D8, 0x00CE, false}, Case{0x1234, 0x00CD, false}, Case{0, 0, false}}) {
        hid_device* h = hid_open(c.vid, c.pid, nullptr);
        EXPECT_EQ(h != nullptr, c.opens) << std::hex << c.vid << ":" << c.pid;
        if (h)
            hid_close(h);
        else
            EXPECT_GT(std::wcslen(hid_error(nullptr)), 0u);
    }
}

TEST_F(SimLink, ReadWithNothingPendingReturnsZero)
{
    EXPECT_EQ(receive(0).size(), 0u);
    Bytes buf(64);
    EXPECT_EQ(hid_read_timeout(dev, buf.data(), buf.size(), 20), 0);
}

TEST_F(SimLink, WriteReturnsTheLengthWrittenAndEachRequestGetsOneReply)
{
    EXPECT_EQ(send(long_request(170, 0)), 65);
    EXPECT_EQ(receive().size(), 64u);
    EXPECT_EQ(receive(0).size(), 0u);
}

TEST_F(SimLink, UnplugFailsReadWriteAndOpenUntilReplugAndAFreshOpen)
{
    sim::unplug();
    EXPECT_FALSE(sim::plugged());
    Bytes buf(64);
    EXPECT_EQ(hid_write(dev, long_request(170, 0).data(), 65), -1);
    EXPECT_EQ(hid_read_timeout(dev, buf.data(), 64, 10), -1);
    EXPECT_GT(std::wcslen(hid_error(dev)), 0u);
    EXPECT_EQ(hid_open(0x04D8, 0x00CD, nullptr), nullptr);
    EXPECT_EQ(hid_enumerate(0x04D8, 0x00CD), nullptr);

    sim::replug();
    EXPECT_EQ(hid_read_timeout(dev, buf.data(), 64, 10), -1) << "a handle from before the unplug stays dead";
    hid_close(dev);
    dev = hid_open(0x04D8, 0x00CD, nullptr);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(ask(long_request(170, 0)).size(), 64u);
}

TEST_F(SimLink, NonblockingReadReturnsAtOnceAndClosedHandlesFail)
{
    Bytes buf(64);
    ASSERT_EQ(hid_set_nonblocking(dev, 1), 0);
    EXPECT_EQ(hid_read(dev, buf.data(), buf.size()), 0);
    send(long_request(170, 0));
    EXPECT_EQ(hid_read(dev, buf.data(), buf.size()), 64);
    hid_device* other = hid_open(0x04D8, 0x00CD, nullptr);
    hid_close(other);
    EXPECT_EQ(hid_read(other, buf.data(), buf.size()), -1);
    EXPECT_EQ(hid_write(other, buf.data(), buf.size()), -1);
    EXPECT_EQ(hid_read(nullptr, buf.data(), buf.size()), -1);
}

TEST_F(SimLink, UnplugWakesAReadThatIsWaiting)
{
    int result = 0;
    std::thread reader([&] {
        Bytes buf(64);
        result = hid_read(dev, buf.data(), buf.size());  // blocks: nothing pending
    });
    while (sim::read_calls() == 0)
        std::this_thread::yield();
    sim::unplug();
    reader.join();
    EXPECT_EQ(result, -1);
}

TEST_F(SimLink, ReplyDelayHoldsTheReplyBack)
{
    sim::set_reply_delay_ms(60000);
    send(long_request(170, 0));
    EXPECT_EQ(receive(0).size(), 0u);
    EXPECT_EQ(sim::pending_replies(), 1);

    restart();
    sim::set_reply_delay_ms(30);
    send(long_request(170, 0));
    EXPECT_EQ(receive(5000).size(), 64u);
}

TEST_F(SimLink, GarbageAndShortRepliesAreInjectedForTheNextReplies)
{
    sim::inject_garbage_replies(2);
    for (int i = 0; i < 2; ++i) {
        const Bytes r = ask(long_request(170, 0));
        ASSERT_EQ(r.size(), 64u);
        EXPECT_TRUE(r[0] < 170 || r[0] > 180) << int(r[0]);
    }
    sim::inject_short_replies(1, 10);
    EXPECT_EQ(ask(long_request(170, 0)).size(), 10u);
    const Bytes normal = ask(long_request(170, 0));
    ASSERT_EQ(normal.size(), 64u);
    EXPECT_EQ(normal[0], 170);
}

TEST_F(SimLink, ParameterFramesAreAnsweredOnlyWhenAskedTo)
{
    const Bytes mute = frame({240, 240, 3, 1, 0x03, 0x20, 0, 202});
    send(mute);
    EXPECT_EQ(receive(0).size(), 0u);

    sim::set_param_replies(true, 0);
    send(mute);
    EXPECT_EQ(receive(), Bytes(mute.begin(), mute.begin() + 64));
    send(frame({}));
    EXPECT_EQ(receive(0).size(), 0u) << "all-zero frames are ignored";
}

TEST_F(SimLink, CountsCallsAndKeepsEveryFrameThatCrossedTheWire)
{
    const int opens = sim::open_calls();
    hid_close(hid_open(0x04D8, 0x00CD, nullptr));
    EXPECT_EQ(sim::open_calls(), opens + 1);

    sim::clear_frame_log();
    const Bytes req = long_request(180, 0);
    const Bytes reply = ask(req);
    EXPECT_EQ(sim::frames_written(), std::vector<Bytes>{req});
    EXPECT_EQ(sim::frames_read(), std::vector<Bytes>{reply});
    EXPECT_GE(sim::write_calls(), 1);
    EXPECT_GE(sim::read_calls(), 1);
}

TEST_F(SimLink, EnvironmentSetsModelVersionAndAbsence)
{
    setenv("ORVOLO_SIM_MODEL", "2", 1);
    setenv("ORVOLO_SIM_VERSION", "V2.0.7", 1);
    restart();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(ask(long_request(170, 0))[1], 2);
    const Bytes v = ask(short_request(180));
    EXPECT_EQ(Bytes(v.begin() + 1, v.begin() + 8), (Bytes{6, 'V', '2', '.', '0', '.', '7'}));

    setenv("ORVOLO_SIM_ABSENT", "1", 1);
    restart();
    EXPECT_EQ(dev, nullptr);
    EXPECT_FALSE(sim::plugged());
}

TEST_F(SimLink, EnumerateListsTheBoxWhilePlugged)
{
    hid_device_info* info = hid_enumerate(0, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->vendor_id, 0x04D8);
    EXPECT_EQ(info->product_id, 0x00CD);
    EXPECT_EQ(info->next, nullptr);
    hid_device* h = hid_open_path(info->path);
    EXPECT_NE(h, nullptr);
    hid_close(h);
    hid_free_enumeration(info);
}

TEST_F(SimLink, LinkThreadAndTestThreadCanWorkAtTheSameTime)
{
    std::atomic<bool> done{false};
    int answered = 0;
    std::thread link([&] {
        const Bytes poll = long_request(174, 174);
        Bytes buf(64);
        for (int i = 0; i < 300; ++i) {
            hid_write(dev, poll.data(), poll.size());
            if (hid_read_timeout(dev, buf.data(), buf.size(), 100) > 0)
                ++answered;
        }
        done = true;
    });
    int rounds = 0;
    while (!done) {
        sim::BoxState s = sim::box_state();
        s.live.source = uint8_t(rounds % 4);
        sim::set_box_state(s);
        sim::set_param_replies(rounds % 2 == 0, 0);
        sim::frames_read();
        ++rounds;
    }
    link.join();
    EXPECT_EQ(answered, 300);
}
