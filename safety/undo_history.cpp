#include "undo_history.h"

#include <algorithm>
#include <optional>

#include "payload_layout.h"

namespace {

void collect(const ordered_json& v, const std::string& path, std::vector<std::string>& out)
{
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it.key() == "id")
                continue;  // names the channel, is not a setting
            collect(it.value(), path.empty() ? it.key() : path + "/" + it.key(), out);
        }
    } else if (v.is_array()) {
        for (std::size_t i = 0; i < v.size(); ++i)
            collect(v[i], path + "/" + std::to_string(i), out);
    } else if (!path.empty() && !v.is_null()) {
        out.push_back(path);
    }
}

const ordered_json& context_or_self(const ordered_json& doc)
{
    if (doc.is_object()) {
        const auto it = doc.find("context");
        if (it != doc.end())
            return *it;
    }
    return doc;
}

void overlay(ordered_json& base, const ordered_json& over)
{
    if (over.is_object() && base.is_object()) {
        for (auto it = over.begin(); it != over.end(); ++it) {
            auto found = base.find(it.key());
            if (found == base.end())
                base[it.key()] = it.value();
            else
                overlay(*found, it.value());
        }
    } else if (over.is_array() && base.is_array()) {
        for (std::size_t i = 0; i < over.size(); ++i) {
            if (i < base.size())
                overlay(base[i], over[i]);
            else
                base.push_back(over[i]);
        }
    } else {
        base = over;
    }
}

std::vector<std::string> split_path(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t cut = path.find('/', from);
        parts.push_back(path.substr(from, cut - from));
        if (cut == std::string::npos)
            return parts;
        from = cut + 1;
    }
}

