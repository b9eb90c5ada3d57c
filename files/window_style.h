// The look shared by the program's small native windows (preset manager, EQ
// import, reference curves) and the folder their open dialogs start in.
#pragma once

#include <QString>

class QWidget;

// Registers WebPages2/font/Aptos.ttf and gives the window the dark style in
// that font at `pixels`; logs "Failed to load custom font." and leaves the
// default look when the font cannot be loaded.
void apply_native_window_style(QWidget* window, int pixels);

// ~/Documents when it exists, else the platform's documents location.
QString documents_start_folder();
