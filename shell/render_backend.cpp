#include "render_backend.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <iostream>

bool is_software_gl_renderer(const QString& renderer)
{
    static const char* const software[] = {"llvmpipe", "softpipe",    "software rasterizer",
                                           "swr",      "gdi generic", "microsoft basic render"};
    const QString name = renderer.toLower();
    for (const char* s : software)
        if (name.contains(QLatin1String(s)))
            return true;
    return false;
}

QString probe_gl_renderer()
{
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto* text = context.functions()->glGetString(GL_RENDERER);
    const QString renderer = text ? QString::fromLatin1(reinterpret_cast<const char*>(text)) : QString();
    context.doneCurrent();
    return renderer;
}

void choose_scene_graph_backend()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QMLSCENE_DEVICE"))
        return;
    const QString renderer = probe_gl_renderer();
    if (!renderer.isEmpty() && !is_software_gl_renderer(renderer))
        return;
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    std::cout << "Drawing the page without OpenGL ("
              << (renderer.isEmpty() ? std::string("no OpenGL context")
                                     : "OpenGL renderer is " + renderer.toStdString())
              << ")" << std::endl;
}
