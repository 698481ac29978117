#pragma once

#include <memory>
#include <string>

#include "settings/KeyValueStore.h"

class QSettings;

namespace nuvra::app {

// The user's settings in an INI file, $XDG_CONFIG_HOME/nuvra/nuvra.conf by default. The file keeps no
// types, so a value is read back in the kind of its registered default (a list of one path would
// otherwise come back as a string). When the file cannot be read or written, values set in this run
// still answer until it ends; the failure is logged once, saying which of the two it was.
class SettingsFile final : public KeyValueStore {
public:
    // `path` empty means defaultPath().
    explicit SettingsFile(std::string path = {});
    ~SettingsFile() override;

    std::optional<SettingValue> stored(std::string_view key) const override;
    void set(std::string_view key, SettingValue value) override;
    void remove(std::string_view key) override;

    const std::string& path() const { return path_; }
    // True until the file has failed to be read or written.
    bool writable() const { return !failureLogged_; }

    // $XDG_CONFIG_HOME/nuvra/nuvra.conf, or ~/.config/nuvra/nuvra.conf when that is unset, empty or relative.
    static std::string defaultPath();

private:
    void save();
    void noteFailure();

    std::string path_;
    std::unique_ptr<QSettings> settings_;
    bool failureLogged_ = false;
};

}  // namespace nuvra::app
