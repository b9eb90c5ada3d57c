// Hostile input against the whole program: page requests that are huge,
// deeply nested or crafted, and user data files that are deep, huge or not
// files at all.  The program must not crash, reset the box, grow a file or
// queue without bound; it goes on answering the page afterwards.
#include <QDir>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "commands.h"
#include "shell_fixture.h"

namespace {

std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string repeated(const std::string& item, int n)
{
    std::string out;
    out.reserve((item.size() + 1) * std::size_t(n));
    for (int i = 0; i < n; ++i)
        out += (i ? "&" : "") + item;
    return out;
}

QString autoeq_apply(const std::string& document)
{
    return QStringLiteral("autoeq_apply=") +
        QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(document)));
}

class HostileTest : public ShellTest {
protected:
    // True when a plain change still reaches the box afterwards.
    bool still_answers()
    {
        sim::clear_frame_log();
        window->handle_data(QStringLiteral("channel-5-Phase=1"));
        return wait_for(
            [] {
                for (const auto& f : sim::frames_written())
                    if (f[0] == K_CMD_PHASE)
                        return true;
                return false;
            },
            30000);
    }

    bool reset_frame_sent() const
    {
        for (const auto& f : sim::frames_written())
            if (f[0] == K_CMD_FACTORY_RESET)
                return true;
        return false;
    }
};

struct HostileRequest {
    const char* what;
    QString (*request)();
};

const HostileRequest K_REQUESTS[] = {
    {"auto-EQ apply nested 85,000 deep",
     [] { return autoeq_apply(R"({"context":{"channels":[{"id":0,"Vol":)" + nested(85000) + "}]}}"); }},
    {"auto-EQ apply without id, nested",
     [] { return autoeq_apply(R"({"context":{"channels":[{"Vol":)" + nested(85000) + "}]}}"); }},
    {"auto-EQ apply presetLoad nested",
     [] { return autoeq_apply(R"({"context":{"presetLoad":)" + nested(85000) + "}}"); }},
    {"20,000 copies of one band item",
     [] { return QString::fromStdString(repeated("channel-0-band-0-freq=5", 20000)); }},
    {"20,000 band items of a band that does not exist",
     [] { return QString::fromStdString(repeated("channel-0-band-9-freq=100", 20000)); }},
    {"10,000 filter items that do not parse",
     [] { return QString::fromStdString(repeated("channel-0-bandlpfFreq=x", 10000)); }},
    {"a million separators", [] { return QString(1000000, QLatin1Char('&')); }},
    {"values outside every range",
     [] { return QStringLiteral("channel-0-Vol=-1000000&masterVol=-99999&DelayUnit=99&DelayUnit=300"); }},
    {"factory reset spelled around the dialog", [] { return QStringLiteral("channel-0-Vol=1&factoryReset=+165"); }},
    {"a channel that does not exist opens nothing", [] { return QStringLiteral("channel-2147483647-loadRefCurve=1"); }},
};

TEST_F(HostileTest, CraftedPageRequestsAreRefusedAndThePageIsStillServed)
{
    start_and_settle();
    window->set_polling(false);
    for (const HostileRequest& r : K_REQUESTS) {
        SCOPED_TRACE(r.what);
        const QString request = r.request();
        sim::clear_frame_log();
        // A question the request opens is answered No.
        QTimer::singleShot(300, [] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                d->reject();
        });
        QElapsedTimer t;
        t.start();
        window->handle_data(request);
        const qint64 handled_ms = t.elapsed();
        pump(200);
        // A figure for the note, not a limit: how long the GUI thread was busy.
        std::printf("hostile: %-50s %8d bytes handled in %lld ms, %d frames queued\n", r.what, int(request.size()),
                    static_cast<long long>(handled_ms), link->queued_frames());
        EXPECT_LE(static_cast<std::size_t>(link->queued_frames()), DeviceSession::K_LINK_QUEUE_MAX_FRAMES);
        EXPECT_FALSE(reset_frame_sent());
        while (window->device_session()->sequence_running())
            pump(50);
        EXPECT_TRUE(still_answers());
        EXPECT_FALSE(reset_frame_sent());
    }
    // A figure for the note: the whole program's resident memory afterwards.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                std::printf("hostile: after all requests %s\n", line.simplified().constData());
    // Dialogs the requests may have opened are answered by the hooks; the
    // window that opens nothing for channel 2147483648 opened nothing.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible() && w != window.get() && w->windowTitle().contains(QStringLiteral("Channel")))
            << w->windowTitle().toStdString();
}

