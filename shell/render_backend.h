// Which scene graph draws the web view.  On a machine whose OpenGL is a
// software rasterizer (llvmpipe in a virtual machine or on a remote
// desktop, Windows' basic render driver) the GL path composites every
// frame on the CPU, several times dearer than Qt Quick's own software
// renderer; there the program switches to the latter before the first
// window exists.  A QT_QUICK_BACKEND chosen by the user is left alone.
#pragma once

#include <QString>

// True for the renderer names of known software rasterizers.
bool is_software_gl_renderer(const QString& renderer);

// The GL_RENDERER text of a throwaway context, or an empty text when no
// OpenGL context can be made.  Needs the application object.
QString probe_gl_renderer();

// Picks the backend as described above and logs the choice.  Call after
// the application object exists and before any web view is made.
void choose_scene_graph_backend();
