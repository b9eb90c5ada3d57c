// The page's zoom: the screen's share, the person's steps, the bounds, and
// the keys that change it, remembered in the settings file.
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "page_zoom.h"

namespace {

constexpr double K_NAN = std::numeric_limits<double>::quiet_NaN();
constexpr double K_INF = std::numeric_limits<double>::infinity();

struct Row {
    double in;
    double want;
};

TEST(ZoomRules, ScreenFactorIsLogicalDpiOver96InQuartersWithinBounds)
{
    const std::vector<Row> rows = {{96, 1.0},  {100, 1.0}, {110, 1.25}, {120, 1.25}, {144, 1.5},
                                   {144.155, 1.5}, {192, 2.0}, {72, 1.0}, {0, 1.0}, {-96, 1.0},
                                   {K_NAN, 1.0}, {K_INF, 1.0}, {960, 3.0}};
    for (const Row& r : rows)
        EXPECT_DOUBLE_EQ(zoom_rules::screen_factor(r.in), r.want) << "dpi " << r.in;
}

TEST(ZoomRules, RememberedZoomIsTheNearestStep)
{
    const std::vector<Row> rows = {{1.0, 1.0},  {1.3, 1.25}, {1.12, 1.1}, {0.0, 0.5},   {-4, 0.5},
                                   {99, 2.0},   {K_NAN, 1.0}, {K_INF, 1.0}, {-K_INF, 1.0}, {0.68, 0.67}};
    for (const Row& r : rows)
        EXPECT_DOUBLE_EQ(zoom_rules::user_step(r.in), r.want) << "stored " << r.in;
}

TEST(ZoomRules, KeysWalkTheStepsAndStopAtTheEnds)
{
    std::vector<double> up, down;
    for (double z = 1.0, last = 0; z != last; last = z, z = zoom_rules::step_in(z))
        up.push_back(z);
    for (double z = 1.0, last = 0; z != last; last = z, z = zoom_rules::step_out(z))
        down.push_back(z);
    EXPECT_EQ(up, (std::vector<double>{1.0, 1.1, 1.25, 1.5, 1.75, 2.0}));
    EXPECT_EQ(down, (std::vector<double>{1.0, 0.9, 0.8, 0.75, 0.67, 0.5}));
}

TEST(ZoomRules, PageZoomIsThePersonsTimesTheScreensWithinBounds)
{
    struct Case {
        double user, screen, want;
    };
    const std::vector<Case> rows = {{1.0, 1.0, 1.0},  {1.0, 1.5, 1.5}, {1.25, 2.0, 2.5}, {2.0, 2.0, 3.0},
                                    {0.5, 1.0, 0.5},  {2.0, K_NAN, 2.0}, {1.0, -1, 1.0}, {7.0, 1.0, 2.0}};
    for (const Case& c : rows)
        EXPECT_DOUBLE_EQ(zoom_rules::page_zoom(c.user, c.screen), c.want) << c.user << " x " << c.screen;
}

// The keys on a window, with the settings file in a folder of its own.
class PageZoomKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("orvolo-settings.ini"));
        window.resize(200, 100);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    double stored() const { return QSettings(file, QSettings::IniFormat).value("page/zoom").toDouble(); }
    void press(Qt::Key key) { QTest::keyClick(&window, key, Qt::ControlModifier); }

    QTemporaryDir dir;
    QString file;
    QWidget window;
    std::vector<double> applied;
};

TEST_F(PageZoomKeys, CtrlPlusMinusAndZeroChangeTheViewAndAreRemembered)
{
    PageZoom zoom(&window, file, [this](double z) { applied.push_back(z); });
    press(Qt::Key_Plus);
    press(Qt::Key_Equal);  // Ctrl+= is Ctrl+Plus without Shift
    EXPECT_EQ(applied, (std::vector<double>{1.1, 1.25}));
    EXPECT_DOUBLE_EQ(stored(), 1.25);
    press(Qt::Key_Minus);
    press(Qt::Key_Minus);
    press(Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(zoom.user_zoom(), 0.9);
    EXPECT_DOUBLE_EQ(stored(), 0.9);
    press(Qt::Key_0);
    EXPECT_DOUBLE_EQ(applied.back(), 1.0);
    EXPECT_DOUBLE_EQ(stored(), 1.0);
}

TEST_F(PageZoomKeys, TheNextStartTakesTheRememberedZoom)
{
    {
        PageZoom first(&window, file, {});
        first.zoom_in();
        first.zoom_in();
    }
    PageZoom second(&window, file, [this](double z) { applied.push_back(z); });
    EXPECT_DOUBLE_EQ(second.user_zoom(), 1.25);
    second.reapply();
    EXPECT_EQ(applied, (std::vector<double>{1.25}));
}

TEST_F(PageZoomKeys, ABrokenSettingsFileGivesAStepWithinBounds)
{
    const std::vector<std::pair<const char*, double>> rows = {
        {"abc", 1.0}, {"1e308", 2.0}, {"-3", 0.5}, {"nan", 1.0}, {"", 1.0}, {"1.3", 1.25}};
    for (const auto& [text, want] : rows) {
        {
            QSettings settings(file, QSettings::IniFormat);
            settings.setValue("page/zoom", QString::fromLatin1(text));
        }
        PageZoom zoom(&window, file, {});
        EXPECT_DOUBLE_EQ(zoom.user_zoom(), want) << "stored '" << text << "'";
        EXPECT_GE(zoom.zoom(), zoom_rules::K_MIN_ZOOM);
        EXPECT_LE(zoom.zoom(), zoom_rules::K_MAX_ZOOM);
    }
}

TEST_F(PageZoomKeys, WithoutAScreenThePageKeepsThePersonsZoom)
{
    PageZoom zoom(&window, QString(), [this](double z) { applied.push_back(z); });
    zoom.zoom_in();
    zoom.follow_screen(nullptr);
    EXPECT_DOUBLE_EQ(zoom.screen_factor(), 1.0);
    EXPECT_EQ(applied, (std::vector<double>{1.1, 1.1}));
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
