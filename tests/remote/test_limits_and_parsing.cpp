// The pure parts of remote control: the volume limits and the HTTP request
// reader.
#include <gtest/gtest.h>

#include "http_request.h"
#include "volume_limits.h"

using nlohmann::ordered_json;

namespace {

ordered_json box(double master, std::vector<double> outputs)
{
    ordered_json ch = ordered_json::array();
    for (double v : outputs)
        ch.push_back(ordered_json{{"Vol", v}, {"Mute", 0}});
    return ordered_json{{"masterVol", master}, {"channels", ch}};
}

}  // namespace

TEST(VolumeLimits, EachChangeAgainstTheCeilingsAndTheStep)
{
    const VolumeLimits l;  // master -10, outputs -6, step 6
    struct Case {
        ordered_json before, after;
        std::string path, limit;
    } cases[] = {
        {box(-20, {-20, -20}), box(-15, {-20, -20}), "", ""},
        {box(-20, {-20, -20}), box(-5, {-20, -20}), "masterVol", "master_ceiling_db"},
        {box(-20, {-20, -20}), box(-13, {-20, -20}), "masterVol", "largest_step_db"},
        {box(-20, {-20, -20}), box(-20, {-20, -3}), "channels/1/Vol", "output_ceiling_db"},
        {box(-20, {-20, -20}), box(-20, {-13, -20}), "channels/0/Vol", "largest_step_db"},
        // down is always allowed, even from above a ceiling
        {box(0, {0, 0}), box(-60, {-100, -50}), "", ""},
        // a volume that does not change is not checked (already above)
        {box(0, {0, 0}), box(0, {0, -30}), "", ""},
        // down but still above the ceiling: allowed
        {box(0, {0, 0}), box(-5, {-3, 0}), "", ""},
        // not known before: the ceiling alone
        {ordered_json::object(), box(-11, {-7, -7}), "", ""},
        {ordered_json::object(), box(-9, {-7, -7}), "masterVol", "master_ceiling_db"},
    };
    for (const Case& c : cases) {
        const LimitRefusal r = check_volume_change(c.before, c.after, l, 8);
        EXPECT_EQ(r.path, c.path) << c.after.dump();
        EXPECT_EQ(r.limit, c.limit) << c.after.dump();
        if (r.refused()) {
            EXPECT_NE(r.message.find(c.limit), std::string::npos) << r.message;
        }
    }
}

TEST(VolumeLimits, OffAndOutputsBeyondTheModelAreNotChecked)
{
    VolumeLimits off;
    off.on = false;
    EXPECT_FALSE(check_volume_change(box(-60, {-60}), box(0, {0}), off, 8).refused());
    // An ISTRA has four outputs: a fifth entry is not an output.
    EXPECT_FALSE(
        check_volume_change(box(-60, {-60, -60, -60, -60, -60}), box(-60, {-60, -60, -60, -60, 0}), VolumeLimits{}, 4)
            .refused());
}

TEST(VolumeLimits, KeptAsJsonWithinTheRanges)
{
    const VolumeLimits l = limits_from_json(
        ordered_json{{"on", false}, {"master_ceiling_db", -80}, {"output_ceiling_db", 3}, {"largest_step_db", "x"}});
    EXPECT_FALSE(l.on);
    EXPECT_EQ(l.master_ceiling_db, -60.0);
    EXPECT_EQ(l.output_ceiling_db, 0.0);
    EXPECT_EQ(l.largest_step_db, VolumeLimits{}.largest_step_db);
    EXPECT_EQ(limits_from_json(limits_json(l)).master_ceiling_db, -60.0);
}

TEST(HttpRequest, WholeRequestsAndTheirParts)
{
    const HttpLimits lim;
    const std::string text =
        "POST /api/v1/set?token=a%20b&x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nX-Y:  z \r\n\r\n{}";
    HttpParse p = parse_http_request(text.substr(0, text.size() - 1), lim);
    EXPECT_EQ(p.state, HttpParse::State::NeedMore);
    p = parse_http_request(text + "GET", lim);
    ASSERT_EQ(p.state, HttpParse::State::Done);
    EXPECT_EQ(p.consumed, text.size());
    EXPECT_EQ(p.request.method, "POST");
    EXPECT_EQ(p.request.path, "/api/v1/set");
    EXPECT_EQ(p.request.query.at("token"), "a b");
    EXPECT_EQ(p.request.header("x-y"), "z");
    EXPECT_EQ(p.request.body, "{}");
}

TEST(HttpRequest, HostileRequestsAreRefusedWithTheirStatus)
{
    HttpLimits lim;
    lim.max_header_bytes = 256;
    lim.max_body_bytes = 16;
    const struct {
        std::string text;
        int status;
    } cases[] = {
        {std::string(300, 'a'), 431},
        {"GET / HTTP/1.1\r\nX: " + std::string(300, 'a') + "\r\n\r\n", 431},
        {"GET / HTTP/1.1\r\nContent-Length: 17\r\n\r\n", 413},
        {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        {"GET / HTTP/2\r\n\r\n", 505},
        {"GET /\x01 HTTP/1.1\r\n\r\n", 400},
        {"get / HTTP/1.1\r\n\r\n", 400},
        {"GET  / HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nno colon\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n: empty\r\n\r\n", 400},
        {"GET x HTTP/1.1\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        const HttpParse p = parse_http_request(c.text, lim);
        EXPECT_EQ(p.state, HttpParse::State::Error) << c.text;
        EXPECT_EQ(p.status, c.status) << c.text;
        EXPECT_FALSE(p.message.empty());
    }
}
