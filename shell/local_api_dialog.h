// The Local API window: on or off, the port, the address and token clients
// use, and the volume limits remote control is held to.  It only shows and
// edits LocalApiHost's settings; the API itself has no widgets.
#pragma once

#include <QDialog>

class LocalApiHost;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QSpinBox;

class LocalApiDialog : public QDialog {
    Q_OBJECT
public:
    explicit LocalApiDialog(LocalApiHost* host, QWidget* parent = nullptr);

private:
    void show_settings();
    void show_state();
    void apply();

    LocalApiHost* host_;
    QCheckBox* on_;
    QSpinBox* port_;
    QLabel* state_;
    QLineEdit* url_;
    QLineEdit* token_;
    QCheckBox* limits_on_;
    QDoubleSpinBox* master_;
    QDoubleSpinBox* output_;
    QDoubleSpinBox* step_;
};
