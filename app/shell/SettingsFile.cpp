#include "shell/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "scan/IndexConfig.h"
#include "system/AppLog.h"

namespace nuvra::app {

namespace {

QString keyName(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

std::optional<bool> asBoolean(const QString& text) {
    if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
    if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
    return std::nullopt;
}

std::vector<std::string> asList(const QVariant& value) {
    std::vector<std::string> list;
    if (value.userType() == QMetaType::QStringList) {
        for (const QString& item : value.toStringList()) list.push_back(item.toStdString());
    } else if (!value.toString().isEmpty()) {
        list.push_back(value.toString().toStdString());
    }
    return list;
}

// A value of unknown kind (no default registered for its key) as the text suggests.
SettingValue guessed(const QVariant& value) {
    if (value.userType() == QMetaType::QStringList) return asList(value);
    const QString text = value.toString();
    if (std::optional<bool> flag = asBoolean(text)) return *flag;
    bool number = false;
    const qlonglong n = text.toLongLong(&number);
    if (number) return int64_t{n};
    return text.toStdString();
}

// Which file is at the path, or {0, 0} when there is none.
std::pair<dev_t, ino_t> fileIdentity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {0, 0};
    return {info.st_dev, info.st_ino};
}

// Why the file at `path` cannot be read, or empty when it can (or is absent, which reads as no settings).
std::string readProblem(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? std::string() : std::strerror(errno);
    char byte = 0;
    const ssize_t n = ::read(fd, &byte, 1);
    const int code = errno;
    ::close(fd);
    return n < 0 && code != EAGAIN ? std::strerror(code) : std::string();
}

}  // namespace

SettingsFile::SettingsFile(std::string path) : path_(path.empty() ? defaultPath() : std::move(path)) {
    settings_ = std::make_unique<QSettings>(QString::fromStdString(path_), QSettings::IniFormat);
    // Said at start rather than at the first change, which may come long after (or never).
    const QFileInfo file(QString::fromStdString(path_));
    QDir().mkpath(file.absolutePath());
    // QSettings has read the file by now; a file it could not open is refused before any write.
    if (settings_->status() == QSettings::AccessError) {
        noteFailure();
        return;
    }
    const bool writable = file.exists() ? file.isWritable() : QFileInfo(file.absolutePath()).isWritable();
    if (!writable) noteFailure();
}

SettingsFile::~SettingsFile() = default;

std::string SettingsFile::defaultPath() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::string base = configHome != nullptr && configHome[0] == '/' ? std::string(configHome)
                                                                     : IndexConfig::homeDirectory() + "/.config";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/nuvra/nuvra.conf";
}

std::optional<SettingValue> SettingsFile::stored(std::string_view key) const {
    const QVariant value = settings_->value(keyName(key));
    if (!value.isValid()) return std::nullopt;
    const SettingValue* kind = registeredDefault(key);
    if (!kind) return guessed(value);
    // A value that does not read as its default's kind is ignored, so the default answers for it.
    if (std::holds_alternative<bool>(*kind)) {
        if (std::optional<bool> flag = asBoolean(value.toString())) return *flag;
        return std::nullopt;
    }
    if (std::holds_alternative<int64_t>(*kind)) {
        bool number = false;
        const qlonglong n = value.toString().toLongLong(&number);
        if (number) return int64_t{n};
        return std::nullopt;
    }
    if (std::holds_alternative<std::string>(*kind)) return value.toString().toStdString();
    return asList(value);
}

void SettingsFile::set(std::string_view key, SettingValue value) {
    QVariant stored;
    if (const bool* flag = std::get_if<bool>(&value)) {
        stored = *flag ? QStringLiteral("true") : QStringLiteral("false");
    } else if (const int64_t* n = std::get_if<int64_t>(&value)) {
        stored = QString::number(*n);
    } else if (const std::string* text = std::get_if<std::string>(&value)) {
        stored = QString::fromStdString(*text);
    } else {
        QStringList list;
        for (const std::string& item : std::get<std::vector<std::string>>(value)) list << QString::fromStdString(item);
        // An empty list is written as an empty text; Qt would write it as an invalid value and read
        // nothing back, so the default would answer instead of the user's empty choice.
        if (list.isEmpty())
            stored = QString();
        else
            stored = list;
    }
    settings_->setValue(keyName(key), stored);
    save();
}

void SettingsFile::remove(std::string_view key) {
    settings_->remove(keyName(key));
    save();
}

void SettingsFile::save() {
    // QSettings does not make the folder when its file lives in one of the caller's choosing.
    QDir().mkpath(QFileInfo(QString::fromStdString(path_)).absolutePath());
    const QSettings::Status earlier = settings_->status();
    const std::pair<dev_t, ino_t> before = fileIdentity(path_);
    settings_->sync();
    const QSettings::Status status = settings_->status();
    if (status == QSettings::NoError) return;
    // QSettings keeps the first error it met for its lifetime, and writes on after text it cannot
    // parse, so the status alone cannot say whether this write happened. The file can: QSettings
    // writes atomically, so a written file is a new one at the path.
    const std::pair<dev_t, ino_t> after = fileIdentity(path_);
    if (after != std::pair<dev_t, ino_t>{0, 0} && after != before) {
        if (status == QSettings::FormatError && earlier == QSettings::NoError)
            AppLog::note("the settings file " + path_ +
                         " held text that is not settings; it was rewritten with the settings that could be read");
        return;
    }
    noteFailure();
}

void SettingsFile::noteFailure() {
    if (failureLogged_) return;
    failureLogged_ = true;
    const std::string problem = readProblem(path_);
    if (!problem.empty())
        AppLog::note("cannot read the settings file " + path_ + ": " + problem + "; changes last until Nuvra quits");
    else
        AppLog::note("cannot write the settings file " + path_ + "; changes last until Nuvra quits");
}

}  // namespace nuvra::app
