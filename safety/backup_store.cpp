#include "backup_store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <tuple>

#include "durable_file.h"
#include "utils.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t K_REASON_MAX = 40;

bool digits(const std::string& s, std::size_t from, std::size_t n, int& value)
{
    if (from + n > s.size())
        return false;
    value = 0;
    for (std::size_t i = from; i < from + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

bool plausible(const BackupTime& t)
{
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour <= 23 && t.minute <= 59 &&
        t.second <= 60;
}

auto order_key(const BackupEntry& e)
{
    return std::make_tuple(!e.from_the_future, e.written, e.time.year, e.time.month, e.time.day, e.time.hour, e.time.minute, e.time.second, e.suffix,
                           e.file_name);
}

std::string two(int v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v % 100);
    return buf;
}

}  // namespace

std::string BackupTime::text() const
{
    return std::to_string(year) + "-" + two(month) + "-" + two(day) + " " + two(hour) + ":" + two(minute) + ":" +
        two(second);
}

std::string backup_reason_text(const std::string& reason)
{
    std::string out;
    for (const char raw : reason) {
        char c = raw;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (keep)
            out += c;
        else if (!out.empty() && out.back() != '-')
            out += '-';
        if (out.size() >= K_REASON_MAX)
            break;
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    return out.empty() ? "backup" : out;
}

std::string backup_file_name(const BackupTime& t, const std::string& reason, int suffix)
{
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d%02d%02d", t.year % 10000, t.month % 100, t.day % 100,
                  t.hour % 100, t.minute % 100, t.second % 100);
    std::string name = std::string(stamp) + "_" + backup_reason_text(reason);
    if (suffix > 1)
        name += "_" + std::to_string(suffix);
    return name + ".json";
}

BackupEntry parse_backup_file_name(const std::string& name)
{
    BackupEntry e;
    e.file_name = name;
    const std::string ext = ".json";
    // 2026-12-15_211530_r.json: 17 characters of time, "_", a reason, ".json"
    if (name.size() < 17 + 1 + 1 + ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
        return e;
    BackupTime t;
    if (!digits(name, 0, 4, t.year) || name[4] != '-' || !digits(name, 5, 2, t.month) || name[7] != '-' ||
        !digits(name, 8, 2, t.day) || name[10] != '_' || !digits(name, 11, 2, t.hour) ||
        !digits(name, 13, 2, t.minute) || !digits(name, 15, 2, t.second) || name[17] != '_' || !plausible(t))
        return e;
    std::string rest = name.substr(18, name.size() - 18 - ext.size());
    int suffix = 1;
    const std::size_t cut = rest.rfind('_');
    if (cut != std::string::npos) {
        const std::string tail = rest.substr(cut + 1);
        if (tail.empty() || tail.size() > 6 || tail[0] == '0' || !digits(tail, 0, tail.size(), suffix) || suffix < 2)
            return e;
        rest = rest.substr(0, cut);
    }
    // Only the form backup_reason_text writes: no hyphen at either end or twice.
    if (rest.empty() || rest.size() > K_REASON_MAX || rest.front() == '-' || rest.back() == '-' ||
        rest.find("--") != std::string::npos)
        return e;
    for (const char c : rest)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return e;
    e.recognised = true;
    e.time = t;
    e.reason = rest;
    e.suffix = suffix;
    return e;
}

BackupTime local_backup_time(std::time_t when)
{
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &when);
#else
    localtime_r(&when, &tm);
#endif
    return BackupTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

BackupStore::BackupStore(fs::path user_data_dir, std::size_t keep)
    : folder_(std::move(user_data_dir) / "Backups"), keep_(keep < 1 ? 1 : keep)
{ }

BackupWriteResult BackupStore::write(const ordered_json& document, const std::string& reason, std::time_t when)
{
    BackupWriteResult r;
    const std::string problem = configuration_problem(document);
    if (!problem.empty()) {
        r.error = "The backup was not made: " + problem + ".";
        return r;
    }
    std::error_code ec;
    if (!make_private_folders(folder_, ec)) {
        r.error = "The backup was not made: the folder \"" + utf8_from_path(folder_) + "\" cannot be made (" +
            (ec ? ec.message() : std::string("a file has its name")) + ").";
        return r;
    }
    const BackupTime t = local_backup_time(when);
    fs::path path;
    for (int suffix = 1;; ++suffix) {
        if (suffix > 9999) {
            r.error = "The backup was not made: too many backups in one second.";
            return r;
        }
        path = folder_ / path_from_utf8(backup_file_name(t, reason, suffix));
        if (!fs::exists(fs::symlink_status(path, ec)))
            break;
    }
    const std::string error = write_document_file(path, document);
    if (!error.empty()) {
        r.error = "The backup was not made: " + error + ".";
        return r;
    }
    r.ok = true;
    r.path = path;
    prune_except(keep_, path);
    return r;
}

std::vector<BackupEntry> BackupStore::list() const
{
    std::vector<BackupEntry> backups, foreign;
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    fs::directory_iterator it(folder_, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec))
            continue;
        const std::string name = utf8_from_path(it->path().filename());
        if (name.find(K_DURABLE_TEMP_MARK) != std::string::npos)
            continue;  // a write in progress, or one cut short
        BackupEntry e = parse_backup_file_name(name);
        e.path = it->path();
        std::error_code time_ec;
        e.written = it->last_write_time(time_ec);
        // A minute of slack for file systems whose clock is not the host's.
        e.from_the_future = !time_ec && e.written > now + std::chrono::minutes(1);
        (e.recognised ? backups : foreign).push_back(std::move(e));
    }
    std::sort(backups.begin(), backups.end(),
              [](const BackupEntry& a, const BackupEntry& b) { return order_key(a) > order_key(b); });
    std::sort(foreign.begin(), foreign.end(),
              [](const BackupEntry& a, const BackupEntry& b) { return a.file_name < b.file_name; });
    backups.insert(backups.end(), foreign.begin(), foreign.end());
    return backups;
}

DocumentRead BackupStore::read(const BackupEntry& entry) const
{
    if (!entry.recognised) {
        DocumentRead r;
        r.error = "\"" + entry.file_name + "\" is not a backup made by this program";
        return r;
    }
    return read_document_file(entry.path);
}

std::size_t BackupStore::prune(std::size_t keep)
{
    return prune_except(keep, fs::path());
}

std::size_t BackupStore::prune_except(std::size_t keep, const fs::path& spared)
{
    // The spared backup is one of those kept.
    std::size_t kept = spared.empty() ? 0 : 1, removed = 0;
    for (const BackupEntry& e : list()) {
        if (!e.recognised)
            continue;
        if (!spared.empty() && e.path == spared)
            continue;  // the backup just made, even when the clock says it is old
        if (kept < keep) {
            ++kept;
            continue;
        }
        std::error_code ec;
        if (fs::remove(e.path, ec))
            ++removed;
    }
    return removed;
}