// User data files that are not what they should be: the program starts,
// reads the box, leaves the file as it is and goes on.
struct HostileFile {
    const char* what;
    const char* name;
    // Makes the file at path; false when this machine cannot.
    bool (*make)(const QString& path);
};

bool write_text(const QString& path, const std::string& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.data(), qint64(text.size())) == qint64(text.size());
}

const HostileFile K_FILES[] = {
    {"names file of 10,000 brackets", "presetsnames.json",
     [](const QString& p) { return write_text(p, nested(10000)); }},
    {"names file with a member nested 100,000 deep", "presetsnames.json",
     [](const QString& p) { return write_text(p, R"({"presets":[{"x":)" + nested(100000) + "}]}"); }},
    {"names file that is a FIFO", "presetsnames.json",
     [](const QString& p) { return mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }},
    {"names file linked to /dev/zero", "presetsnames.json",
     [](const QString& p) { return symlink("/dev/zero", QFile::encodeName(p).constData()) == 0; }},
    {"curve file with a channel member nested 100,000 deep", "saved_ref_curve.json",
     [](const QString& p) { return write_text(p, R"({"1":{"x":)" + nested(100000) + "}}"); }},
    {"curve file that is a FIFO", "saved_ref_curve.json",
     [](const QString& p) { return mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }},
    {"curve file linked to /dev/zero", "saved_ref_curve.json",
     [](const QString& p) { return symlink("/dev/zero", QFile::encodeName(p).constData()) == 0; }},
};

class HostileFileTest : public HostileTest, public ::testing::WithParamInterface<HostileFile> { };

TEST_P(HostileFileTest, TheProgramStartsReadsTheBoxAndLeavesTheFileAlone)
{
    const HostileFile& f = GetParam();
    const QString dir = appdata.filePath(QStringLiteral("Orvolo"));
    QDir().mkpath(dir);
    const QString path = QString::fromLatin1(f.name) == QLatin1String("saved_ref_curve.json")
        ? window->snapshot().ref_curve_file
        : dir + QLatin1Char('/') + QString::fromLatin1(f.name);
    ASSERT_TRUE(f.make(path)) << f.what;
    struct stat before { };
    ASSERT_EQ(lstat(QFile::encodeName(path).constData(), &before), 0);

    start_and_settle();
    // A preset rename makes the program rewrite the names file, and a
    // reference curve reset the curve file.
    window->receive_json_from_wiz(QStringLiteral(R"({"context":{"presetRename":{"index":2,"name":"Car"}}})"));
    window->handle_data(QStringLiteral("channel-1-resetGraph=1"));
    pump(500);
    window->send_initial_data();
    ASSERT_TRUE(wait_for([&] { return !window->snapshot().ignore_handle_data; }, 15000));
    EXPECT_TRUE(still_answers());

    struct stat after { };
    ASSERT_EQ(lstat(QFile::encodeName(path).constData(), &after), 0) << "the file is gone";
    EXPECT_EQ(before.st_mode & S_IFMT, after.st_mode & S_IFMT) << "the file changed its kind";
    if (!S_ISREG(before.st_mode))
        return;
    if (QString::fromLatin1(f.name) == QLatin1String("presetsnames.json")) {
        // A names file that cannot be read is kept as a copy beside it and
        // then written anew.
        const QStringList copies =
            QDir(dir).entryList({QStringLiteral("presetsnames.json.broken-*")}, QDir::Files, QDir::Name);
        ASSERT_EQ(copies.size(), 1) << copies.join(' ').toStdString();
        EXPECT_EQ(QFileInfo(dir + QLatin1Char('/') + copies.first()).size(), qint64(before.st_size));
        EXPECT_LT(after.st_size, before.st_size) << "the names file was not written anew";
        return;
    }
    EXPECT_EQ(before.st_size, after.st_size) << "the file was rewritten";
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFileTest, ::testing::ValuesIn(K_FILES),
                         [](const ::testing::TestParamInfo<HostileFile>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace

int main(int argc, char** argv)
{
    return run_shell_tests(argc, argv);
}