// "3" for "2": a list position counted from 1, or nothing for other text.
std::optional<std::string> counted_from_one(const std::string& s)
{
    if (s.empty() || s.size() > 5 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::to_string(std::stoi(s) + 1);
}

// The words the preview and the backups use for a setting of a channel
// ("volume", "gain band 2"); the key itself for one they do not name.
std::string channel_setting_words(const std::string& key, int index)
{
    for (const PayloadField& f : payload_fields())
        if (f.id.channel == 0 && f.id.index == index && f.id.key == key)
            return f.label;
    return index < 0 ? key : key + " band " + std::to_string(index + 1);
}

// Words for a setting path: channels/<c>/band/<b>/<key> is "OUT c+1 key
// band b+1", channels/<c>/input/<i>/inputGain "OUT c+1 input i+1 gain",
// channels/<c>/<key> "OUT c+1 key" (in the preview's words); anything else
// the path itself.
std::string setting_words(const std::string& path, bool whole_band = false)
{
    const std::vector<std::string> p = split_path(path);
    const auto channel = p.size() >= 3 && p[0] == "channels" ? counted_from_one(p[1]) : std::nullopt;
    if (!channel) {
        // A setting of the whole box: "master volume".
        if (p.size() == 1)
            for (const PayloadField& f : payload_fields())
                if (f.id.channel < 0 && f.id.key == path)
                    return f.label;
        return path;
    }
    const std::string out = "OUT " + *channel + " ";
    if (p.size() == 3)
        return out + channel_setting_words(p[2], -1);
    const auto index = counted_from_one(p[3]);
    if (p.size() == 5 && index && p[2] == "band")
        return whole_band ? out + "band " + *index : out + channel_setting_words(p[4], std::stoi(*index) - 1);
    if (p.size() == 5 && index && p[2] == "input")
        return out + "input " + *index + " gain";
    return path;
}

std::string parent_of(const std::string& path)
{
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

std::vector<std::string> touched_settings(const ordered_json& doc)
{
    std::vector<std::string> out;
    collect(context_or_self(doc), std::string(), out);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::string> touched_controls(const ordered_json& doc)
{
    std::vector<std::string> out;
    for (const std::string& path : touched_settings(doc)) {
        const std::string parent = parent_of(path);
        out.push_back(parent.find("/band/") != std::string::npos ? parent : path);
    }
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

ordered_json overlay_documents(const ordered_json& base, const ordered_json& over)
{
    ordered_json out = base;
    overlay(out, over);
    return out;
}

namespace {

// "channels/2/band/1/gain" -> channel 2 and "band/1/gain"; nothing for a
// whole-box setting.
std::optional<std::pair<int, std::string>> channel_and_rest(const std::string& path)
{
    const std::vector<std::string> p = split_path(path);
    if (p.size() < 3 || p[0] != "channels" || !counted_from_one(p[1]))
        return std::nullopt;
    return std::make_pair(std::stoi(p[1]), path.substr(path.find('/', 9) + 1));
}

// The same settings on several outputs (a group: one frame reaches them
// all): "OUT 1 + OUT 2 volume".  Nothing when the paths are not that.
std::optional<std::string> group_label(const std::vector<std::string>& touched)
{
    std::vector<int> channels;
    std::vector<std::string> rests;
    for (const std::string& t : touched) {
        const auto cr = channel_and_rest(t);
        if (!cr)
            return std::nullopt;
        if (std::find(channels.begin(), channels.end(), cr->first) == channels.end())
            channels.push_back(cr->first);
        if (std::find(rests.begin(), rests.end(), cr->second) == rests.end())
            rests.push_back(cr->second);
    }
    if (channels.size() < 2 || touched.size() != channels.size() * rests.size())
        return std::nullopt;
    std::sort(channels.begin(), channels.end());
    std::string outs;
    for (int c : channels)
        outs += (outs.empty() ? "OUT " : " + OUT ") + std::to_string(c + 1);
    const std::string first = "channels/" + std::to_string(channels.front()) + "/";
    std::vector<std::string> one;
    for (const std::string& r : rests)
        one.push_back(first + r);
    std::sort(one.begin(), one.end());
    const std::string words = one_channel_label(one);
    // "OUT 1 volume" -> "volume"
    const std::string prefix = "OUT " + std::to_string(channels.front() + 1) + " ";
    return outs + " " + (words.rfind(prefix, 0) == 0 ? words.substr(prefix.size()) : words);
}

}  // namespace

std::string one_channel_label(const std::vector<std::string>& touched)
{
    if (touched.empty())
        return "no change";
    // A band moved as a whole (freq, gain and q of one drag) is one control.
    const std::string band = parent_of(touched.front());
    const bool one_band = touched.size() > 1 && band.find("/band/") != std::string::npos &&
        std::all_of(touched.begin(), touched.end(), [&](const std::string& t) { return parent_of(t) == band; });
    if (one_band)
        return setting_words(touched.front(), true);
    std::string label = setting_words(touched.front());
    if (touched.size() > 1)
        label += " and " + std::to_string(touched.size() - 1) + " more";
    return label;
}

std::string step_label(const ordered_json& next)
{
    const std::vector<std::string> touched = touched_settings(next);
    if (const std::optional<std::string> group = group_label(touched))
        return *group;
    return one_channel_label(touched);
}

UndoHistory::UndoHistory(std::size_t depth) : depth_(std::max<std::size_t>(depth, 100))
{ }

bool UndoHistory::record(UndoStep step)
{
    const std::vector<std::string> touched = touched_settings(step.next);
    if (touched.empty() && !step.is_bulk())
        return false;
    if (step.label.empty())
        step.label = step_label(step.next);
    dropped_.reset();
    if (step.is_bulk())
        dropped_ = Dropped{std::move(undone_), std::nullopt, joinable_};
    undone_.clear();
    if (joinable_ && step.gesture != 0 && !done_.empty() && !step.is_bulk()) {
        UndoStep& top = done_.back();
        if (top.gesture == step.gesture && !top.is_bulk() && touched_controls(top.next) == touched_controls(step.next)) {
            // One control moved on: the step keeps where it started and
            // takes where it ended (a band drag may add the gain to the
            // frequency).
            top.next = overlay_documents(top.next, step.next);
            top.previous = overlay_documents(step.previous, top.previous);
            return true;
        }
    }
    done_.push_back(std::move(step));
    joinable_ = true;
    while (done_.size() > depth_) {
        if (dropped_)
            dropped_->oldest = std::move(done_.front());
        done_.pop_front();
    }
    return false;
}

bool UndoHistory::withdraw_bulk(const std::string& backup_path)
{
    if (!dropped_ || done_.empty() || done_.back().backup_path != backup_path)
        return false;
    done_.pop_back();
    if (dropped_->oldest)
        done_.push_front(std::move(*dropped_->oldest));
    undone_ = std::move(dropped_->redo);
    joinable_ = dropped_->joinable;
    dropped_.reset();
    return true;
}

std::string UndoHistory::undo_label() const
{
    return done_.empty() ? std::string() : done_.back().label;
}

std::string UndoHistory::redo_label() const
{
    return undone_.empty() ? std::string() : undone_.back().label;
}

std::optional<UndoStep> UndoHistory::undo()
{
    if (done_.empty())
        return std::nullopt;
    UndoStep step = std::move(done_.back());
    done_.pop_back();
    undone_.push_back(step);
    joinable_ = false;
    dropped_.reset();
    return step;
}

std::optional<UndoStep> UndoHistory::redo()
{
    if (undone_.empty())
        return std::nullopt;
    UndoStep step = std::move(undone_.back());
    undone_.pop_back();
    done_.push_back(step);
    joinable_ = false;
    dropped_.reset();
    return step;
}

void UndoHistory::clear()
{
    done_.clear();
    undone_.clear();
    joinable_ = false;
    dropped_.reset();
}
