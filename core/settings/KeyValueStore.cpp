/*
 * Looks settings up in two layers, the stored values first and the registered defaults second. The
 * typed readers go through value, which asks the subclass's stored and then defaults_, and they
 * convert only between booleans and integers. MemoryKeyValueStore supplies the stored layer from a
 * map.
 */
#include "settings/KeyValueStore.h"

namespace nuvra {

void KeyValueStore::registerDefaults(const std::map<std::string, SettingValue>& defaults) {
    for (const auto& [key, value] : defaults) defaults_.insert_or_assign(key, value);
}

std::optional<SettingValue> KeyValueStore::value(std::string_view key) const {
    // A stored value hides the default even when its kind differs: text stored under a key whose
    // default is true makes boolean return false.
    if (std::optional<SettingValue> own = stored(key)) return own;
    const auto found = defaults_.find(key);
    if (found == defaults_.end()) return std::nullopt;
    return found->second;
}

const SettingValue* KeyValueStore::registeredDefault(std::string_view key) const {
    const auto found = defaults_.find(key);
    return found == defaults_.end() ? nullptr : &found->second;
}

bool KeyValueStore::boolean(std::string_view key) const {
    const std::optional<SettingValue> v = value(key);
    if (!v) return false;
    if (const bool* b = std::get_if<bool>(&*v)) return *b;
    if (const int64_t* n = std::get_if<int64_t>(&*v)) return *n != 0;
    return false;
}

int64_t KeyValueStore::integer(std::string_view key) const {
    const std::optional<SettingValue> v = value(key);
    if (!v) return 0;
    if (const int64_t* n = std::get_if<int64_t>(&*v)) return *n;
    if (const bool* b = std::get_if<bool>(&*v)) return *b ? 1 : 0;
    return 0;
}

// Stored empty text comes back as a value, while a missing key or another kind gives nullopt.
std::optional<std::string> KeyValueStore::string(std::string_view key) const {
    const std::optional<SettingValue> v = value(key);
    if (!v) return std::nullopt;
    if (const std::string* s = std::get_if<std::string>(&*v)) return *s;
    return std::nullopt;
}

std::vector<std::string> KeyValueStore::stringArray(std::string_view key) const {
    const std::optional<SettingValue> v = value(key);
    if (!v) return {};
    if (const auto* list = std::get_if<std::vector<std::string>>(&*v)) return *list;
    return {};
}

std::optional<SettingValue> MemoryKeyValueStore::stored(std::string_view key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void MemoryKeyValueStore::set(std::string_view key, SettingValue value) {
    values_.insert_or_assign(std::string(key), std::move(value));
}

// Once the key is gone, value answers with its registered default again. Removing a key that was
// not stored does nothing.
void MemoryKeyValueStore::remove(std::string_view key) {
    const auto found = values_.find(key);
    if (found != values_.end()) values_.erase(found);
}

}  // namespace nuvra
