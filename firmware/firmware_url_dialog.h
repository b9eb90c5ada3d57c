// The modal "Firmware Update Management" dialog: the box's and the newest
// version, the beta choice, the download link and the three actions.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class FirmwareURLDialog : public QDialog {
    Q_OBJECT
public:
    explicit FirmwareURLDialog(QWidget* parent);

    void set_server_version(const QString& text);
    void set_device_version(const QString& text);
    QString get_url() const;

    QCheckBox* beta_box() const { return beta_box_; }
    QPushButton* check_button() const { return check_button_; }
    QPushButton* open_tool_button() const { return open_tool_button_; }
    QPushButton* download_button() const { return download_button_; }
    QPushButton* close_button() const { return close_button_; }
    QLineEdit* url_edit() const { return url_edit_; }
    QLabel* device_label() const { return device_label_; }
    QLabel* server_label() const { return server_label_; }

private:
    QLayout* build_version_rows();
    QLayout* build_button_row();

    QLabel* device_label_ = nullptr;
    QLabel* server_label_ = nullptr;
    QCheckBox* beta_box_ = nullptr;
    QPushButton* check_button_ = nullptr;
    QLineEdit* url_edit_ = nullptr;
    QPushButton* open_tool_button_ = nullptr;
    QPushButton* download_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
};
