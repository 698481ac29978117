#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nuvra {

// One stored setting: the four kinds of value the preferences use.
using SettingValue = std::variant<bool, int64_t, std::string, std::vector<std::string>>;

// The user's settings as keys and values, with registered defaults that answer for keys the user has
// not stored. The application keeps them in an INI file; the snapshot mode and tests in memory.
// Readers of a missing or differently typed value get the type's empty value, never an error.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;

    // The value the user stored, if any.
    virtual std::optional<SettingValue> stored(std::string_view key) const = 0;
    virtual void set(std::string_view key, SettingValue value) = 0;
    virtual void remove(std::string_view key) = 0;

    // Defaults apply while the user has stored nothing under their key; registering again replaces them.
    void registerDefaults(const std::map<std::string, SettingValue>& defaults);

    // The stored value, else the registered default.
    std::optional<SettingValue> value(std::string_view key) const;
    bool boolean(std::string_view key) const;
    int64_t integer(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::vector<std::string> stringArray(std::string_view key) const;

protected:
    // The registered default of `key`, for a store whose file keeps no types and reads a value back in
    // the kind its default has; null when none is registered.
    const SettingValue* registeredDefault(std::string_view key) const;

private:
    std::map<std::string, SettingValue, std::less<>> defaults_;
};

// Settings that live only as long as the object: snapshots and tests.
class MemoryKeyValueStore final : public KeyValueStore {
public:
    std::optional<SettingValue> stored(std::string_view key) const override;
    void set(std::string_view key, SettingValue value) override;
    void remove(std::string_view key) override;

private:
    std::map<std::string, SettingValue, std::less<>> values_;
};

}  // namespace nuvra
