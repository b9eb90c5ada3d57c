// The choice of the web view's scene graph: software rasterizers are told
// apart from real GPUs by their renderer names.
#include <QGuiApplication>

#include <gtest/gtest.h>

#include "render_backend.h"

TEST(RenderBackend, SoftwareRasterizersAreRecognisedByName)
{
    struct Case {
        const char* renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Gallium 0.4 on SWR", true},
        {"GDI Generic", true},
        {"Microsoft Basic Render Driver", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"ANGLE (Intel, Intel(R) Iris(R) Xe Graphics Direct3D11 vs_5_0 ps_5_0, D3D11)", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_software_gl_renderer(QString::fromLatin1(c.renderer)), c.software) << c.renderer;
}

TEST(RenderBackend, ProbeWithoutOpenGLGivesAnEmptyName)
{
    // The offscreen platform without an X display has no OpenGL: the probe
    // must say so instead of failing.
    if (QGuiApplication::platformName() != QLatin1String("offscreen") || qEnvironmentVariableIsSet("DISPLAY"))
        GTEST_SKIP() << "runs on the offscreen platform without a display only";
    EXPECT_TRUE(probe_gl_renderer().isEmpty());
}

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
