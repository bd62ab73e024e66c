// The workbench's settings in Qt's settings (the user's configuration folder).
#pragma once

#include <QSettings>

#include "workbench_settings.h"

class qt_settings final : public workbench_settings {
  public:
    // The two names passed here decide where QSettings keeps the values, so changing either one
    // leaves the settings saved so far behind.
    qt_settings() : settings_(QStringLiteral("Quorvel"), QStringLiteral("Workbench")) {}
    std::string value(const std::string& key) const override {
        // A key that was never set gives an empty string, since an empty QVariant converts to an
        // empty QString.
        return settings_.value(QString::fromStdString(key)).toString().toStdString();
    }
    void set_value(const std::string& key, const std::string& value) override {
        settings_.setValue(QString::fromStdString(key), QString::fromStdString(value));
    }

  private:
    QSettings settings_;
};
