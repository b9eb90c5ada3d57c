// Native windows opened from the page, and the reference curves in the graph.
#include "main_window.h"

void MainWindow::open_audiosetupwizard() { log_line(QStringLiteral("Audio Setup Wizard is not available in this build.")); }
void MainWindow::on_srcsel_retrieved(const QVariant&) {}
void MainWindow::open_preset_manager() { log_line(QStringLiteral("Preset Manager is not available in this build.")); }
void MainWindow::open_load_eq_window(int) { log_line(QStringLiteral("EQ import is not available in this build.")); }
void MainWindow::open_load_ref_curve_window(int) { log_line(QStringLiteral("Reference curves are not available in this build.")); }
void MainWindow::receive_json_from_loadRefCurve(const QString&) {}
void MainWindow::load_reference_curves() {}
void MainWindow::reset_reference_curve(int) {}
void MainWindow::open_firmware_update() { log_line(QStringLiteral("Firmware update is not available in this build.")); }
