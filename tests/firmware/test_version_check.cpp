// The version check against the loopback storage server.
#include <gtest/gtest.h>

#include <QMutex>
#include <QObject>

#include "fake_storage.h"
#include "fw_version_check.h"
#include "link_port.h"
#include "mirror.h"
#include "settings.h"

using nlohmann::json;

namespace {

// In the REST form the object name is one path segment, so its slash is written %2F; the GCS form
// below keeps a plain slash. The tests compare these strings with the request log character by
// character, so the encoding and the query must match exactly.
const QString K_REST_PATH =
    QStringLiteral("/v0/b/orvolo-dsp.firebasestorage.app/o/Orvolo%20Firmware%2Fversion.json?alt=media");
const QString K_GCS_PATH = QStringLiteral("/orvolo-dsp.firebasestorage.app/Orvolo%20Firmware/version.json");

// Order is part of the expectation: for each bucket name the REST address comes before the GCS
// one. The bucket names follow from the settings in SetUp: the project with the current domain,
// the project with the legacy domain, then the bare project.
const QStringList K_ALL_SIX = {
    K_REST_PATH,
    K_GCS_PATH,
    "/v0/b/orvolo-dsp.appspot.com/o/Orvolo%20Firmware%2Fversion.json?alt=media",
    "/orvolo-dsp.appspot.com/Orvolo%20Firmware/version.json",
    "/v0/b/orvolo-dsp/o/Orvolo%20Firmware%2Fversion.json?alt=media",
    "/orvolo-dsp/Orvolo%20Firmware/version.json",
};

// This line shows the unencoded object name in the first bucket, and it stays the same whichever
// candidate delivers the file in the end.
const QString K_CHECKING =
    QStringLiteral("Checking version from: gs://orvolo-dsp.firebasestorage.app/Orvolo Firmware/version.json");

// A link whose box answers the version request by the time the check looks.
class FakeLink : public LinkPort {
public:
    explicit FakeLink(bool connected) : connected_(connected) { }
    // The mirror is filled before write() returns, so no timing is involved: whatever the frame
    // holds, the device version is 2.0.1 as soon as the request has been sent.
    void write(const Frame& frame) override
    {
        QMutexLocker lock(&mutex_);
        frames_.push_back(frame);
        mirror().set_device_version("2.0.1");
    }
    bool is_connected() const override { return connected_; }
    // Returns a copy made under the lock, so the caller can look through it without holding
    // mutex_.
    std::vector<Frame> frames()
    {
        QMutexLocker lock(&mutex_);
        return frames_;
    }

private:
    bool connected_;
    QMutex mutex_;
    std::vector<Frame> frames_;
};

// An empty result can be a genuine outcome, so done tells a finished check from one that never
// reported. An empty failure means that no failed signal was delivered.
struct CheckRun {
    QStringList lines;
    QVariantMap result;
    QString failure;
    bool done = false;
};

// Runs one check to its end and gathers its signals. An empty probe or a timeout of 0 leaves the
// check's own default in place. The outcome of wait_until is not passed on; a test that depends on
// completion looks at run.done.
CheckRun run_check(bool is_beta, LinkPort* link, fw::NetworkProbe probe = {}, int timeout_ms = 0)
{
    CheckRun run;
    FW_VersionCheck check(is_beta, link);
    if (probe)
        check.set_network_probe(probe);
    if (timeout_ms > 0)
        check.set_timeout_ms(timeout_ms);
    // As the context object, receiver makes the lambdas run in the calling thread when a signal
    // comes from another one. It is declared last, so it is destroyed first and cuts the
    // connections before the check goes away.
    QObject receiver;
    QObject::connect(&check, &FW_VersionCheck::progress, &receiver, [&](const QString& line) { run.lines << line; });
    QObject::connect(&check, &FW_VersionCheck::failed, &receiver, [&](const QString& reason) { run.failure = reason; });
    // The result is stored before done is set, because done is what ends the wait.
    QObject::connect(&check, &FW_VersionCheck::finished, &receiver, [&](const QVariantMap& result) {
        run.result = result;
        run.done = true;
    });
    check.start();
    wait_until([&] { return run.done; });
    check.wait();
    return run;
}

class FirmwareVersionCheck : public ::testing::Test {
protected:
    // The settings and the mirror are global and outlive a test. Without the reset, a device
    // version left by an earlier test would break those that expect an empty one.
    void SetUp() override
    {
        settings::firmware_project = "orvolo-dsp";
        settings::bucket_domain_current = "firebasestorage.app";
        settings::bucket_domain_legacy = "appspot.com";
        mirror().reset_for_tests();
    }
    // GoogleTest builds a new fixture for each test, so the routes and the request log of one test
    // do not reach the next.
    FakeStorage storage;
};

}  // namespace

