#include "control_file.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "env_config.h"
#include "sim_control.h"
#include "wire.h"

namespace sim {

namespace {

bool stat_file(const std::string& path, off_t& size, long long& mtime_ns)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return false;
    size = st.st_size;
    mtime_ns = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

std::vector<std::string> split_words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

bool number(const std::vector<std::string>& w, size_t i, int low, int high, int& out)
{
    return i < w.size() && parse_int(w[i], low, high, out);
}

bool run_words(const std::vector<std::string>& w)
{
    const std::string& cmd = w[0];
    int a = 0, b = 0;
    if (cmd == "unplug" && w.size() == 1)
        unplug();
    else if (cmd == "replug" && w.size() == 1)
        replug();
    else if (cmd == "deny" && w.size() == 1)
        deny_access(true);
    else if (cmd == "allow" && w.size() == 1)
        deny_access(false);
    else if (cmd == "reset" && w.size() == 1)
        reset();
    else if (cmd == "model" && w.size() == 2 && number(w, 1, 0, 255, a))
        set_model(a);
    else if (cmd == "delay" && w.size() == 2 && number(w, 1, 0, 60000, a))
        set_reply_delay_ms(a);
    else if (cmd == "garbage" && w.size() == 2 && number(w, 1, 0, 1000000, a))
        inject_garbage_replies(a);
    else if (cmd == "short" && w.size() == 3 && number(w, 1, 0, 1000000, a) && number(w, 2, 1, 63, b))
        inject_short_replies(a, b);
    else if (cmd == "param-replies" && w.size() >= 2 && w.size() <= 3 && (w[1] == "on" || w[1] == "off") &&
             (w.size() == 2 || number(w, 2, 0, 60000, b)))
        set_param_replies(w[1] == "on", b);
    else if (cmd == "signal" && w.size() == 2 && (w[1] == "music" || w[1] == "silence"))
        set_signal(w[1] == "music");
    else
        return false;
    return true;
}

}  // namespace

void ControlFile::watch(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (path == path_)
        return;
    path_ = path;
    offset_ = 0;
    last_size_ = -1;
    last_mtime_ns_ = -1;
    // What the file already holds belongs to an earlier run.
    if (!path.empty() && stat_file(path, last_size_, last_mtime_ns_))
        offset_ = last_size_;
}

std::vector<std::string> ControlFile::new_lines()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    off_t size = 0;
    long long mtime = 0;
    if (path_.empty() || !stat_file(path_, size, mtime))
        return lines;
    if (size == last_size_ && mtime == last_mtime_ns_)
        return lines;
    last_size_ = size;
    last_mtime_ns_ = mtime;
    if (size < offset_)
        offset_ = 0;  // rewritten from scratch
    std::ifstream in(path_, std::ios::binary);
    in.seekg(offset_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind('\n');
    if (end == std::string::npos)
        return lines;  // wait for the line to be finished
    offset_ += off_t(end + 1);
    std::istringstream rows(text.substr(0, end + 1));
    for (std::string row; std::getline(rows, row);)
        lines.push_back(row);
    return lines;
}

bool run_control_command(const std::string& line)
{
    const std::vector<std::string> words = split_words(line);
    if (words.empty() || words[0][0] == '#')
        return true;
    if (run_words(words)) {
        sim_log("control: " + line);
        return true;
    }
    sim_log("control: unknown command '" + line + "'");
    return false;
}

}  // namespace sim