TEST_F(FirmwareVersionCheck, FileOnSecondCandidateIsFetchedWithExactlyTwoRequests)
{
    // The doubled braces matter: nlohmann::json turns a list into an object only if every element
    // is a pair starting with a string. The REST path has no route here, so the check has to move
    // on to the second candidate.
    const json routes = {{K_GCS_PATH.toStdString(),
                          {{"body", R"({"version": "1.3.0", "build": 7, "url": "https://x.example/fw.bin"})"}}}};
    ASSERT_TRUE(storage.start(routes)) << storage.error().toStdString();

    const CheckRun run = run_check(false, nullptr);

    ASSERT_TRUE(run.done);
    EXPECT_EQ(storage.requests(), (QStringList{K_REST_PATH, K_GCS_PATH}));
    // The fields are expected in the order of the file (version, build, url), not sorted by key.
    EXPECT_EQ(run.lines,
              (QStringList{K_CHECKING, "--- Firmware Version Info ---", "version: 1.3.0", "build: 7",
                           "url: https://x.example/fw.bin", "----------------------------",
                           "Device not connected, skipping hardware version check."}));
    EXPECT_EQ(run.result.value("version").toString(), QStringLiteral("1.3.0"));
    EXPECT_EQ(run.result.value("build").toInt(), 7);
    EXPECT_EQ(run.result.value("url").toString(), QStringLiteral("https://x.example/fw.bin"));
    // A missing key would also read as an empty string on the next line, so its presence is
    // checked separately.
    EXPECT_TRUE(run.result.contains("device_version"));
    EXPECT_EQ(run.result.value("device_version").toString(), QString());
}

TEST_F(FirmwareVersionCheck, AllSixFailingReportsTheLastErrorAndOnlyTheDeviceVersion)
{
    // There is no link in this test, so 1.0.0 can reach the result only from the mirror.
    mirror().set_device_version("1.0.0");
    ASSERT_TRUE(storage.start(json::object())) << storage.error().toStdString();

    const CheckRun run = run_check(false, nullptr);

    ASSERT_TRUE(run.done);
    EXPECT_EQ(storage.requests(), K_ALL_SIX);
    EXPECT_EQ(run.lines,
              (QStringList{K_CHECKING, "Failed to fetch version info. Last error: HTTP Error 404: Not Found",
                           "Device not connected, skipping hardware version check."}));
    EXPECT_EQ(run.result, (QVariantMap{{"device_version", "1.0.0"}}));
}

TEST_F(FirmwareVersionCheck, BetaReadsVersionbetaJsonAndSkipsBodiesThatAreNotUtf8)
{
    const QString beta_rest = "/v0/b/orvolo-dsp.firebasestorage.app/o/Orvolo%20Firmware%2Fversionbeta.json?alt=media";
    const QString beta_gcs = "/orvolo-dsp.firebasestorage.app/Orvolo%20Firmware/versionbeta.json";
    // The bytes FF FE are not valid UTF-8 and a JSON string cannot carry them, so this body is
    // served from a file. The request succeeds, yet the check must still go on to the second
    // address.
    const json routes = {
        {beta_rest.toStdString(), {{"body_file", storage.write_file("bad.bin", "\xff\xfe{}").toStdString()}}},
        {beta_gcs.toStdString(), {{"body", R"({"Version": "2.0.0-beta"})"}}}};
    ASSERT_TRUE(storage.start(routes)) << storage.error().toStdString();

    const CheckRun run = run_check(true, nullptr);

    EXPECT_EQ(storage.requests(), (QStringList{beta_rest, beta_gcs}));
    EXPECT_EQ(run.lines.value(0),
              QStringLiteral("Checking version from: gs://orvolo-dsp.firebasestorage.app/"
                             "Orvolo Firmware/versionbeta.json"));
    EXPECT_EQ(run.result.value("Version").toString(), QStringLiteral("2.0.0-beta"));
}

TEST_F(FirmwareVersionCheck, ContentThatIsNotJsonIsShownWholeAndLeavesOnlyTheDeviceVersion)
{
    ASSERT_TRUE(storage.start({{K_REST_PATH.toStdString(), {{"body", "not json at all"}}}}));

    const CheckRun run = run_check(false, nullptr);

    EXPECT_EQ(
        run.lines,
        (QStringList{K_CHECKING, "--- Firmware Version Info ---", "Error parsing JSON content.", "not json at all",
                     "----------------------------", "Device not connected, skipping hardware version check."}));
    // Comparing the whole map also proves that nothing from the unreadable body got in.
    EXPECT_EQ(run.result, (QVariantMap{{"device_version", ""}}));
}

TEST_F(FirmwareVersionCheck, JsonThatIsNotAnObjectEndsWithAnEmptyResult)
{
    ASSERT_TRUE(storage.start({{K_REST_PATH.toStdString(), {{"body", "[1, 2, 3]"}}}}));

    const CheckRun run = run_check(false, nullptr);

    // The result is empty before the check starts too, so only done shows that finished was really
    // signalled. Unlike the non-JSON case, not even device_version is present.
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.result.isEmpty());
}

TEST_F(FirmwareVersionCheck, ConnectedBoxGetsTheShortVersionRequestAndItsAnswerIsInTheResult)
{
    ASSERT_TRUE(storage.start({{K_REST_PATH.toStdString(), {{"body", R"({"version": "2.0.1"})"}}}}));
    FakeLink link(true);

    const CheckRun run = run_check(false, &link);

    // The request is 180 twice followed by 63 zeros, 65 bytes in all.
    Frame expected(65, 0);
    expected[0] = 180;
    expected[1] = 180;
    // ASSERT stops the test here if no frame was sent, before the next line indexes the list.
    ASSERT_EQ(link.frames().size(), 1u);
    EXPECT_EQ(link.frames()[0], expected);
    EXPECT_EQ(run.lines.last(), QStringLiteral("Reading device firmware version..."));
    EXPECT_EQ(run.result.value("device_version").toString(), QStringLiteral("2.0.1"));
    EXPECT_EQ(run.result.value("version").toString(), QStringLiteral("2.0.1"));
}

TEST_F(FirmwareVersionCheck, DisconnectedBoxGetsNoFrame)
{
    ASSERT_TRUE(storage.start({{K_REST_PATH.toStdString(), {{"body", "{}"}}}}));
    // The link exists but reports no connection, which must give the same closing line as a null
    // link.
    FakeLink link(false);

    const CheckRun run = run_check(false, &link);

    EXPECT_TRUE(link.frames().empty());
    EXPECT_EQ(run.lines.last(), QStringLiteral("Device not connected, skipping hardware version check."));
}

TEST_F(FirmwareVersionCheck, RedirectIsFollowedAndAStalledCandidateTimesOut)
{
    // The first candidate stalls and runs into the 1000 ms limit, so its version 9 must not win.
    // The second redirects, and the request log shows the target as a third request before 1.4 is
    // accepted.
    const json routes = {{K_REST_PATH.toStdString(), {{"body", "{\"version\": \"9\"}"}, {"stall_after", 2}}},
                         {K_GCS_PATH.toStdString(), {{"redirect", "/moved/version.json"}}},
                         {"/moved/version.json", {{"body", "{\"version\": \"1.4\"}"}}}};
    ASSERT_TRUE(storage.start(routes));
    CheckRun run;
    FW_VersionCheck check(false, nullptr);
    check.set_timeout_ms(1000);
    QObject receiver;
    QObject::connect(&check, &FW_VersionCheck::finished, &receiver, [&](const QVariantMap& result) {
        run.result = result;
        run.done = true;
    });
    check.start();
    ASSERT_TRUE(wait_until([&] { return run.done; }));
    check.wait();

    EXPECT_EQ(storage.requests(), (QStringList{K_REST_PATH, K_GCS_PATH, "/moved/version.json"}));
    EXPECT_EQ(run.result.value("version").toString(), QStringLiteral("1.4"));
}

// ---- why a check found nothing ----

namespace {

// One row of the table: the failed attempts in order, the network state handed to
// describe_check_failure, and the text it must return. The name becomes part of the test name, so
// it must be unique and hold only letters, digits and underscores.
struct FailureCase {
    const char* name;
    std::vector<fw::AttemptFailure> attempts;
    bool network;
    QString expected;
};

std::vector<FailureCase> failure_cases()
{
    using F = fw::HttpGet::Failure;
    // The fields are kind, host and message. "unknown host" quotes the host, while "no network"
    // quotes the message, as the first two rows show.
    const fw::AttemptFailure host{F::HostNotFound, "a.example", "Host a.example not found"};
    const fw::AttemptFailure refused{F::NoConnection, "127.0.0.1", "Connection refused"};
    const fw::AttemptFailure not_found{F::BadAnswer, "b.example", "HTTP Error 404: Not Found"};
    const fw::AttemptFailure slow{F::TimedOut, "c.example", "Timed out: no data from the server for 10 seconds"};
    // A bad answer outranks an unknown host whether it comes first or last, and even when network
    // is false, since an answer proves that a server was reached. For a time-out, the leading
    // "Timed out: " of the message is replaced by "time-out: ".
    return {
        {"UnknownHost", {host, host}, true, "unknown host: a.example"},
        {"NoNetworkAtAll", {host, host}, false, "no network: Host a.example not found"},
        {"NothingListens", {refused}, true, "server not reachable: Connection refused"},
        {"NothingListensWithoutNetwork", {refused}, false, "no network: Connection refused"},
        {"AnAnswerSaysMoreThanSilence", {not_found, host}, true, "bad answer: HTTP Error 404: Not Found"},
        {"AnAnswerNeedsNoNetworkProbe", {host, not_found}, false, "bad answer: HTTP Error 404: Not Found"},
        {"TimeOut", {host, slow}, true, "time-out: no data from the server for 10 seconds"},
        {"Cancelled", {{F::Cancelled, "", "Cancelled"}}, true, "cancelled"},
    };
}

class CheckFailureText : public ::testing::TestWithParam<FailureCase> { };

TEST_P(CheckFailureText, NamesTheKindOfFailure)
{
    const FailureCase& c = GetParam();
    EXPECT_EQ(fw::describe_check_failure(c.attempts, c.network), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckFailureText, ::testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareVersionCheck, EveryFailureKindIsSignalledBeforeTheResult)
{
    // An error status from every address.
    ASSERT_TRUE(storage.start(json::object())) << storage.error().toStdString();
    // run_check stops waiting once finished has arrived, so the reason is found here because
    // failed was signalled earlier.
    EXPECT_EQ(run_check(false, nullptr).failure, QStringLiteral("bad answer: HTTP Error 404: Not Found"));
}

TEST_F(FirmwareVersionCheck, ContentThatIsNoVersionFileIsABadAnswer)
{
    ASSERT_TRUE(storage.start({{K_REST_PATH.toStdString(), {{"body", "not json at all"}}}}));
    // The download itself succeeds, but unusable content is still reported as a failure, in the
    // same class as an HTTP error.
    EXPECT_EQ(run_check(false, nullptr).failure, QStringLiteral("bad answer: the version file is not JSON"));
}

TEST_F(FirmwareVersionCheck, JsonThatIsNoObjectIsABadAnswer)
{
    ASSERT_TRUE(storage.start({{K_REST_PATH.toStdString(), {{"body", "[1]"}}}}));
    EXPECT_EQ(run_check(false, nullptr).failure, QStringLiteral("bad answer: the version file is not a JSON object"));
}

TEST_F(FirmwareVersionCheck, ClosedPortIsNoNetworkWhenTheComputerHasNone)
{
    // The storage server is not started; both bases point to a loopback port where the connection
    // is expected to be refused. The two runs differ only in the probe, which alone decides
    // between the two prefixes. The rest of the text comes from the connection error, so only the
    // prefix is compared.
    settings::firebase_rest_base = "http://127.0.0.1:9";
    settings::gcs_public_base = "http://127.0.0.1:9";
    const CheckRun offline = run_check(false, nullptr, [] { return false; });
    EXPECT_TRUE(offline.failure.startsWith("no network: ")) << offline.failure.toStdString();
    EXPECT_EQ(offline.result, (QVariantMap{{"device_version", ""}}));
    const CheckRun online = run_check(false, nullptr, [] { return true; });
    EXPECT_TRUE(online.failure.startsWith("server not reachable: ")) << online.failure.toStdString();
}

TEST_F(FirmwareVersionCheck, NameThatDoesNotResolveIsAnUnknownHost)
{
    // The top-level domain .invalid is reserved and never resolves. The probe answers true, so the
    // outcome does not depend on the network of the test machine.
    settings::firebase_rest_base = "http://no-such-host.invalid";
    settings::gcs_public_base = "http://no-such-host.invalid";
    const CheckRun run = run_check(false, nullptr, [] { return true; });
    EXPECT_EQ(run.failure, QStringLiteral("unknown host: no-such-host.invalid"));
}

TEST_F(FirmwareVersionCheck, SilentServerIsATimeOut)
{
    json routes = json::object();
    for (const QString& path : K_ALL_SIX)
        routes[path.toStdString()] = {{"body", "{}"}, {"stall_after", 0}};
    ASSERT_TRUE(storage.start(routes));
    const CheckRun run = run_check(false, nullptr, {}, 300);
    // The limit appears in seconds, so 300 ms reads as 0.3.
    EXPECT_EQ(run.failure, QStringLiteral("time-out: no data from the server for 0.3 seconds"));
}

TEST_F(FirmwareVersionCheck, FetchedVersionFileSignalsNoFailure)
{
    ASSERT_TRUE(storage.start({{K_REST_PATH.toStdString(), {{"body", R"({"version": "1.3.0"})"}}}}));
    const CheckRun run = run_check(false, nullptr);
    EXPECT_TRUE(run.failure.isEmpty());
}

}  // namespace
